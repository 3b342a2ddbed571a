// A stream of the input's bytes, read in blocks: a file, standard input, a
// private spool file, or one of these decompressed or transcoded to UTF-8
// (tools/input_source.h). The CSV parser reads from one.
#ifndef ZXRUN_BYTE_SOURCE_H
#define ZXRUN_BYTE_SOURCE_H

#include <cstddef>
#include <optional>

#include "tools/file_identity.h"

namespace zxrun {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to size (at least 1) bytes into buffer; 0 only at the end.
    // InputError when the input cannot be read or does not decode. A decoder
    // hands out every byte it decoded before a fault first: the fault comes
    // with the call after them.
    virtual size_t read(char* buffer, size_t size) = 0;

    // The identity of the file read, now (the open file, even when another
    // has taken its name since); nothing when it is not a regular file the
    // user named.
    virtual std::optional<FileIdentity> identity() const = 0;
};

}  // namespace zxrun

#endif
