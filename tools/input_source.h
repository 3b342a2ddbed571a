// The input as the user named it (a path, or "-" for standard input), and
// the passes over its bytes: each open() reads it from its start, decoded as
// its dialect says (decompressed, then transcoded to UTF-8).
//
// Only what reads the same every time is read twice: a regular file (whose
// identity the reader checks at the end), or a spool: a private copy of an
// input that reads once, made with mkstemp (O_EXCL, mode 0600) in $TMPDIR and
// unlinked at once, so that no path of zxrun, not even SIGKILL, leaves it
// behind; the copy lives as long as its descriptor.
#ifndef ZXRUN_INPUT_SOURCE_H
#define ZXRUN_INPUT_SOURCE_H

#include <memory>
#include <string>
#include <string_view>

#include "tools/byte_source.h"
#include "tools/input_dialect.h"

namespace zxrun {

class InputSource {
public:
    static constexpr std::string_view standardInputPath = "-";

    explicit InputSource(std::string path);

    const std::string& path() const noexcept { return path_; }
    // For messages: the path, or "standard input".
    const std::string& name() const noexcept { return name_; }
    // A regular file named by its path, or a spool.
    bool readsTheSameTwice() const;

    // A copy of every byte of the input (as they are, not decoded) in a
    // private temporary file, which the passes then read. InputError when the
    // input cannot be read or the copy cannot be written.
    InputSource spooled() const;

    // A pass over the raw bytes, from the start; InputError when the input
    // cannot be opened.
    std::unique_ptr<ByteSource> open() const;
    // The same, decompressed and transcoded to UTF-8 as the dialect has it
    // (settledFor has settled it).
    std::unique_ptr<ByteSource> openDecoded(const InputDialect& dialect) const;

    class Spool;  // the copy's descriptor, shared by the sources and the passes over it

private:
    std::string path_;
    std::string name_;
    std::shared_ptr<const Spool> spool_;
};

}  // namespace zxrun

#endif
