// The host's log formatter: directives, padding, severity, the values it
// records and the text filter.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "host/log_format.h"

namespace {

using zxhost::FormattedText;
using zxhost::formatLog;

using Value = std::variant<int64_t, const char*>;

// Hands out the values of a list in order, and reports a read of the wrong
// kind or beyond the end as a test failure.
class ListedValues final : public zxhost::FormatValues {
public:
    explicit ListedValues(std::vector<Value> values) : values_(std::move(values)) {}

    int64_t nextInteger() override {
        const Value* value = next("an integer");
        if (value == nullptr) return 0;
        if (!std::holds_alternative<int64_t>(*value)) {
            ADD_FAILURE() << "an integer was read where a text was given (value " << read_ << ")";
            return 0;
        }
        return std::get<int64_t>(*value);
    }

    const char* nextText() override {
        const Value* value = next("a text");
        if (value == nullptr) return "";
        if (!std::holds_alternative<const char*>(*value)) {
            ADD_FAILURE() << "a text was read where an integer was given (value " << read_ << ")";
            return "";
        }
        return std::get<const char*>(*value);
    }

    std::size_t read() const noexcept { return read_; }
    std::size_t given() const noexcept { return values_.size(); }

private:
    const Value* next(const char* kind) {
        if (read_ >= values_.size()) {
            ADD_FAILURE() << kind << " was read beyond the " << values_.size() << " values given";
            ++read_;
            return nullptr;
        }
        return &values_[read_++];
    }

    std::vector<Value> values_;
    std::size_t read_ = 0;
};

struct FormatCase {
    const char* name;
    const char* format;
    std::vector<Value> values;
    std::string text;
    std::vector<std::string> shown;  // the recorded values
    int severity = 0;
};

void PrintTo(const FormatCase& test, std::ostream* out) { *out << test.name; }

class LogFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogFormat, FormatsAndReadsExactlyTheValuesOfItsDirectives) {
    const FormatCase& test = GetParam();
    ListedValues values(test.values);
    FormattedText formatted = formatLog(test.format, values);
    EXPECT_EQ(formatted.text, test.text);
    EXPECT_EQ(formatted.values, test.shown);
    EXPECT_EQ(formatted.severity, test.severity);
    EXPECT_EQ(values.read(), values.given()) << "every value given is read, and no more";
}

const FormatCase formatCases[] = {
    {"PlainText", "no directives here", {}, "no directives here", {}},
    {"Empty", "", {}, "", {}},
    {"Integer", "count %d.", {int64_t{42}}, "count 42.", {"42"}},
    {"NegativeInteger", "%d", {int64_t{-17}}, "-17", {"-17"}},
    {"WideIntegers", "%d %d", {INT64_MIN, INT64_MAX}, "-9223372036854775808 9223372036854775807",
     {"-9223372036854775808", "9223372036854775807"}},
    {"Text", "name=%s;", {"ABC"}, "name=ABC;", {"ABC"}},
    {"EmptyText", "[%s]", {""}, "[]", {""}},
    {"NullText", "[%s]", {static_cast<const char*>(nullptr)}, "[(null)]", {"(null)"}},
    {"RightAligned", "[%5d][%6s]", {int64_t{42}, "abc"}, "[   42][   abc]", {"42", "abc"}},
    {"LeftAligned", "[%-5d][%-6s]", {int64_t{42}, "abc"}, "[42   ][abc   ]", {"42", "abc"}},
    {"WidthNeverCuts", "[%3s][%2d]", {"abcdef", int64_t{12345}}, "[abcdef][12345]", {"abcdef", "12345"}},
    {"WidthOfNegative", "[%4d]", {int64_t{-5}}, "[  -5]", {"-5"}},
    {"ListingLine", "%15d %s %s %6d INPUT", {int64_t{3}, "CITY    ", "C", int64_t{40}},
     "              3 CITY     C     40 INPUT", {"3", "CITY    ", "C", "40"}},
    {"SeverityTakesNoValue", "%2zLength of output column %s exceeds maximum permitted.  Truncated to %d bytes.",
     {"COMMENT", int64_t{32767}},
     "Length of output column COMMENT exceeds maximum permitted.  Truncated to 32767 bytes.",
     {"COMMENT", "32767"}, 2},
    {"NoteSeverity", "%1zdone", {}, "done", {}, 1},
    {"ErrorSeverityInTheMiddle", "a %3zb %d", {int64_t{1}}, "a b 1", {"1"}, 3},
    {"Percent", "100%% of %d%%", {int64_t{7}}, "100% of 7%", {"7"}},
    {"UnknownDirectiveIsCopied", "%q and %5x and %-3y", {}, "%q and %5x and %-3y", {}},
    {"LonePercentAtTheEnd", "50%", {}, "50%", {}},
    {"LoneWidthAtTheEnd", "value %-12", {}, "value %-12", {}},
    {"PercentBeforeDirective", "%%d %d", {int64_t{9}}, "%d 9", {"9"}},
};

INSTANTIATE_TEST_SUITE_P(Directives, LogFormat, ::testing::ValuesIn(formatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

std::string upperCased(std::string_view text) {
    std::string result(text);
    for (char& character : result) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return result;
}

TEST(LogFormatFilter, AppliesToTextValuesOnly) {
    ListedValues values({"secret", int64_t{12}, "abc"});
    FormattedText formatted = formatLog("lit %s %d %s", values, upperCased);
    EXPECT_EQ(formatted.text, "lit SECRET 12 ABC") << "the format's own text and integers are not filtered";
    EXPECT_EQ(formatted.values, (std::vector<std::string>{"SECRET", "12", "ABC"}));
}

TEST(LogFormatFilter, PaddingFitsTheFilteredValue) {
    auto hide = [](std::string_view text) { return text == "password" ? std::string("***") : std::string(text); };
    ListedValues values({"password", "password"});
    FormattedText formatted = formatLog("[%6s][%-6s]", values, hide);
    EXPECT_EQ(formatted.text, "[   ***][***   ]");
    EXPECT_EQ(formatted.values, (std::vector<std::string>{"***", "***"}));
}

TEST(LogFormatSeverity, PrefixOfEverySeverity) {
    EXPECT_EQ(zxhost::severityPrefix(0), "");
    EXPECT_EQ(zxhost::severityPrefix(1), "NOTE: ");
    EXPECT_EQ(zxhost::severityPrefix(2), "WARNING: ");
    EXPECT_EQ(zxhost::severityPrefix(3), "ERROR: ");
    EXPECT_EQ(zxhost::severityPrefix(4), "");
    EXPECT_EQ(zxhost::severityPrefix(-1), "");
}

}  // namespace
