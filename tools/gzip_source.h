// The input decompressed as it is read: a gzip file (RFC 1952), of one
// member or several one after another (as cat a.gz b.gz makes them), through
// zlib. A corrupt stream, or one cut short (a truncated file, an empty one),
// is an InputError naming the line it was decoding: rows are never lost in
// silence.
#ifndef ZXRUN_GZIP_SOURCE_H
#define ZXRUN_GZIP_SOURCE_H

#include <zlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_source.h"

namespace zxrun {

class GzipSource : public ByteSource {
public:
    // name: the input's, for messages.
    GzipSource(std::unique_ptr<ByteSource> compressed, std::string name);
    ~GzipSource() override;
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    size_t read(char* buffer, size_t size) override;
    std::optional<FileIdentity> identity() const override { return compressed_->identity(); }

private:
    // Inflates into buffer until it holds something or the stream ends; the
    // fault, if any, as a text.
    std::optional<std::string> inflateSome(char* buffer, size_t size, size_t& produced);
    std::string fault(const std::string& what, const char* buffer, size_t produced) const;

    std::unique_ptr<ByteSource> compressed_;
    std::string name_;
    z_stream stream_{};
    std::vector<unsigned char> input_;
    bool inputEnded_ = false;
    bool memberEnded_ = false;  // the last member read is whole; another may follow
    bool finished_ = false;
    int64_t lineFeeds_ = 0;     // in the bytes handed out, for messages
    std::optional<std::string> pending_;
};

}  // namespace zxrun

#endif
