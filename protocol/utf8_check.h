// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
#ifndef ZXPROTOCOL_UTF8_CHECK_H
#define ZXPROTOCOL_UTF8_CHECK_H

#include <string_view>

namespace zxprotocol {

bool isWellFormedUtf8(std::string_view bytes) noexcept;

}  // namespace zxprotocol

#endif
