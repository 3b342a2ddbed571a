/*
 * Turns a format with percent directives into a log line. formatLog walks the format once from
 * left to right: it copies the literal stretch before a percent sign, has parseDirective split the
 * directive there, and pulls a value from the caller's FormatValues for d and s alone. The
 * severity only travels in the result; putting severityPrefix in front of the line is left to the
 * caller.
 */
#include "host/log_format.h"

#include <cctype>

namespace zxhost {

namespace {

struct Directive {
    bool leftAligned = false;
    std::size_t width = 0;
    char conversion = 0;
    std::size_t length = 0;  // characters of the directive, "%" included
};

// For "%-8s" this gives left aligned, width 8, conversion s and length 4. A percent sign that ends
// the format leaves conversion 0 with length 1, which formatLog copies as it stands.
Directive parseDirective(std::string_view format, std::size_t at) {
    Directive directive;
    std::size_t position = at + 1;
    if (position < format.size() && format[position] == '-') {
        directive.leftAligned = true;
        ++position;
    }
    while (position < format.size() && std::isdigit(static_cast<unsigned char>(format[position]))) {
        directive.width = directive.width * 10 + static_cast<std::size_t>(format[position] - '0');
        ++position;
    }
    if (position < format.size()) directive.conversion = format[position++];
    directive.length = position - at;
    return directive;
}

void appendPadded(std::string& out, const std::string& value, const Directive& directive) {
    std::size_t padding = value.size() < directive.width ? directive.width - value.size() : 0;
    if (!directive.leftAligned) out.append(padding, ' ');
    out += value;
    if (directive.leftAligned) out.append(padding, ' ');
}

}  // namespace

FormattedText formatLog(std::string_view format, FormatValues& values, const TextFilter& filter) {
    FormattedText result;
    std::size_t position = 0;
    while (position < format.size()) {
        std::size_t percent = format.find('%', position);
        if (percent == std::string_view::npos) {
            result.text += format.substr(position);
            break;
        }
        result.text += format.substr(position, percent - position);
        Directive directive = parseDirective(format, percent);
        std::string value;
        switch (directive.conversion) {
            case 'd':
                value = std::to_string(values.nextInteger());
                break;
            case 's': {
                const char* text = values.nextText();
                std::string_view shown = text != nullptr ? std::string_view(text) : std::string_view("(null)");
                // Filtered before padding, so the width applies to the text as shown, not to the
                // one passed in.
                value = filter ? filter(shown) : std::string(shown);
                break;
            }
            case 'z':
                // The width digits double as the severity: "%3z" sets 3 and adds no text. With
                // several such directives the last one counts.
                result.severity = static_cast<int>(directive.width);
                position = percent + directive.length;
                // Goes on with the while loop, past the padding and the list of values, so
                // position has to be moved on here first.
                continue;
            case '%':
                result.text += '%';
                position = percent + directive.length;
                continue;
            default:
                result.text += format.substr(percent, directive.length);
                position = percent + directive.length;
                continue;
        }
        appendPadded(result.text, value, directive);
        result.values.push_back(std::move(value));
        position = percent + directive.length;
    }
    return result;
}

std::string_view severityPrefix(int severity) noexcept {
    switch (severity) {
        case 1: return "NOTE: ";
        case 2: return "WARNING: ";
        case 3: return "ERROR: ";
        default: return "";
    }
}

}  // namespace zxhost
