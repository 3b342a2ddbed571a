/*
 * Checks the helpers that services build on: lenient number reading, shortest number formatting,
 * cutting text at a byte length, macro lookup, and the binding of a block's columns to a service's
 * inputs. It then checks promises about the built-in catalog as a whole. The number readers are
 * tested from tables of texts, and formatting is tested by reading the result back, so those two
 * must stay in step. The last two tests loop over the catalog's names, so a newly added service is
 * covered without any change to them.
 */
#include "server/service_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/service_catalog.h"
#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;

// No value means that the text must be rejected as a whole, not read up to the first bad
// character.
struct RealCase {
    const char* name;
    const char* text;
    std::optional<double> value;
};

class ReadRealTest : public ::testing::TestWithParam<RealCase> {};

// The doubles are compared exactly, so reading must give the same nearest double as the compiler
// gives for the literal.
TEST_P(ReadRealTest, ReadsLeniently) { EXPECT_EQ(zxserver::readReal(GetParam().text), GetParam().value); }

// A leading plus is accepted, but "+-1" must fail: a reader that just strips the plus and parses
// the rest would return -1. The words inf and nan are refused although the C library's strtod
// accepts them, and 1e400 lies beyond the largest double, about 1.8e308, so it gives no value
// rather than infinity.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadRealTest,
    ::testing::Values(RealCase{"Plain", "1.5", 1.5}, RealCase{"Blanks", "  -2.25\t", -2.25},
                      RealCase{"PlusSign", "+3", 3.0}, RealCase{"Exponent", "1E-07", 1e-07},
                      RealCase{"LeadingPoint", ".5", 0.5}, RealCase{"PlusThenMinus", "+-1", std::nullopt},
                      RealCase{"Infinity", "inf", std::nullopt}, RealCase{"NotANumber", "nan", std::nullopt},
                      RealCase{"Overflow", "1e400", std::nullopt}, RealCase{"Comma", "1,5", std::nullopt},
                      RealCase{"Trailing", "1.5x", std::nullopt}, RealCase{"Empty", "", std::nullopt}));

struct IntegerCase {
    const char* name;
    const char* text;
    std::optional<int64_t> value;
};

class ReadIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ReadIntegerTest, ReadsLeniently) { EXPECT_EQ(zxserver::readInteger(GetParam().text), GetParam().value); }

// 9223372036854775807 is 2^63 - 1, the largest int64_t. One more must give no value, not wrap
// around or stop at the limit. "4.0" is refused even though it is a whole number.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadIntegerTest,
    ::testing::Values(IntegerCase{"Plain", "42", 42}, IntegerCase{"RightAligned", "        -42", -42},
                      IntegerCase{"PlusSign", "+7", 7},
                      IntegerCase{"Largest", "9223372036854775807", std::numeric_limits<int64_t>::max()},
                      IntegerCase{"BeyondLargest", "9223372036854775808", std::nullopt},
                      IntegerCase{"Fraction", "4.0", std::nullopt}, IntegerCase{"Words", "four", std::nullopt},
                      IntegerCase{"Blank", "   ", std::nullopt}));

TEST(FormatReal, ShortestTextThatReadsBack) {
    // The list includes the extremes: the smallest and the largest positive double, and a value
    // that needs 17 significant digits to read back unchanged.
    for (double value : {0.1, 1.5, 1e-07, 1e21, 123456789.125, -0.30000000000000004, 5e-324, 1.7976931348623157e308}) {
        std::string text = zxserver::formatReal(value);
        EXPECT_EQ(zxserver::readReal(text), value) << text;
    }
    // Reading back alone would also accept needlessly long texts such as 0.10000000000000001, so
    // these fix the short form. A whole number gets no decimal point.
    EXPECT_EQ(zxserver::formatReal(0.1), "0.1");
    EXPECT_EQ(zxserver::formatReal(1e-07), "1e-07");
    EXPECT_EQ(zxserver::formatReal(100.0), "100");
}

// The length counts bytes and a text that fits is returned unchanged. In "a€b" the euro sign ends
// at byte 4, so a limit of 4 keeps it and a limit of 3 goes back to the "a". In the last case
// nothing stands before the character that does not fit, so the result is empty.
TEST(CutToLength, NeverSplitsACharacter) {
    EXPECT_EQ(zxserver::cutToLength("abc", 5), "abc");
    EXPECT_EQ(zxserver::cutToLength("abcdef", 3), "abc");
    EXPECT_EQ(zxserver::cutToLength("aé", 2), "a");          // é is 2 bytes
    EXPECT_EQ(zxserver::cutToLength("a€b", 3), "a");         // € is 3 bytes
    EXPECT_EQ(zxserver::cutToLength("a€b", 4), "a€");
    EXPECT_EQ(zxserver::cutToLength("\xF0\x9F\x98\x80", 3), "");  // a 4-byte character
}

TEST(MacroValue, NamesIgnoreCaseAndTheLastAssignmentWins) {
    // The first and third entries name the same macro once case and blanks around the name are
    // ignored. The third wins, and its value comes back without its blanks.
    std::vector<zxprotocol::Macro> macros = {{"case", "upper"}, {"OTHER", "x"}, {" CASE ", " proper "}};
    EXPECT_EQ(zxserver::macroValue(macros, "CASE"), std::optional<std::string_view>("proper"));
    EXPECT_EQ(zxserver::macroValue(macros, "MISSING"), std::nullopt);
    // A macro set to blanks counts as not set at all, so a service falls back to its default.
    EXPECT_EQ(zxserver::macroValue({{"CASE", "  "}}, "CASE"), std::nullopt);
}

