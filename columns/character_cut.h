// Where a host text may be cut without splitting a character: the host's
// encoding is UTF-8 (a character of 1 to 4 bytes) or a single-byte one.
#ifndef ZXSRV_COLUMNS_CHARACTER_CUT_H
#define ZXSRV_COLUMNS_CHARACTER_CUT_H

#include <cstdint>

namespace zxsrv {

// True when the host's current encoding is UTF-8 (also when the host names
// none, UTF-8 being its default).
bool hostEncodingIsUtf8() noexcept;

// The bytes of text, at most room, that hold whole characters only: room
// itself unless the byte at text[room] continues a UTF-8 character begun
// before it. text must hold more than room bytes; room is not below 0.
int32_t wholeCharactersFitting(const char* text, int32_t room, bool utf8HostEncoding) noexcept;

}  // namespace zxsrv

#endif
