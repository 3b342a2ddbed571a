// makeMacroList and freeMacroList: macro assignments parsed into a list of
// pool blocks, and the pool left empty after every failure.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/pool.h"
#include "settings/macro_list.h"
#include "tests/support/module_fixture.h"
#include "tools/macro_text_check.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A list pointer that no call may hand out, so that "untouched" can be told
// from "set to null".
MacroEntry* untouchedMarker() {
    static MacroEntry marker{};
    return &marker;
}

Pairs pairsOf(const MacroEntry* list, int32_t count) {
    Pairs pairs;
    for (int32_t index = 0; index < count; ++index) {
        EXPECT_NE(list[index].name, nullptr) << "entry " << index;
        EXPECT_NE(list[index].value, nullptr) << "entry " << index;
        if (list[index].name == nullptr || list[index].value == nullptr) continue;
        pairs.emplace_back(list[index].name, list[index].value);
    }
    return pairs;
}

size_t linesWith(const std::string& report, const std::string& part) {
    std::istringstream lines(report);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) ++count;
    }
    return count;
}

using MacroListTest = zxtest::ModuleTest;

// ---- Texts that parse ----------------------------------------------------------------

struct ParsedCase {
    std::string text;
    Pairs pairs;
};

void PrintTo(const ParsedCase& c, std::ostream* out) { *out << c.text; }

class ParsedMacroTest : public MacroListTest, public ::testing::WithParamInterface<ParsedCase> {};

TEST_P(ParsedMacroTest, GivesOneEntryPerAssignmentInTextOrder) {
    const ParsedCase& param = GetParam();
    MacroEntry* list = untouchedMarker();
    int32_t count = zxsrv::makeMacroList(param.text.c_str(), &list);
    ASSERT_EQ(count, static_cast<int32_t>(param.pairs.size()));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list, untouchedMarker());
    EXPECT_EQ(pairsOf(list, count), param.pairs);

    // The array and every text are pool blocks of their own.
    std::string report = host.pool().leakReport();
    EXPECT_EQ(host.pool().blocksInUse(), 1 + 2 * count);
    EXPECT_EQ(linesWith(report, "flags 0x3006"), static_cast<size_t>(1 + 2 * count)) << report;

    zxsrv::freeMacroList(list, count);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParsedMacroTest,
    ::testing::Values(
        ParsedCase{"'A'='1' 'B'='2'", {{"A", "1"}, {"B", "2"}}},
        ParsedCase{"'REGION'='EAST' 'LIMIT'='10'", {{"REGION", "EAST"}, {"LIMIT", "10"}}},
        // Blanks and other characters outside quotes are skipped.
        ParsedCase{"'A' = '1'", {{"A", "1"}}},
        ParsedCase{"   'A'='1'   ", {{"A", "1"}}},
        ParsedCase{"x 'A' y = z '1' w", {{"A", "1"}}},
        ParsedCase{"'A'='1''B'='2'", {{"A", "1"}, {"B", "2"}}},
        // Inside quotes every character is kept as it is.
        ParsedCase{"' A '=' 1 '", {{" A ", " 1 "}}},
        ParsedCase{"'Mixed Case'='a;b,c (d)'", {{"Mixed Case", "a;b,c (d)"}}},
        ParsedCase{"'x'='" + std::string(300, 'v') + "'", {{"x", std::string(300, 'v')}}},
        // Empty texts count as present.
        ParsedCase{"'A'=''", {{"A", ""}}},
        ParsedCase{"''='1'", {{"", "1"}}},
        ParsedCase{"''=''", {{"", ""}}},
        // No escape for a quote: a doubled quote ends one text and opens the next.
        ParsedCase{"'it''s'='x'", {{"it", "s"}}},
        // One pair per "="; quoted text after the last pair is ignored.
        ParsedCase{"'A'='1' 'B'", {{"A", "1"}}},
        ParsedCase{"'A' '1' 'B'='2'", {{"A", "1"}}},
        ParsedCase{"'A'='1' 'B' 'C' 'D'", {{"A", "1"}}}));

// ---- Texts that fail ---------------------------------------------------------------------

struct FailedCase {
    std::string text;
    bool failsBeforeTheArray;  // the text holds no "=": no array is ever made
};

void PrintTo(const FailedCase& c, std::ostream* out) { *out << c.text; }

