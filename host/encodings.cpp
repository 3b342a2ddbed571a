/*
 * Converts text between Latin-1, UTF-8 and four-byte wide characters by decoding each character to
 * its scalar value and encoding that in the target form. The conversion stops at the first
 * character that is malformed, cannot be represented or does not fit, and reports the bytes
 * written so far. EncodingServices offers this through function tables: four transcoder records
 * each carry a source and a target form, the locale points at them, and the shared callback finds
 * its forms in the record it is called with.
 */
#include "host/encodings.h"

#include <algorithm>
#include <cstring>

#include "host/host_statuses.h"
#include "host/utf8.h"

namespace zxhost {

namespace {

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t noCharacter = 0xFFFFFFFF;

// One character taken from the source: its scalar value and the bytes it took.
struct Decoded {
    char32_t code;
    int64_t bytes;
};

// Surrogates, 0xD800 to 0xDFFF, are code points but not characters, so they are refused in wide
// text as well as in UTF-8.
bool isScalarValue(uint32_t code) { return code < 0xD800 || (code > 0xDFFF && code <= 0x10FFFF); }

// Decodes one UTF-8 sequence; code is noCharacter when the bytes are not a
// well-formed sequence (overlong forms, surrogates and values above
// U+10FFFF included).
Decoded decodeUtf8(const unsigned char* bytes, int64_t available) {
    // Read without a check: available must be at least 1, which the loop in convertText ensures.
    unsigned char lead = bytes[0];
    if (lead < 0x80) return {lead, 1};
    int64_t length = 0;
    uint32_t code = 0;
    // The lowest code that needs this many bytes; anything below it is an overlong form. E0 80 80
    // decodes to 0, under 0x800, and is refused.
    uint32_t smallest = 0;
    // C0 and C1 could only begin overlong forms, and leads above F4 only codes past U+10FFFF, so
    // the ranges leave them out.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
        return {noCharacter, 1};
    }
    if (available < length) return {noCharacter, available};
    for (int64_t index = 1; index < length; ++index) {
        if ((bytes[index] & 0xC0) != 0x80) return {noCharacter, index};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (bytes[index] & 0x3F);
    }
    // Needed even after the lead check: ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
    // 0x110000.
    if (code < smallest || !isScalarValue(code)) return {noCharacter, length};
    return {code, length};
}

Decoded decode(TextForm form, const unsigned char* bytes, int64_t available) {
    switch (form) {
        case TextForm::latin1:
            return {bytes[0], 1};
        case TextForm::utf8:
            return decodeUtf8(bytes, available);
        case TextForm::wide: {
            if (available < 4) return {noCharacter, available};
            uint32_t code = 0;
            // Copied rather than read through a pointer, as the source may not be aligned for four
            // bytes. The byte order is the machine's own.
            std::memcpy(&code, bytes, 4);
            return {isScalarValue(code) ? code : noCharacter, 4};
        }
    }
    return {noCharacter, 1};
}

// Writes the character's encoding into out (room for 4 bytes); returns the
// byte count, or 0 when the form cannot hold the character.
int encode(TextForm form, char32_t code, unsigned char* out) {
    auto value = static_cast<uint32_t>(code);
    switch (form) {
        case TextForm::latin1:
            // Latin-1 bytes equal the first 256 code points, so no table is needed; U+20AC does
            // not fit and gives 0.
            if (value > 0xFF) return 0;
            out[0] = static_cast<unsigned char>(value);
            return 1;
        case TextForm::wide:
            std::memcpy(out, &value, 4);
            return 4;
        case TextForm::utf8:
            return encodeUtf8(code, out);
    }
    return 0;
}

int32_t encodingInfo(HostEncodingService*, int32_t encoding, HostEncodingInfo* info) {
    if (info == nullptr) return hostStatusBadRequest;
    switch (encoding) {
        case static_cast<int32_t>(HostEncoding::utf8):
            *info = HostEncodingInfo{4, 1};
            return 0;
        case static_cast<int32_t>(HostEncoding::latin1):
            *info = HostEncodingInfo{1, 1};
            return 0;
        default:
            // The caller's record is left untouched for an unknown encoding.
            return hostStatusUnknownEncoding;
    }
}

int32_t encodingDiffers(HostEncodingService*, int32_t encoding, int32_t other, int64_t) {
    return encoding != other ? 1 : 0;
}

}  // namespace

