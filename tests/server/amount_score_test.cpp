/*
 * Runs the amount_score service on small blocks and checks its three outputs: count times amount,
 * the count squared, and whether the product is above a limit. Each table case sends a single row;
 * the block tests after it vary the LIMIT macro. A value that cannot be read or computed gives no
 * value in its own output and leaves the others standing.
 */
#include <gtest/gtest.h>

#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::Row;
using zxtest::Value;
using zxtest::PrintTo;

// The module declares its own order and lengths: COUNT first here.
const std::vector<zxprotocol::Field> scoreInputs = {{"COUNT", zxprotocol::typeInteger, 32},
                                                    {"AMOUNT", zxprotocol::typeReal, 32}};
const Value none;

// Inputs are texts, as a block carries them, so a case can hold padded, empty or unreadable
// numbers.
struct ScoreCase {
    const char* name;
    Value count;
    Value amount;
    Row expected;  // TOTAL, COUNT_SQ, LARGE
};

class AmountScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(AmountScoreTest, ScoresOneRow) {
    auto rows = zxtest::runRows("amount_score",
                                zxtest::makeBlock(scoreInputs, {{GetParam().count, GetParam().amount}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], GetParam().expected);
}

// LARGE is false, not missing, when there is no total. In LargeExponentForm the square, 1.6e19,
// passes the signed 64-bit maximum of about 9.2e18 and is dropped, while the total of 4e9 still
// counts as large. In ProductOverflows, 10 times 1e308 is beyond the range of a double, so no
// total is given.
INSTANTIATE_TEST_SUITE_P(
    Rows, AmountScoreTest,
    ::testing::Values(
        ScoreCase{"Small", "3", "2.5", {"7.5", "9", "false"}},
        ScoreCase{"ShortestExactReal", "3", "0.1", {"0.30000000000000004", "9", "false"}},
        ScoreCase{"PaddedInteger", "                              42", "1.5", {"63", "1764", "false"}},
        ScoreCase{"RealWithBlanksAndExponent", "2", "  5E+2  ", {"1000", "4", "false"}},  // not above 1000
        ScoreCase{"JustAboveLimit", "1", "1000.0000001", {"1000.0000001", "1", "true"}},
        ScoreCase{"Negative", "-4", "300", {"-1200", "16", "false"}},
        ScoreCase{"LargeExponentForm", "4000000000", "1", {"4e+09", none, "true"}},  // square beyond 64 bits
        ScoreCase{"TinyReal", "1", "1e-07", {"1e-07", "1", "false"}},
        ScoreCase{"NoCount", none, "5", {none, none, "false"}},
        ScoreCase{"NoAmount", "5", none, {none, "25", "false"}},
        ScoreCase{"EmptyTexts", "", "", {none, none, "false"}},
        ScoreCase{"UnreadableAmount", "2", "abc", {none, "4", "false"}},
        ScoreCase{"InfinityIsNotANumber", "2", "inf", {none, "4", "false"}},
        ScoreCase{"FractionalCountIsNotAnInteger", "2.5", "2", {none, none, "false"}},
        ScoreCase{"ProductOverflows", "10", "1e308", {none, "100", "false"}}));

TEST(AmountScoreBlock, LimitMacroMovesTheThreshold) {
    // The name in lower case and the blanks around 50 are accepted. The totals are 60 and 40.
    auto block = zxtest::makeBlock(scoreInputs, {{"2", "30"}, {"2", "20"}}, {{"limit", " 50 "}});
    auto rows = zxtest::runRows("amount_score", block);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "true");
    EXPECT_EQ(rows[1][2], "false");  // 40 is not above 50
}

// The whole block is refused with 400, and the detail names the macro so that the caller can find
// it.
TEST(AmountScoreBlock, LimitThatIsNotANumberIsRefused) {
    zxserver::Refusal refusal =
        zxtest::refusalOf("amount_score", zxtest::makeBlock(scoreInputs, {{"1", "1"}}, {{"LIMIT", "lots"}}));
    EXPECT_EQ(refusal.status, 400);
    EXPECT_NE(refusal.error.detail.find("LIMIT"), std::string::npos) << refusal.error.detail;
}

TEST(AmountScoreBlock, EmptyLimitMeansTheDefault) {
    // The total, 1001, is just above the default of 1000.
    auto rows = zxtest::runRows("amount_score", zxtest::makeBlock(scoreInputs, {{"1", "1001"}}, {{"LIMIT", ""}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "true");
}

}  // namespace
