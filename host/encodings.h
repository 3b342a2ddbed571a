// The stand-in host's encodings: the locale block of the GCB with its four
// transcoders, and the encoding service of the kernel handle.
//
// The host's current encoding is chosen per host (HostSettings): UTF-8
// (number 20) or Latin-1 (number 1). "Wide" text is a run of 32-bit
// characters (Unicode scalar values) in the machine's byte order, 4 bytes
// each.
//
// Every transcoder converts whole characters, one at a time, and stops at
// the first character it cannot convert:
//   0                          the whole source was converted
//   hostTranscodeInvalidInput  the source is not valid in its encoding: a
//                              malformed, overlong, truncated or surrogate
//                              UTF-8 sequence; a wide character that is a
//                              surrogate or above U+10FFFF, or a source
//                              whose byte count is not a multiple of 4; a
//                              null source with a positive byte count or a
//                              negative byte count
//   hostTranscodeTargetFull    the next character does not fit in what is
//                              left of the capacity (half a character is
//                              never written)
//   hostTranscodeUnmappable    a valid character that the target encoding
//                              cannot hold (above U+00FF into Latin-1)
// *produced (when not null) always receives the bytes written before the
// conversion stopped; nothing is written past the capacity. A negative
// capacity, or a null target, is taken as no room. The flags word (which
// callers set to 1) is accepted as given and left unchanged; the
// conversion is always strict.
//
// With a UTF-8 host, hostToUtf8 and utf8ToHost copy the text and validate
// it on the way. With a Latin-1 host, hostToUtf8 never fails on its input.
//
// Encoding service: encodingInfo gives the most and fewest bytes per
// character of encoding 20 (4 and 1) and 1 (1 and 1), and
// hostStatusUnknownEncoding for any other number (or hostStatusBadRequest
// for a null info). encodingDiffers is 0 when the two numbers are the same
// encoding and 1 otherwise (two different numbers always name different
// encodings here, known or not).
#ifndef ZXHOST_ENCODINGS_H
#define ZXHOST_ENCODINGS_H

#include <cstdint>

#include "host/host_settings.h"
#include "platform/host.h"

namespace zxhost {

// The forms a text can take on either side of a transcoder.
enum class TextForm { latin1, utf8, wide };

TextForm textFormOf(HostEncoding encoding) noexcept;

// Converts source (sourceBytes bytes, in form from) into target (capacity
// bytes, in form to) with the statuses above.
int32_t convertText(TextForm from, TextForm to, const void* source, int64_t sourceBytes, void* target, int64_t capacity,
                    int64_t* produced) noexcept;

class EncodingServices {
public:
    explicit EncodingServices(HostEncoding encoding);
    EncodingServices(const EncodingServices&) = delete;
    EncodingServices& operator=(const EncodingServices&) = delete;

    HostLocale* locale() noexcept { return &locale_; }
    HostEncodingService* service() noexcept { return &service_; }

private:
    // The record starts with the transcoder, so the transcoder's address is the record's.
    struct Transcoder {
        HostTranscoder transcoder;
        TextForm from;
        TextForm to;
    };
    static int32_t transcode(HostTranscoder* transcoder, const void* source, int64_t sourceBytes, void* target,
                             int64_t capacity, int64_t* produced, int32_t* flags);

    Transcoder hostToWide_;
    Transcoder wideToHost_;
    Transcoder hostToUtf8_;
    Transcoder utf8ToHost_;
    HostLocale locale_{};
    HostEncodingService service_{};
};

}  // namespace zxhost

#endif
