// The UTF-8 byte-order mark, which may open a CSV file or a schema file;
// both readers drop it.
#ifndef ZXRUN_BYTE_ORDER_MARK_H
#define ZXRUN_BYTE_ORDER_MARK_H

#include <string_view>

namespace zxrun {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

}  // namespace zxrun

#endif
