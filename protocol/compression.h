// gzip bodies: HTTP request and reply bodies travel compressed when the
// peer accepts it.
#ifndef ZXPROTOCOL_COMPRESSION_H
#define ZXPROTOCOL_COMPRESSION_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zxprotocol {

std::string gzipCompress(std::string_view bytes);
// Decompresses at most limit bytes; false with a reason for a damaged body
// or one that would grow beyond the limit.
bool gzipDecompress(std::string_view bytes, std::size_t limit, std::string& out, std::string& reason);

}  // namespace zxprotocol

#endif