TextForm textFormOf(HostEncoding encoding) noexcept {
    // Every encoding other than Latin-1 is treated as UTF-8.
    return encoding == HostEncoding::latin1 ? TextForm::latin1 : TextForm::utf8;
}

int32_t convertText(TextForm from, TextForm to, const void* source, int64_t sourceBytes, void* target, int64_t capacity,
                    int64_t* produced) noexcept {
    int64_t written = 0;
    auto report = [&](int32_t status) {
        if (produced != nullptr) *produced = written;
        return status;
    };
    if (sourceBytes < 0 || (source == nullptr && sourceBytes > 0)) return report(hostTranscodeInvalidInput);
    // A missing target counts as one without room, so non-empty valid input ends as target full
    // with 0 produced; the needed size is not measured.
    if (target == nullptr || capacity < 0) capacity = 0;
    auto* in = static_cast<const unsigned char*>(source);
    auto* out = static_cast<unsigned char*>(target);
    // Between byte encodings, ASCII is itself: runs of it are copied at once.
    bool asciiIsItself = from != TextForm::wide && to != TextForm::wide;
    int64_t consumed = 0;
    while (consumed < sourceBytes) {
        if (asciiIsItself && in[consumed] < 0x80) {
            int64_t run = 1;
            while (consumed + run < sourceBytes && in[consumed + run] < 0x80) ++run;
            // With a run of 10 and room for 4, four bytes are copied and the target is reported
            // full with 4 produced. The difference is never negative, because written stays within
            // capacity.
            int64_t fits = std::min(run, capacity - written);
            if (fits > 0) std::memcpy(out + written, in + consumed, static_cast<std::size_t>(fits));
            written += fits;
            consumed += fits;
            if (fits < run) return report(hostTranscodeTargetFull);
            continue;
        }
        Decoded character = decode(from, in + consumed, sourceBytes - consumed);
        if (character.code == noCharacter) return report(hostTranscodeInvalidInput);
        unsigned char encoded[4];
        int length = encode(to, character.code, encoded);
        // Tested before the room, so a character the target form cannot hold is reported as
        // unmappable even when the target is already full.
        if (length == 0) return report(hostTranscodeUnmappable);
        // Characters are written whole or not at all: U+00E9 needs two UTF-8 bytes, and with one
        // left nothing of it is written.
        if (capacity - written < length) return report(hostTranscodeTargetFull);
        std::memcpy(out + written, encoded, static_cast<std::size_t>(length));
        written += length;
        consumed += character.bytes;
    }
    return report(0);
}

EncodingServices::EncodingServices(HostEncoding encoding)
    : hostToWide_{{&EncodingServices::transcode}, textFormOf(encoding), TextForm::wide},
      wideToHost_{{&EncodingServices::transcode}, TextForm::wide, textFormOf(encoding)},
      hostToUtf8_{{&EncodingServices::transcode}, textFormOf(encoding), TextForm::utf8},
      utf8ToHost_{{&EncodingServices::transcode}, TextForm::utf8, textFormOf(encoding)} {
    // The locale holds addresses of this object's own members, so it is valid only while the
    // object lives and stays in place.
    locale_ = HostLocale{static_cast<int32_t>(encoding), &hostToWide_.transcoder, &wideToHost_.transcoder,
                         &hostToUtf8_.transcoder, &utf8ToHost_.transcoder};
    service_ = HostEncodingService{&encodingInfo, &encodingDiffers};
}

int32_t EncodingServices::transcode(HostTranscoder* transcoder, const void* source, int64_t sourceBytes, void* target,
                                    int64_t capacity, int64_t* produced, int32_t*) {
    // The cast relies on the transcoder being the first member of its record, so only pointers to
    // such records may be passed, like those in the locale.
    auto* record = reinterpret_cast<Transcoder*>(transcoder);
    return convertText(record->from, record->to, source, sourceBytes, target, capacity, produced);
}

}  // namespace zxhost
