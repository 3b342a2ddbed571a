// What tells one state of a file from another for zxrun's two passes over
// its input: the device and inode (the same file, not one put in its place),
// the size and the modification time.
#ifndef ZXRUN_FILE_IDENTITY_H
#define ZXRUN_FILE_IDENTITY_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zxrun {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Of an open descriptor, or of the file a path names now; nothing when it
// cannot be read (the file is gone).
std::optional<FileIdentity> identityOf(int descriptor);
std::optional<FileIdentity> identityOf(const std::string& path);

// How after differs from before, e.g. "its size went from 120 to 80 bytes";
// "" when it does not.
std::string identityChange(const FileIdentity& before, const std::optional<FileIdentity>& after);

}  // namespace zxrun

#endif
