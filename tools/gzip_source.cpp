/*
 * Decompresses gzip data on demand from another byte source. Each read hands its buffer to
 * inflateSome, which refills the compressed block when it runs out, steps from one gzip member to
 * the next and returns once it has some output. A fault met after output was made waits in
 * pending_, so the good bytes go out first and the next read throws.
 */
#include "tools/gzip_source.h"

#include <algorithm>

#include "tools/input_error.h"

namespace zxrun {

namespace {

constexpr size_t compressedBlock = size_t{64} << 10;
constexpr int gzipWindow = 16 + MAX_WBITS;  // a gzip header and trailer, not a bare zlib stream

}  // namespace

GzipSource::GzipSource(std::unique_ptr<ByteSource> compressed, std::string name)
    : compressed_(std::move(compressed)), name_(std::move(name)), input_(compressedBlock) {
    if (inflateInit2(&stream_, gzipWindow) != Z_OK) throw InputError(name_ + ": cannot start decompressing it");
}

GzipSource::~GzipSource() { inflateEnd(&stream_); }

std::string GzipSource::fault(const std::string& what, const char* buffer, size_t produced) const {
    int64_t line = lineFeeds_ + std::count(buffer, buffer + produced, '\n') + 1;
    return name_ + ": line " + std::to_string(line) + ": " + what;
}

std::optional<std::string> GzipSource::inflateSome(char* buffer, size_t size, size_t& produced) {
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    const uInt room = stream_.avail_out;
    // The first byte of output ends the loop, so a read may return less than asked. Headers and
    // empty members make no output and go round again.
    while (stream_.avail_out == room) {
        if (stream_.avail_in == 0 && !inputEnded_) {
            size_t count = compressed_->read(reinterpret_cast<char*>(input_.data()), input_.size());
            inputEnded_ = count == 0;
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(count);
        }
        if (stream_.avail_in == 0 && inputEnded_) {
            // Input may end only after a whole member. The flag starts false, so an empty file
            // counts as truncated.
            if (memberEnded_) {
                finished_ = true;
                break;
            }
            produced = room - stream_.avail_out;
            return fault("the gzip data ends before its end: the file is truncated", buffer, produced);
        }
        if (memberEnded_) {  // another member follows
            // The reset leaves next_in and avail_in alone: the rest of the block is decoded as the
            // next member.
            inflateReset(&stream_);
            memberEnded_ = false;
        }
        int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            memberEnded_ = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            produced = room - stream_.avail_out;
            std::string reason = stream_.msg != nullptr ? stream_.msg : "error " + std::to_string(result);
            return fault("the gzip data is corrupt (" + reason + ")", buffer, produced);
        }
    }
    produced = room - stream_.avail_out;
    return std::nullopt;
}

size_t GzipSource::read(char* buffer, size_t size) {
    if (pending_) throw InputError(*pending_);
    if (finished_) return 0;
    size_t produced = 0;
    std::optional<std::string> failure = inflateSome(buffer, size, produced);
    if (failure && produced == 0) throw InputError(*failure);
    pending_ = std::move(failure);
    lineFeeds_ += std::count(buffer, buffer + produced, '\n');
    return produced;
}

}  // namespace zxrun
