// Numbers, booleans and datetimes reach the services in two forms: padded
// with blanks to their field's width, as older connectors send them, and
// without padding, as the connectors send them now. Every service that
// reads such a value answers both forms alike, through the HTTP front.
#include <httplib.h>

#include <gtest/gtest.h>

#include "protocol/json_codec.h"
#include "tests/server/server_fixture.h"
#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::PrintTo;
using zxtest::Row;
using zxtest::Value;

// Expected where a service cannot read its input and so has no result.
const Value none;

// A value padded as a formatter of the given width pads it: right-aligned
// numbers, left-aligned booleans and datetimes.
std::string padLeft(const std::string& text, std::size_t width) { return std::string(width - text.size(), ' ') + text; }
// Both helpers need a text no longer than the width, because the unsigned subtraction would wrap
// round for a longer one. Padding "1.5" to 32 puts 29 blanks before it; "true" gets 28 after it.
std::string padRight(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

// One block in two spellings with a single expected row. Macros come in pairs as well, since their
// values can be padded just like the inputs.
struct FormCase {
    const char* name;
    const char* service;
    std::vector<zxprotocol::Field> inputs;
    Row padded;
    Row lean;
    std::vector<zxprotocol::Macro> paddedMacros;
    std::vector<zxprotocol::Macro> leanMacros;
    Row expected;
};

// The order here is the order of the values in every echo case: two texts, a decimal number, a
// whole number, a boolean and a datetime.
const std::vector<zxprotocol::Field> echoInputs = {{"S1", 0, 64}, {"S2", 0, 64}, {"N1", 3, 32},
                                                   {"N2", 2, 32}, {"B1", 1, 32}, {"D1", 5, 32}};

// Each case gets a server and a client of its own, so nothing carries over from one case to
// another.
class HttpValueForms : public ::testing::TestWithParam<FormCase> {
protected:
    void SetUp() override {
        zxserver::ServerOptions options = zxtest::freePortOptions(log);
        options.wirelinePort = -1;
        server = zxtest::startServer(std::move(options));
        client = std::make_unique<httplib::Client>("127.0.0.1", server->httpPort());
        client->set_keep_alive(true);
    }

    // The reply's rows to a block of one row, sent over the kept-alive connection.
    std::vector<Row> run(const Row& row, const std::vector<zxprotocol::Macro>& macros) {
        const FormCase& form = GetParam();
        std::string body = zxprotocol::encodeJson(zxtest::makeBlock(form.inputs, {row}, macros));
        auto result = client->Post(std::string("/v1/services/") + form.service + "/run", body, "application/json");
        EXPECT_TRUE(result);
        // ASSERT macros need a function that returns void, so a missing reply is reported by
        // EXPECT and then left by hand. The empty result makes the caller's comparison fail too.
        if (!result) return {};
        EXPECT_EQ(result->status, 200) << result->body;
        zxprotocol::RunReply reply;
        std::string reason;
        EXPECT_TRUE(zxprotocol::decodeJson(result->body, reply, reason)) << reason;
        return zxtest::replyRows(reply);
    }

    // Declared before the server, so it is destroyed after it.
    zxtest::AccessLines log;
    std::unique_ptr<zxserver::ReferenceServer> server;
    std::unique_ptr<httplib::Client> client;
};

// Compares both forms with the written answer and not with each other, since two replies that were
// wrong in the same way would otherwise pass.
TEST_P(HttpValueForms, PaddedAndLeanValuesGetTheSameAnswer) {
    EXPECT_EQ(run(GetParam().padded, GetParam().paddedMacros), std::vector<Row>{GetParam().expected});
    EXPECT_EQ(run(GetParam().lean, GetParam().leanMacros), std::vector<Row>{GetParam().expected});
}

// Echo shows how typed values are read: "0" comes back as "false", "yes" and "t" as "true",
// "2024-03-05 14:30" gains its T and seconds, and a bare date becomes midnight. Numbers lose only
// their blanks, so "-1e-07" stays as written. The amount_score values are 20 bytes wide in fields
// of length 8; "2.5" stands at the far end, so a cut to 8 bytes would leave nothing but blanks.
// With LIMIT 5 its third output turns true, and with the unreadable "2,5" only the first output is
// lost.
INSTANTIATE_TEST_SUITE_P(
    Services, HttpValueForms,
    ::testing::Values(
        FormCase{"EchoTypedValues",
                 "echo",
                 echoInputs,
                 {"a", "b", padLeft("1.5", 32), padLeft("42", 32), padRight("true", 32),
                  padRight("2024-03-05T14:30:00", 32)},
                 {"a", "b", "1.5", "42", "true", "2024-03-05T14:30:00"},
                 {},
                 {},
                 {"a", "b", "1.5", "42", "true", "2024-03-05T14:30:00"}},
        FormCase{"EchoSignsExponentsAndOtherWords",
                 "echo",
                 echoInputs,
                 {"a", "b", padLeft("-1e-07", 32), padLeft("-7", 32), padRight("0", 32),
                  padRight("2024-03-05 14:30", 32)},
                 {"a", "b", "-1e-07", "-7", "0", "2024-03-05 14:30"},
                 {},
                 {},
                 {"a", "b", "-1e-07", "-7", "false", "2024-03-05T14:30:00"}},
        // Blanks on both sides, as a value cut from a fixed-width record.
        FormCase{"EchoBlanksOnBothSides",
                 "echo",
                 echoInputs,
                 {"a", "b", "  2.25  ", "  9  ", " yes ", " 2024-01-02T03:04:05.5 "},
                 {"a", "b", "2.25", "9", "yes", "2024-01-02T03:04:05.5"},
                 {},
                 {},
                 {"a", "b", "2.25", "9", "true", "2024-01-02T03:04:05.5"}},
        // Texts are not typed values: their blanks are theirs.
        FormCase{"EchoTextsKeepTheirBlanks",
                 "echo",
                 echoInputs,
                 {"  a  ", " b", padLeft("1", 8), padLeft("1", 8), padRight("t", 8), padRight("2024-03-05", 24)},
                 {"  a  ", " b", "1", "1", "t", "2024-03-05"},
                 {},
                 {},
                 {"  a  ", " b", "1", "1", "true", "2024-03-05T00:00:00"}},
        FormCase{"AmountScore",
                 "amount_score",
                 {{"AMOUNT", 3, 8}, {"COUNT", 2, 8}},
                 {padLeft("2.5", 20), padLeft("4", 20)},
                 {"2.5", "4"},
                 {},
                 {},
                 {"10", "16", "false"}},
        FormCase{"AmountScoreLimitMacro",
                 "amount_score",
                 {{"AMOUNT", 3, 8}, {"COUNT", 2, 8}},
                 {padLeft("2.5", 20), padLeft("4", 20)},
                 {"2.5", "4"},
                 {{"LIMIT", padLeft("5", 20)}},
                 {{"LIMIT", "5"}},
                 {"10", "16", "true"}},
        FormCase{"AmountScoreUnreadableStaysNoValue",
                 "amount_score",
                 {{"AMOUNT", 3, 8}, {"COUNT", 2, 8}},
                 {padLeft("2,5", 20), padLeft("4", 20)},
                 {"2,5", "4"},
                 {},
                 {},
                 {none, "16", "false"}},
        FormCase{"DateParse",
                 "date_parse",
                 {{"TEXT", 0, 40}},
                 {padRight("2024-03-05T14:30:00", 40)},
                 {"2024-03-05T14:30:00"},
                 {},
                 {},
                 {"2024-03-05T14:30:00", "true"}},
        FormCase{"DateParseOtherForm",
                 "date_parse",
                 {{"TEXT", 0, 40}},
                 {padLeft("5 March 2024 2:30 pm", 40)},
                 {"5 March 2024 2:30 pm"},
                 {},
                 {},
                 {"2024-03-05T14:30:00", "true"}}));

}  // namespace
