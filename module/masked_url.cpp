/*
 * Builds a URL's display text in a fixed buffer: the parts before and after the secret are
 * appended around a mask, or the whole URL when no user information is found.
 */
#include "module/masked_url.h"

#include <cstring>

#include "platform/url_user_info.h"

namespace zxsrv {

namespace {
constexpr std::string_view cutMark = "...";
}

MaskedUrl::MaskedUrl(const char* url) noexcept {
    std::string_view whole = url != nullptr ? std::string_view(url) : std::string_view();
    UserInfoSpan userInfo = findUserInfo(whole);
    if (userInfo.present) {
        append(whole.substr(0, userInfo.secretStart));
        append(maskedSecret);
        append(whole.substr(userInfo.end));
    } else {
        append(whole);
    }
    // A cut means length_ has reached 1023, so the mark replaces characters 1020 to 1022 and the
    // terminator at index 1023 stays.
    if (cut_) std::memcpy(text_ + capacity - 1 - cutMark.size(), cutMark.data(), cutMark.size());
}

void MaskedUrl::append(std::string_view piece) noexcept {
    if (piece.empty()) return;  // an empty view may have no data to copy from
    std::size_t room = capacity - 1 - length_;
    if (piece.size() > room) {
        piece = piece.substr(0, room);
        cut_ = true;
    }
    std::memcpy(text_ + length_, piece.data(), piece.size());
    length_ += piece.size();
    text_[length_] = '\0';
}

}  // namespace zxsrv
