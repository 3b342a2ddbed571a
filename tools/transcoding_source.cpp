/*
 * Reads bytes in a named encoding and hands them on as UTF-8, through iconv and a fixed input
 * block. The unconverted bytes lie between begin_ and end_; readMore() refills behind them,
 * convertSome() consumes them, and read() keeps the count of line feeds that error messages turn
 * into a line number. A read returns as soon as it has some text, since 0 means the end.
 */
#include "tools/transcoding_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/input_error.h"

namespace zxrun {

namespace {

constexpr size_t encodedBlock = size_t{64} << 10;
const iconv_t noConverter = reinterpret_cast<iconv_t>(-1);
constexpr size_t iconvFailed = static_cast<size_t>(-1);

std::string byteText(char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    return text;
}

}  // namespace

TranscodingSource::TranscodingSource(std::unique_ptr<ByteSource> encoded, std::string encoding, std::string name)
    : encoded_(std::move(encoded)), encoding_(std::move(encoding)), name_(std::move(name)),
      converter_(iconv_open("UTF-8", encoding_.c_str())), input_(encodedBlock) {
    if (converter_ == noConverter) {
        throw InputError("--input-encoding " + encoding_ + ": not an encoding this system can read (" +
                         std::strerror(errno) + "; `iconv --list` shows the names it knows)");
    }
}

// A constructor that threw never gets here, so converter_ is a real descriptor.
TranscodingSource::~TranscodingSource() { iconv_close(converter_); }

std::string TranscodingSource::fault(const std::string& what, const char* buffer, size_t produced) const {
    int64_t line = lineFeeds_ + std::count(buffer, buffer + produced, '\n') + 1;
    return name_ + ": line " + std::to_string(line) + ": " + what;
}

bool TranscodingSource::readMore() {
    if (inputEnded_) return false;
    // Moves the unconverted tail to the front, so that a character split between two blocks is
    // joined with its remaining bytes.
    std::memmove(input_.data(), input_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    size_t count = encoded_->read(input_.data() + end_, input_.size() - end_);
    end_ += count;
    inputEnded_ = count == 0;
    return !inputEnded_;
}

std::optional<std::string> TranscodingSource::convertSome(char* buffer, size_t size, size_t& produced) {
    char* out = buffer;
    size_t room = size;
    // Goes round while nothing has been produced: input such as a byte order mark can be consumed
    // without giving any text.
    while (room == size) {
        if (begin_ == end_ && !readMore()) {
            iconv(converter_, nullptr, nullptr, &out, &room);  // a stateful encoding's closing bytes
            finished_ = true;
            break;
        }
        char* in = input_.data() + begin_;
        size_t left = end_ - begin_;
        size_t result = iconv(converter_, &in, &left, &out, &room);
        int error = errno;
        // iconv moves its pointers even when it fails, so begin_ now stands at the first byte not
        // converted.
        begin_ = static_cast<size_t>(in - input_.data());
        // Text already produced goes out before any error is looked at; the next call starts at
        // the same byte and meets the error again.
        if (result != iconvFailed || room < size) continue;
        produced = size - room;
        if (error == EILSEQ) {
            return fault("the byte " + byteText(*in) + " is not a character of " + encoding_ + " (--input-encoding)",
                         buffer, produced);
        }
        // EINVAL means the input stops inside a character, which is a fault only when no more
        // bytes come; otherwise the loop tries again with the longer input.
        if (error == EINVAL && !readMore()) {
            return fault("the file ends inside a character of " + encoding_, buffer, produced);
        }
        // Reached only with the buffer still empty, so the caller must offer room for at least one
        // whole UTF-8 character.
        if (error == E2BIG) throw std::logic_error("TranscodingSource::read: no room for one character");
    }
    produced = size - room;
    return std::nullopt;
}

size_t TranscodingSource::read(char* buffer, size_t size) {
    if (pending_) throw InputError(*pending_);
    if (finished_) return 0;
    size_t produced = 0;
    std::optional<std::string> failure = convertSome(buffer, size, produced);
    if (failure && produced == 0) throw InputError(*failure);
    pending_ = std::move(failure);
    // Added after the conversion, as fault() counts this buffer's line feeds itself.
    lineFeeds_ += std::count(buffer, buffer + produced, '\n');
    return produced;
}

}  // namespace zxrun