class FailedMacroTest : public MacroListTest, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(FailedMacroTest, ReturnsMinusOneAndLeavesNothingAllocated) {
    const FailedCase& param = GetParam();
    MacroEntry* list = untouchedMarker();
    EXPECT_EQ(zxsrv::makeMacroList(param.text.c_str(), &list), -1);
    if (param.failsBeforeTheArray) {
        // The caller's pointer is never given a block: it stays as it was or becomes null.
        EXPECT_TRUE(list == untouchedMarker() || list == nullptr);
        EXPECT_EQ(host.pool().allocations(), 0);
    } else {
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(host.pool().blocksInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FailedMacroTest,
    ::testing::Values(FailedCase{"A=1", false},
                      FailedCase{"=", false},
                      FailedCase{"'A'=1", false},
                      FailedCase{"A='1'", false},
                      // More "=" characters than quoted pairs.
                      FailedCase{"'A'='x=y'", false},
                      FailedCase{"'A'='1' 'B'=", false},
                      FailedCase{"'A'='1'='2'", false},
                      // Unclosed name or value.
                      FailedCase{"'A'='1", false},
                      FailedCase{"'A'='", false},
                      FailedCase{"'A='1'", false},
                      FailedCase{"'A'='1' 'B'='2", false},
                      // No "=" at all.
                      FailedCase{"'A' '1'", true},
                      FailedCase{"'A'", true},
                      FailedCase{" ", true}));

TEST_F(MacroListTest, NullOrEmptyTextGivesZeroAndLeavesTheListAlone) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(text == nullptr ? "null" : "empty");
        MacroEntry* list = untouchedMarker();
        EXPECT_EQ(zxsrv::makeMacroList(text, &list), 0);
        EXPECT_EQ(list, untouchedMarker());
    }
    EXPECT_EQ(host.pool().allocations(), 0);
}

// zxrun explains a refused macro text before the run (tools/macro_text_check.h):
// it must refuse exactly the texts the procedure refuses, over every text of
// up to six bytes of quotes, '=', a letter and a blank.
TEST_F(MacroListTest, ZxrunsCheckRefusesExactlyTheTextsThatFail) {
    const std::string alphabet = "'=A ";
    std::vector<std::string> texts = {""};
    for (size_t start = 0, length = 1; length <= 6; ++length) {
        size_t end = texts.size();
        for (size_t index = start; index < end; ++index) {
            for (char byte : alphabet) texts.push_back(texts[index] + byte);
        }
        start = end;
    }
    for (const std::string& text : texts) {
        MacroEntry* list = nullptr;
        int32_t count = zxsrv::makeMacroList(text.c_str(), &list);
        if (count > 0) zxsrv::freeMacroList(list, count);
        bool refused = zxrun::macroTextFault(text).has_value();
        ASSERT_EQ(refused, count < 0) << "\"" << text << "\": " << zxrun::macroTextFault(text).value_or("reads");
    }
}

// ---- An exhausted pool -----------------------------------------------------------------------

TEST_F(MacroListTest, FailingEachAllocationInTurnLeavesNothingBehind) {
    const std::string text = "'REGION'='EAST' 'LIMIT'='10' 'MODE'=''";
    const Pairs expected = {{"REGION", "EAST"}, {"LIMIT", "10"}, {"MODE", ""}};
    constexpr int64_t giveUpAfter = 64;

    int64_t failures = 0;
    for (int64_t failing = 1; failing <= giveUpAfter; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        int64_t failedBefore = host.pool().failedAllocations();
        host.pool().failAllocation(failing);
        MacroEntry* list = nullptr;
        int32_t count = zxsrv::makeMacroList(text.c_str(), &list);
        bool failedOne = host.pool().failedAllocations() > failedBefore;
        host.pool().failAllocation(0);

        if (!failedOne) {
            ASSERT_EQ(count, 3);
            EXPECT_EQ(pairsOf(list, count), expected);
            zxsrv::freeMacroList(list, count);
            EXPECT_EQ(host.pool().blocksInUse(), 0);
            break;
        }
        ++failures;
        EXPECT_EQ(count, -1);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
    }
    // The array and six texts: at least seven allocations can fail.
    EXPECT_GE(failures, 7);
    EXPECT_LT(failures, giveUpAfter) << "the call never succeeded";
}

// ---- freeMacroList --------------------------------------------------------------------------------

TEST_F(MacroListTest, FreeMacroListSkipsMissingTextsAndNull) {
    zxsrv::freeMacroList(nullptr, 3);

    MacroEntry* list = nullptr;
    ASSERT_EQ(zxsrv::makeMacroList("'A'='1' 'B'='2'", &list), 2);
    // An entry that lost its texts is released as far as it goes.
    zxsrv::poolFree(list[1].value);
    list[1].value = nullptr;
    zxsrv::freeMacroList(list, 2);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    EXPECT_EQ(host.pool().invalidReleases(), 0);
}

}  // namespace
