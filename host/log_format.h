// The host's log formatter, shared by numbered messages and free lines.
//
// Directives: %[-][width]d takes a 64-bit signed value; %[-][width]s takes a
// NUL-terminated text (null shows as "(null)"); %<n>z takes nothing and
// marks the line's severity n (1 note, 2 warning, 3 error); %% is a percent
// sign. Anything else is copied as it stands and takes nothing.
#ifndef ZXHOST_LOG_FORMAT_H
#define ZXHOST_LOG_FORMAT_H

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zxhost {

// Where the values of a format come from.
class FormatValues {
public:
    virtual ~FormatValues() = default;
    virtual int64_t nextInteger() = 0;
    virtual const char* nextText() = 0;
};

// Values taken from a C argument list.
class ArgumentValues final : public FormatValues {
public:
    explicit ArgumentValues(std::va_list* arguments) : arguments_(arguments) {}
    int64_t nextInteger() override { return va_arg(*arguments_, int64_t); }
    const char* nextText() override { return va_arg(*arguments_, const char*); }

private:
    std::va_list* arguments_;
};

struct FormattedText {
    std::string text;                 // the line without its severity prefix
    std::vector<std::string> values;  // every value as shown, unpadded, in order
    int severity = 0;
};

// How a text value is shown (masking, redaction); the identity when empty.
using TextFilter = std::function<std::string(std::string_view)>;

FormattedText formatLog(std::string_view format, FormatValues& values, const TextFilter& filter = {});

// "NOTE: ", "WARNING: ", "ERROR: ", or nothing.
std::string_view severityPrefix(int severity) noexcept;

}  // namespace zxhost

#endif
