#include "tools/gzip_stream.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace zxrun {

namespace {

constexpr int gzipWindowBits = 15 + 16;  // the largest window, with the gzip wrapper
constexpr int memoryLevel = 8;           // zlib's default

void appendLittleEndian32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

GzipStream::GzipStream() {
    int status = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, memoryLevel,
                              Z_DEFAULT_STRATEGY);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) throw std::runtime_error("the gzip stream cannot be started");
}

GzipStream::~GzipStream() { deflateEnd(&stream_); }

// deflate is given room of about the input's bound at a time, and called
// again while it fills it.
void GzipStream::deflateOnto(std::string_view text, int flush, std::string& out) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream_.avail_in = static_cast<uInt>(text.size());
    size_t room = std::max<size_t>(deflateBound(&stream_, static_cast<uLong>(text.size())), 64);
    while (true) {
        size_t at = out.size();
        out.resize(at + room);
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        stream_.avail_out = static_cast<uInt>(room);
        int status = deflate(&stream_, flush);
        out.resize(out.size() - stream_.avail_out);
        if (status == Z_STREAM_ERROR) throw std::runtime_error("the gzip stream failed");
        if (stream_.avail_out != 0) break;  // deflate had room left: every byte it has is out
    }
    mark_.crc = static_cast<uint32_t>(stream_.adler);  // with the gzip wrapper, the CRC-32 of the data so far
    mark_.bytes = stream_.total_in;
}

void GzipStream::appendPiece(std::string_view text, std::string& out) { deflateOnto(text, Z_SYNC_FLUSH, out); }

void GzipStream::appendEnd(std::string_view text, std::string& out) { deflateOnto(text, Z_FINISH, out); }

// After a sync flush the stream stands on a byte boundary: a final stored
// block without bytes (its header bits 1 and 00, padding, then LEN 0 and
// NLEN 0xFFFF) ends the deflate data, and the trailer follows.
std::string GzipStream::endingAfter(Mark mark) {
    std::string ending("\x01\x00\x00\xFF\xFF", 5);
    appendLittleEndian32(ending, mark.crc);
    appendLittleEndian32(ending, static_cast<uint32_t>(mark.bytes));  // the length modulo 2^32
    return ending;
}

}  // namespace zxrun
