/*
 * Runs the echo service, which returns its six inputs, and checks what changes on the way. String
 * inputs must come back byte for byte, while typed ones are read and written again in their strict
 * form. The table sends one row per case; the block tests cover inputs in another order, a missing
 * input and the order of many rows.
 */
#include <gtest/gtest.h>

#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::Row;
using zxtest::Value;
using zxtest::PrintTo;

const Value none;

// The order here is the order of the values in each sent row, and MissingInputIsRefusedNamingIt
// removes N2 by its position.
std::vector<zxprotocol::Field> echoInputs() {
    return {{"S1", zxprotocol::typeString, 256}, {"S2", zxprotocol::typeString, 256},
            {"N1", zxprotocol::typeReal, 32},    {"N2", zxprotocol::typeInteger, 32},
            {"B1", zxprotocol::typeBoolean, 32}, {"D1", zxprotocol::typeDateTime, 32}};
}

struct EchoCase {
    const char* name;
    Row sent;
    Row expected;
};

class EchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoTest, ReturnsTheSameValues) {
    auto rows = zxtest::runRows("echo", zxtest::makeBlock(echoInputs(), {GetParam().sent}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], GetParam().expected);
}

// Blanks matter in a string but not in a typed value: " " stays for S2, while "   " for N2 becomes
// empty. Typed texts are normalised: "1.50  " gives 1.5, "1" gives true, and a time without
// seconds gains :00. Empty and no value stay distinct, and an unreadable typed text becomes no
// value.
INSTANTIATE_TEST_SUITE_P(
    Rows, EchoTest,
    ::testing::Values(
        EchoCase{"StrictFormsUnchanged",
                 {"a", "b", "1.5", "42", "true", "2024-03-05T14:30:00"},
                 {"a", "b", "1.5", "42", "true", "2024-03-05T14:30:00"}},
        EchoCase{"TextsByteForByte",
                 {"  padded  ", "héllo\twörld", "1e-07", "-7", "false", "2024-03-05T14:30:00.25"},
                 {"  padded  ", "héllo\twörld", "1e-07", "-7", "false", "2024-03-05T14:30:00.25"}},
        EchoCase{"TypedValuesWrittenStrictly",
                 {"x", "y", "1.50  ", "                              42", "1", "2024-03-05 14:30"},
                 {"x", "y", "1.5", "42", "true", "2024-03-05T14:30:00"}},
        EchoCase{"NoValuesStay", {none, none, none, none, none, none}, {none, none, none, none, none, none}},
        EchoCase{"BlankTypedValuesAreEmpty",
                 {"", " ", "", "   ", "", "                   "},
                 {"", " ", "", "", "", ""}},
        EchoCase{"UnreadableTypedValuesAreNoValue",
                 {"s", "t", "one", "4.5", "maybe", "someday"},
                 {"s", "t", none, none, none, none}}));

TEST(EchoBlock, InputsAreMatchedByNameWhateverTheirOrder) {
    // Reversed, in lower case, with an input the service does not know.
    std::vector<zxprotocol::Field> inputs = {{"d1", 5, 32}, {"EXTRA", 0, 8}, {"b1", 1, 32}, {"n2", 2, 32},
                                             {"n1", 3, 32}, {"s2", 0, 64},   {"s1", 0, 64}};
    auto rows = zxtest::runRows(
        "echo", zxtest::makeBlock(inputs, {{"2024-01-02T03:04:05", "ignored", "false", "7", "2.25", "second", "first"}}));
    ASSERT_EQ(rows.size(), 1u);
    // The outputs follow the service's own order, S1 first, and the unknown EXTRA has left no
    // trace.
    EXPECT_EQ(rows[0], (Row{"first", "second", "2.25", "7", "false", "2024-01-02T03:04:05"}));
}

TEST(EchoBlock, MissingInputIsRefusedNamingIt) {
    auto inputs = echoInputs();
    // Index 3 is N2 in echoInputs. The row sent next has five values to match the five inputs
    // left.
    inputs.erase(inputs.begin() + 3);  // N2
    zxserver::Refusal refusal = zxtest::refusalOf("echo", zxtest::makeBlock(inputs, {{"a", "b", "1", "true", "x"}}));
    EXPECT_EQ(refusal.status, 422);
    EXPECT_NE(refusal.error.detail.find("N2"), std::string::npos) << refusal.error.detail;
}

TEST(EchoBlock, ManyRowsComeBackInOrder) {
    std::vector<Row> rows;
    for (int index = 0; index < 1000; ++index) {
        // The texts are already in strict form, so the result can be compared with what was sent:
        // row 3 is s3, no value, 3.5, -3, false, no value. The index in each row makes a lost or
        // swapped row visible.
        rows.push_back({"s" + std::to_string(index), none, std::to_string(index) + ".5", std::to_string(-index),
                        index % 2 == 0 ? "true" : "false", none});
    }
    auto echoed = zxtest::runRows("echo", zxtest::makeBlock(echoInputs(), rows));
    EXPECT_EQ(echoed, rows);
}

}  // namespace
