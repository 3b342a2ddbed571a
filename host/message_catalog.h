// The texts of the stand-in host's numbered messages, in the format of the
// host's log formatter (see log_format.h).
#ifndef ZXHOST_MESSAGE_CATALOG_H
#define ZXHOST_MESSAGE_CATALOG_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace zxhost {

// The format of message number of the set, or nothing when the catalog has
// no such message.
std::optional<std::string_view> messageFormat(int32_t set, int32_t number) noexcept;

}  // namespace zxhost

#endif
