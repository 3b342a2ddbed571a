/*
 * Packs a whole text into one gzip stream and unpacks it again with zlib. Both functions take the
 * full input at once and free the zlib state before they report an outcome. They differ in how
 * they fail: compressing throws, while decompressing returns false with a reason, since its input
 * may be damaged or too large.
 */
#include "protocol/compression.h"

#include <zlib.h>

#include <stdexcept>

namespace zxprotocol {

namespace {
constexpr int gzipWindow = 15 + 16;  // 15-bit window, gzip wrapper
constexpr std::size_t chunk = 64 * 1024;
}  // namespace

std::string gzipCompress(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, gzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip compression could not start");
    }
    // deflateBound() gives the worst-case size, so the single Z_FINISH call below has room to end
    // the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    // Cuts the buffer from the worst case to the bytes really written.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    return out;
}

bool gzipDecompress(std::string_view bytes, std::size_t limit, std::string& out, std::string& reason) {
    z_stream stream{};
    if (inflateInit2(&stream, gzipWindow) != Z_OK) {
        reason = "gzip decompression could not start";
        return false;
    }
    out.clear();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
        std::size_t before = out.size();
        out.resize(before + chunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        // Drops the part of the chunk that inflate() left unfilled, so the size tested next counts
        // real output. With a limit of 100000, a second full chunk makes 131072 bytes and is
        // refused.
        out.resize(before + chunk - stream.avail_out);
        if (out.size() > limit) {
            inflateEnd(&stream);
            reason = "the body grows beyond " + std::to_string(limit) + " bytes when decompressed";
            return false;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // the input ends early
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        reason = "the gzip body is damaged or truncated";
        return false;
    }
    return true;
}

}  // namespace zxprotocol
