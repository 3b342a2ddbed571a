/*
 * Converts texts in either direction by handing them to the host's transcoder, or copies them when
 * there is nothing to convert. The locale is looked up at every call and not kept, and one test
 * decides for both directions.
 */
#include "connectors/host_texts.h"

namespace zxconnectors {

bool HostTexts::passThrough() const noexcept {
    HostLocale* current = locale();
    // Both transcoders must be there: with only one, texts would be converted on the way out but
    // not on the way back, or the reverse.
    return current == nullptr || current->encoding == encodingUtf8 || current->hostToUtf8 == nullptr ||
           current->utf8ToHost == nullptr;
}

// source must not view target's own bytes, since resizing target can move or overwrite them.
bool HostTexts::convert(HostTranscoder* transcoder, std::string_view source, std::string& target) {
    if (source.empty()) {
        target.clear();
        return true;
    }
    // No encoding takes more than four bytes a character, and no character fewer than one byte.
    target.resize(4 * source.size());
    int64_t produced = 0;
    int32_t flags = 1;
    int32_t status = transcoder->transcode(transcoder, source.data(), static_cast<int64_t>(source.size()), target.data(),
                                           static_cast<int64_t>(target.size()), &produced, &flags);
    // The count comes from the host, so it is checked against the room before it becomes target's
    // size; on failure no half-converted text is left.
    if (status != 0 || produced < 0 || static_cast<std::size_t>(produced) > target.size()) {
        target.clear();
        return false;
    }
    target.resize(static_cast<std::size_t>(produced));
    return true;
}

bool HostTexts::toUtf8(std::string_view hostText, std::string& utf8) const {
    if (passThrough()) {
        utf8.assign(hostText);
        return true;
    }
    return convert(locale()->hostToUtf8, hostText, utf8);
}

bool HostTexts::toHost(std::string_view utf8, std::string& hostText) const {
    if (passThrough()) {
        hostText.assign(utf8);
        return true;
    }
    return convert(locale()->utf8ToHost, utf8, hostText);
}

}  // namespace zxconnectors
