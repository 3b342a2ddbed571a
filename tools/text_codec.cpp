#include "tools/text_codec.h"

#include <algorithm>

#include "protocol/utf8_check.h"

namespace zxrun {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

int32_t transcode(HostTranscoder* transcoder, std::string_view source, char* target, size_t room, int64_t& produced) {
    int32_t flags = 1;
    produced = 0;
    return transcoder->transcode(transcoder, source.data(), static_cast<int64_t>(source.size()), target,
                                 static_cast<int64_t>(room), &produced, &flags);
}

int32_t transcode(HostTranscoder* transcoder, std::string_view source, std::string& target, int64_t& produced) {
    return transcode(transcoder, source, target.data(), target.size(), produced);
}

}  // namespace

EncodeResult TextCodec::toHost(std::string_view utf8, std::string& hostText) const {
    hostText.assign(utf8.size(), '\0');  // no host encoding here takes more bytes than UTF-8
    int64_t produced = 0;
    int32_t status = transcode(locale_->utf8ToHost, utf8, hostText, produced);
    hostText.resize(static_cast<size_t>(produced));
    if (status == 0) return EncodeResult::converted;
    return status == hostTranscodeUnmappable ? EncodeResult::unmappable : EncodeResult::invalidUtf8;
}

EncodeResult TextCodec::toHost(std::string_view utf8, std::string& hostText, std::string_view& host) const {
    if (hostIsUtf8()) {
        size_t valid = zxprotocol::wellFormedUtf8Prefix(utf8);
        host = utf8.substr(0, valid);
        return valid == utf8.size() ? EncodeResult::converted : EncodeResult::invalidUtf8;
    }
    EncodeResult result = toHost(utf8, hostText);
    host = hostText;
    return result;
}

// The common cases write straight into out: a UTF-8 host's valid text is
// copied, another host's text is transcoded into out's room. Only a text
// the host encoding does not read goes through toUtf8.
void TextCodec::appendUtf8(std::string_view hostText, std::string& out) const {
    if (hostIsUtf8()) {
        if (zxprotocol::isWellFormedUtf8(hostText)) {
            out.append(hostText);
            return;
        }
    } else {
        size_t at = out.size();
        out.resize(at + hostText.size() * 3);  // Latin-1 doubles at most
        int64_t produced = 0;
        int32_t status = transcode(locale_->hostToUtf8, hostText, out.data() + at, hostText.size() * 3, produced);
        out.resize(status == 0 ? at + static_cast<size_t>(produced) : at);
        if (status == 0) return;
    }
    out.append(toUtf8(hostText));
}

std::string TextCodec::toUtf8(std::string_view hostText) const {
    std::string result;
    std::string piece;
    while (!hostText.empty()) {
        piece.assign(hostText.size() * 3, '\0');  // Latin-1 doubles at most; UTF-8 is copied
        int64_t produced = 0;
        int32_t status = transcode(locale_->hostToUtf8, hostText, piece, produced);
        result.append(piece.data(), static_cast<size_t>(produced));
        if (status == 0) break;
        // Skip what was converted (its UTF-8 length is its host length for a
        // UTF-8 host, the only one whose input can be invalid) and one bad byte.
        size_t consumed = hostIsUtf8() ? static_cast<size_t>(produced) : hostText.size();
        result += replacementCharacter;
        hostText.remove_prefix(std::min(hostText.size(), consumed + 1));
    }
    return result;
}

}  // namespace zxrun