TEST(BlockInputs, MissingInputNamesTheServiceAndTheField) {
    const auto& service = zxtest::builtIn("amount_score");
    // The block has AMOUNT but lacks the COUNT column that the service also needs.
    auto block = zxtest::makeBlock({{"AMOUNT", zxprotocol::typeReal, 32}}, {{"1"}});
    zxserver::BlockInputs inputs;
    zxserver::Refusal refusal;
    ASSERT_FALSE(inputs.bind(service.description(), block, refusal));
    EXPECT_EQ(refusal.status, 422);
    EXPECT_NE(refusal.error.detail.find("amount_score"), std::string::npos) << refusal.error.detail;
    EXPECT_NE(refusal.error.detail.find("COUNT"), std::string::npos) << refusal.error.detail;
}

TEST(BlockInputs, EmptyTextReadsAsNoValueButStaysInTheRawView) {
    const auto& service = zxtest::builtIn("date_parse");
    // The wanted column is deliberately the second in the block, behind one the service does not
    // know. Binding goes by name, and the index 0 used below is the position among the service's
    // inputs, not the block's columns: row 2 gives "t", not "z".
    auto block = zxtest::makeBlock({{"OTHER", 0, 8}, {"text", 0, 8}}, {{"x", ""}, {"y", std::nullopt}, {"z", "t"}});
    zxserver::BlockInputs inputs;
    zxserver::Refusal refusal;
    ASSERT_TRUE(inputs.bind(service.description(), block, refusal));
    ASSERT_EQ(inputs.rows(), 3u);
    EXPECT_EQ(inputs.value(0, 0), std::nullopt);
    // The raw view keeps the difference between an empty text in row 0 and a missing value in row
    // 1, while value() treats the empty text as missing.
    EXPECT_EQ(inputs.raw(0, 0), std::optional<std::string_view>(""));
    EXPECT_EQ(inputs.raw(1, 0), std::nullopt);
    EXPECT_EQ(inputs.value(2, 0), std::optional<std::string_view>("t"));
}

TEST(ServiceCatalog, HoldsTheBuiltInServicesFoundWithoutRegardToCase) {
    const zxserver::ServiceCatalog& catalog = zxserver::builtInCatalog();
    // The list is compared in order, so adding, renaming or moving a built-in service means
    // updating it here.
    EXPECT_EQ(catalog.names(),
              (std::vector<std::string>{"name_standardize", "email_check", "date_parse", "amount_score", "echo"}));
    ASSERT_NE(catalog.find("ECHO"), nullptr);
    // Lookup ignores case, but the description keeps the catalog's own spelling.
    EXPECT_EQ(catalog.find("ECHO")->description().name, "echo");
    EXPECT_EQ(catalog.find("nosuch"), nullptr);
}

TEST(ServiceCatalog, EveryServiceAnswersABlockWithoutRowsWithItsOutputs) {
    for (const std::string& name : zxserver::builtInCatalog().names()) {
        const zxserver::Service& service = *zxserver::builtInCatalog().find(name);
        // The columns are taken from the service's own description, so binding cannot fail for a
        // missing input and the test is only about having no rows.
        zxprotocol::RunRequest request = zxtest::makeBlock(service.description().inputs, {});
        zxprotocol::RunReply reply;
        zxserver::Refusal refusal;
        ASSERT_TRUE(service.run(request, reply, refusal)) << name << ": " << refusal.error.detail;
        EXPECT_EQ(reply.rows.rows(), 0u) << name;
        std::vector<std::string> outputs;
        for (const auto& field : service.description().outputs) outputs.push_back(field.name);
        // The output names and the column count must be set even when no row is written, so a
        // service may not leave them to its row loop.
        EXPECT_EQ(reply.outputs, outputs) << name;
        EXPECT_EQ(reply.rows.columns(), outputs.size()) << name;
    }
}

// A connector may refuse the results of a service that promises one row per
// input row and answers otherwise: every built-in service promises it, and
// keeps it whatever the values (none, empty, unreadable, well-formed).
TEST(ServiceCatalog, EveryServiceAnswersOneRowPerInputRowAsItsDescriptionSays) {
    for (const std::string& name : zxserver::builtInCatalog().names()) {
        const zxserver::Service& service = *zxserver::builtInCatalog().find(name);
        EXPECT_TRUE(service.description().oneRowPerInputRow) << name;
        std::size_t width = service.description().inputs.size();
        // Each row puts the same text in every input, so number, date and text inputs alike meet
        // values they cannot read. Such values must not make a service refuse the block or skip
        // the row: six rows in, six rows out.
        std::vector<zxtest::Row> rows = {zxtest::Row(width, std::nullopt), zxtest::Row(width, ""),
                                         zxtest::Row(width, "not a value of any kind"), zxtest::Row(width, "12"),
                                         zxtest::Row(width, "2024-03-05"), zxtest::Row(width, "ann@example.org")};
        zxprotocol::RunReply reply;
        zxserver::Refusal refusal;
        ASSERT_TRUE(service.run(zxtest::makeBlock(service.description().inputs, rows), reply, refusal))
            << name << ": " << refusal.error.detail;
        EXPECT_EQ(reply.rows.rows(), rows.size()) << name;
    }
}

}  // namespace
