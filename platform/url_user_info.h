// Where a URL carries user information ("user:password@" after the scheme),
// so that it can be masked wherever a URL is shown. Shared by the module and
// the stand-in host; no allocation, no state.
#ifndef ZXSRV_PLATFORM_URL_USER_INFO_H
#define ZXSRV_PLATFORM_URL_USER_INFO_H

#include <cstddef>
#include <string_view>

namespace zxsrv {

// The shown form of user information: the user name is kept, a password is
// replaced; user information without a password may itself be a token and
// is replaced whole.
inline constexpr std::string_view maskedSecret = "***";

struct UserInfoSpan {
    std::size_t start = 0;       // first byte of the user information
    std::size_t secretStart = 0; // first byte to mask (after "user:", or start)
    std::size_t end = 0;         // the "@" that ends it
    bool present = false;
};

// The user information of url's authority: the part before the last "@"
// that stands before the first "/", "?" or "#" after "://" (or after the
// start when there is no scheme).
constexpr UserInfoSpan findUserInfo(std::string_view url) noexcept {
    std::size_t scheme = url.find("://");
    std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t authorityEnd = url.find_first_of("/?#", start);
    if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
    std::size_t at = url.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < start) return {};
    std::size_t colon = url.substr(0, at).find(':', start);
    std::size_t secretStart = colon == std::string_view::npos ? start : colon + 1;
    return UserInfoSpan{start, secretStart, at, true};
}

}  // namespace zxsrv

#endif
