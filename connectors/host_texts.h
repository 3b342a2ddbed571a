// Texts between the host's encoding, in which the module hands texts over
// and takes them back, and UTF-8, in which the protocol carries them. The
// host's transcoders are reached through the GCB that the module passes as
// the extension context (the plain and TLS connectors get it). Without a
// context (the wireline connector), or on a UTF-8 host, texts pass as they
// are.
#ifndef ZXCONNECTORS_HOST_TEXTS_H
#define ZXCONNECTORS_HOST_TEXTS_H

#include <string>
#include <string_view>

#include "platform/host.h"

namespace zxconnectors {

class HostTexts {
public:
    explicit HostTexts(void* context) noexcept : gcb_(static_cast<GCB*>(context)) {}

    // Whether texts pass unchanged.
    bool passThrough() const noexcept;
    // False when the text is not valid in the encoding it comes in, or has
    // a character the other cannot hold.
    bool toUtf8(std::string_view hostText, std::string& utf8) const;
    bool toHost(std::string_view utf8, std::string& hostText) const;

private:
    HostLocale* locale() const noexcept { return gcb_ != nullptr ? gcb_->locale : nullptr; }
    static bool convert(HostTranscoder* transcoder, std::string_view source, std::string& target);

    GCB* gcb_;
};

}  // namespace zxconnectors

#endif
