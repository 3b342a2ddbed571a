// Texts between the UTF-8 of CSV files and the host's current encoding,
// converted with the host's own transcoders (the locale block's utf8ToHost
// and hostToUtf8). With a UTF-8 host the conversion into the host is a
// validating copy, so invalid UTF-8 is found either way. The views and
// appends below skip the copy when the host's encoding is UTF-8: the text
// is then only checked, by the same rules as the host's transcoders.
//
// A TextCodec holds only a pointer to the host's locale block, whose
// transcoders (host/encodings.cpp) keep no state between calls: one codec may
// be used from several threads at once (the callers' strings are their own).
#ifndef ZXRUN_TEXT_CODEC_H
#define ZXRUN_TEXT_CODEC_H

#include <string>
#include <string_view>

#include "platform/host.h"

namespace zxrun {

enum class EncodeResult {
    converted,    // the whole text is in the host encoding
    invalidUtf8,  // the text is not valid UTF-8
    unmappable    // a character the host encoding cannot hold
};

class TextCodec {
public:
    explicit TextCodec(const HostLocale& locale) noexcept : locale_(&locale) {}

    // UTF-8 into the host encoding; hostText holds what was converted.
    EncodeResult toHost(std::string_view utf8, std::string& hostText) const;
    // The same, as a view: utf8 itself for a UTF-8 host, else hostText, which
    // holds the conversion. On failure host is what was converted before it.
    EncodeResult toHost(std::string_view utf8, std::string& hostText, std::string_view& host) const;
    // Host bytes into UTF-8. A byte run the host encoding does not read (a
    // character cut short at the end of a column) becomes U+FFFD.
    std::string toUtf8(std::string_view hostText) const;
    // The same, appended to out.
    void appendUtf8(std::string_view hostText, std::string& out) const;

    bool hostIsUtf8() const noexcept { return locale_->encoding == encodingUtf8; }

private:
    const HostLocale* locale_;
};

}  // namespace zxrun

#endif
