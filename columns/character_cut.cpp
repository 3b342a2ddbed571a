/*
 * Moves a proposed cut back over UTF-8 continuation bytes, dropping a straddling character whole.
 */
#include "columns/character_cut.h"

#include "platform/host.h"

namespace zxsrv {

namespace {

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

bool hostEncodingIsUtf8() noexcept {
    HostLocale* locale = host::locale();
    return locale == nullptr || locale->encoding == encodingUtf8;
}

int32_t wholeCharactersFitting(const char* text, int32_t room, bool utf8HostEncoding) noexcept {
    int32_t cut = room;
    // For "aéb" and room 2, byte 2 continues the é, so the cut becomes 1.
    if (utf8HostEncoding) {
        while (cut > 0 && isContinuationByte(text[cut])) --cut;
    }
    return cut;
}

}  // namespace zxsrv
