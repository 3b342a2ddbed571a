// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
#ifndef ZXPROTOCOL_UTF8_CHECK_H
#define ZXPROTOCOL_UTF8_CHECK_H

#include <cstddef>
#include <string_view>

namespace zxprotocol {

bool isWellFormedUtf8(std::string_view bytes) noexcept;

// The length of the longest well-formed prefix that ends between two
// characters: bytes.size() when all of it is well-formed, else the offset
// of the first sequence that is not.
std::size_t wellFormedUtf8Prefix(std::string_view bytes) noexcept;

}  // namespace zxprotocol

#endif
