/*
 * Takes a snapshot of a file's device, inode, size and modification time, through a descriptor or
 * a path, and puts the difference between two snapshots into words. Both lookups share one
 * conversion from the system's status, so their results can be compared field by field.
 */
#include "tools/file_identity.h"

#include <sys/stat.h>

namespace zxrun {

namespace {

FileIdentity fromStat(const struct stat& status) {
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = static_cast<int64_t>(status.st_size);
    identity.modifiedSeconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
    return identity;
}

}  // namespace

std::optional<FileIdentity> identityOf(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return fromStat(status);
}

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return fromStat(status);
}

std::string identityChange(const FileIdentity& before, const std::optional<FileIdentity>& after) {
    if (!after) return "it is gone";
    // The first difference found is the one told, so the order matters: a file put in another's
    // place usually differs in size and time too.
    if (after->device != before.device || after->inode != before.inode) return "another file took its name";
    if (after->size != before.size) {
        return "its size went from " + std::to_string(before.size) + " to " + std::to_string(after->size) + " bytes";
    }
    if (after->modifiedSeconds != before.modifiedSeconds || after->modifiedNanoseconds != before.modifiedNanoseconds) {
        return "it was modified";
    }
    return {};
}

}  // namespace zxrun
