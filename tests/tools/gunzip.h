// gzip files read back with zlib, for the tests of zxrun's gzip output.
#ifndef ZXTEST_TOOLS_GUNZIP_H
#define ZXTEST_TOOLS_GUNZIP_H

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace zxtest {

// The data of bytes when they are exactly one whole gzip stream (zlib checks
// its trailer's CRC-32 and length) with nothing after it; nothing otherwise.
inline std::optional<std::string> gunzipWhole(std::string_view bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string data;
    int status = Z_OK;
    while (status == Z_OK) {
        char piece[16384];
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        data.append(piece, sizeof piece - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // the bytes end before the stream does
    }
    bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return data;
}

}  // namespace zxtest

#endif
