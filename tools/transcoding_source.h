// The input transcoded to UTF-8 as it is read, from the file's own encoding
// (any that iconv knows: ISO-8859-1, WINDOWS-1252 ...), before its cells are
// read. A byte the encoding does not define, or a character the file ends
// inside of, is an InputError naming the line.
#ifndef ZXRUN_TRANSCODING_SOURCE_H
#define ZXRUN_TRANSCODING_SOURCE_H

#include <iconv.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_source.h"

namespace zxrun {

class TranscodingSource : public ByteSource {
public:
    // InputError when iconv does not know the encoding. name: the input's,
    // for messages.
    TranscodingSource(std::unique_ptr<ByteSource> encoded, std::string encoding, std::string name);
    ~TranscodingSource() override;
    TranscodingSource(const TranscodingSource&) = delete;
    TranscodingSource& operator=(const TranscodingSource&) = delete;

    // size: at least 8 bytes, room for the longest character.
    size_t read(char* buffer, size_t size) override;
    std::optional<FileIdentity> identity() const override { return encoded_->identity(); }

private:
    // Reads more of the encoded bytes after those not yet converted; false at
    // the end of the input.
    bool readMore();
    std::optional<std::string> convertSome(char* buffer, size_t size, size_t& produced);
    std::string fault(const std::string& what, const char* buffer, size_t produced) const;

    std::unique_ptr<ByteSource> encoded_;
    std::string encoding_;
    std::string name_;
    iconv_t converter_;
    std::vector<char> input_;
    size_t begin_ = 0;  // the first byte not yet converted
    size_t end_ = 0;
    bool inputEnded_ = false;
    bool finished_ = false;
    int64_t lineFeeds_ = 0;  // in the bytes handed out, for messages
    std::optional<std::string> pending_;
};

}  // namespace zxrun

#endif
