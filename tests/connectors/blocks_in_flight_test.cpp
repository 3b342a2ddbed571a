// Blocks sent in parts at once, each part on a connection of its own, through
// the real connectors against the scripted servers of the tests (HTTP and
// wireline alike): how a block is cut, the parts' ids, their results joined
// in row order, resends, 413 splits and time-outs per part, a failing part
// ending the block, the number of connections as a setting, and the values
// of numeric fields sent without their blanks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connectors/block_parts.h"
#include "connectors/connection_setting.h"
#include "connectors/host_options.h"
#include "connectors/service_connector.h"
#include "host/host.h"
#include "protocol/json_codec.h"
#include "tests/connectors/connector_driver.h"
#include "tests/support/scoped_environment.h"
#include "tests/connectors/scripted_http_server.h"
#include "tests/connectors/test_service.h"
#include "tests/connectors/wireline_peer.h"
#include "tests/support/deadline.h"
#include "tests/support/named_cases.h"

namespace {

using namespace std::chrono_literals;
using zxconnectors::RowRange;
using zxtest::ConnectorPointer;
using zxtest::PrintTo;
using zxtest::Row;
using zxtest::ScopedVariable;

// The inputs nearly all blocks here are sent with. They are also compared with what the server
// decoded, so a change to the pairs service shows on both sides.
const std::vector<zxprotocol::Field> pairInputs = zxtest::pairsService().inputs;

// ---- Cutting a block into parts ----

struct CutCase {
    const char* name;
    std::size_t rows;
    int connections;
    std::vector<RowRange> parts;
};

class BlockCutting : public ::testing::TestWithParam<CutCase> {};

// The minimum of 128 is given here rather than taken from the connectors' own constant, so the
// expected ranges do not depend on that setting.
TEST_P(BlockCutting, GivesContiguousRangesOfNearEqualSize) {
    const CutCase& row = GetParam();
    EXPECT_EQ(zxconnectors::partsOf(row.rows, row.connections, 128), row.parts);
}

// The number of parts is the rows over the minimum, rounded up, but no more than the connections:
// 129 rows make 2 parts and 300 make 3, even with 64 connections. A part may thus be smaller than
// the minimum, as 65 and 64 are. No rows still give one empty range, so the block goes out once.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockCutting,
    ::testing::Values(CutCase{"NoRowsGoWhole", 0, 4, {{0, 0}}},
                      CutCase{"OneConnectionSendsTheBlockWhole", 1000, 1, {{0, 1000}}},
                      CutCase{"UpToTheMinimumGoesWhole", 128, 4, {{0, 128}}},
                      CutCase{"OneRowPastTheMinimumMakesTwo", 129, 4, {{0, 65}, {65, 64}}},
                      CutCase{"EvenSizes", 1000, 4, {{0, 250}, {250, 250}, {500, 250}, {750, 250}}},
                      CutCase{"TheFirstOnesTakeTheRest", 1001, 3, {{0, 334}, {334, 334}, {668, 333}}},
                      CutCase{"FewRowsUseFewerConnections", 300, 64, {{0, 100}, {100, 100}, {200, 100}}},
                      CutCase{"NoConnectionsCountAsOne", 500, 0, {{0, 500}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The numbers are the first and the last row, both included: the range {750, 250} ends at row 999.
// Rows are counted within the whole block, and a range covering all of it adds nothing to the id.
TEST(SubBlockIds, NameTheRowsWithinTheBlock) {
    EXPECT_EQ(zxconnectors::partId("b-7", RowRange{0, 1000}, 1000), "b-7");
    EXPECT_EQ(zxconnectors::partId("b-7", RowRange{0, 250}, 1000), "b-7.0-249");
    EXPECT_EQ(zxconnectors::partId("b-7", RowRange{750, 250}, 1000), "b-7.750-999");
    EXPECT_EQ(zxconnectors::partId("b-7", RowRange{5, 1}, 1000), "b-7.5-5");
}

// ---- The setting ----

struct SettingCase {
    const char* name;
    std::optional<std::string> option;       // the option string's value
    const char* environment;                 // ZXSRV_CONNECTIONS, or null
    int connections;                         // 0: refused
    const char* reason;                      // what the refusal says, when refused
};

class ConnectionSettingReading : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ConnectionSettingReading, TakesTheOptionBeforeTheEnvironment) {
    const SettingCase& row = GetParam();
    // Starts at a value no setting can give, so a read that reports success without storing a
    // number is caught.
    int connections = -1;
    std::string reason;
    bool read = zxconnectors::readConnections(row.option, row.environment, connections, reason);
    // 0 marks a refusal in the table, as no valid setting is 0. Only then is the reason compared,
    // and as a whole, since users see this text.
    if (row.connections == 0) {
        EXPECT_FALSE(read);
        EXPECT_EQ(reason, row.reason);
        return;
    }
    ASSERT_TRUE(read) << reason;
    EXPECT_EQ(connections, row.connections);
}

// The default depends on the cores of the machine the tests run on, so the table cannot hold a
// fixed number. How cores map to connections is tested apart, with given counts.
const int machineDefault = zxconnectors::defaultConnections();

// An empty text counts as not given, so the search goes on to the next source. A text that is
// given decides alone: a good option hides a bad variable, and a bad option is refused even beside
// a good variable. Nothing is trimmed, so "4 " is refused, and the twenty-digit number, too big
// for 64 bits, must be refused rather than wrap round to something in range.
INSTANTIATE_TEST_SUITE_P(
    Values, ConnectionSettingReading,
    ::testing::Values(
        SettingCase{"NeitherGivesTheDefault", std::nullopt, nullptr, machineDefault, ""},
        SettingCase{"EmptyOnesGiveTheDefault", std::string(""), "", machineDefault, ""},
        SettingCase{"TheEnvironment", std::nullopt, "3", 3, ""},
        SettingCase{"TheOptionWins", std::string("2"), "5", 2, ""},
        SettingCase{"TheOptionWinsOverABadVariable", std::string("2"), "many", 2, ""},
        SettingCase{"AnEmptyOptionLeavesTheEnvironment", std::string(""), "5", 5, ""},
        SettingCase{"TheLargest", std::nullopt, "64", 64, ""},
        SettingCase{"LeadingZeros", std::nullopt, "0064", 64, ""},
        SettingCase{"Zero", std::nullopt, "0", 0,
                    "ZXSRV_CONNECTIONS is \"0\", which is not a whole number from 1 to 64"},
        SettingCase{"PastTheLargest", std::nullopt, "65", 0,
                    "ZXSRV_CONNECTIONS is \"65\", which is not a whole number from 1 to 64"},
        SettingCase{"FarPastTheLargest", std::nullopt, "99999999999999999999", 0,
                    "ZXSRV_CONNECTIONS is \"99999999999999999999\", which is not a whole number from 1 to 64"},
        SettingCase{"Negative", std::nullopt, "-1", 0,
                    "ZXSRV_CONNECTIONS is \"-1\", which is not a whole number from 1 to 64"},
        SettingCase{"Blank", std::nullopt, "4 ", 0,
                    "ZXSRV_CONNECTIONS is \"4 \", which is not a whole number from 1 to 64"},
        SettingCase{"ControlCharactersAreShownEscaped", std::nullopt, "4\n", 0,
                    "ZXSRV_CONNECTIONS is \"4\\n\", which is not a whole number from 1 to 64"},
        SettingCase{"ABadOptionWinsOverAGoodVariable", std::string("x2"), "2", 0,
                    "the option connections is \"x2\", which is not a whole number from 1 to 64"}),
    [](const auto& info) { return std::string(info.param.name); });

// 0 is what the standard library reports when it cannot tell the number of cores; the result must
// still be one connection, not none.
TEST(DefaultConnections, AreTheCoresAtMostFour) {
    struct Case {
        unsigned cores;
        int connections;
    };
    for (Case row : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{5, 4}, Case{128, 4}}) {
        EXPECT_EQ(zxconnectors::defaultConnections(row.cores), row.connections) << row.cores << " cores";
    }
}

struct OptionCase {
    const char* name;
    const char* text;
    // No value means that the key is not there; an empty text means that it is there with nothing
    // after the equals sign. The setting treats both as not given, but the reader keeps them
    // apart.
    std::optional<std::string> value;
};

class OptionStringReading : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionStringReading, FindsTheKeyWhole) {
    EXPECT_EQ(zxconnectors::optionValueIn(GetParam().text, "connections"), GetParam().value);
}

// The key must stand as a word of its own. In "(maxconnections=3 connections=5)" the first match
// is only the end of a longer key, so the search has to go on from there and find 5. The key is
// matched in any case, while the value keeps its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, OptionStringReading,
    ::testing::Values(OptionCase{"AmongOthers", "(zxsrvprotocol=wireline connections=4)", std::string("4")},
                      OptionCase{"First", "(connections=4 zxsrvprotocol=wireline)", std::string("4")},
                      OptionCase{"InAnyCase", "(CONNECTIONS=3)", std::string("3")},
                      OptionCase{"BlanksAroundTheEquals", "(connections = 3)", std::string("3")},
                      OptionCase{"WithoutParentheses", "connections=2", std::string("2")},
                      OptionCase{"WithoutAValue", "(connections=)", std::string("")},
                      OptionCase{"TheValueAsWritten", "(connections=Many)", std::string("Many")},
                      OptionCase{"NotTheEndOfALongerKey", "(maxconnections=3)", std::nullopt},
                      OptionCase{"ALongerKeyBeforeTheKey", "(maxconnections=3 connections=5)", std::string("5")},
                      OptionCase{"NotWithoutAnEquals", "(connections 5)", std::nullopt},
                      OptionCase{"Absent", "(zxsrvprotocol=wireline)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Through the connectors ----

enum class Wire { http, wireline };

// What a test does with its server, the same for both wire forms.
class PairsServer {
public:
    // The fixture owns its server through a pointer to this base, so deleting it has to reach the
    // derived class.
    virtual ~PairsServer() = default;
    virtual std::string url() const = 0;
    // Holds back the answers to run requests until that many are under way together. A number
    // above the count of parts means that none is ever answered.
    virtual void holdRunsUntil(std::size_t together) = 0;
    virtual std::size_t mostRunsAtOnce() const = 0;
    // The block ids of the run requests, in the order they came.
    virtual std::vector<std::string> blockIds() const = 0;
    // The run requests as the server read them.
    virtual std::vector<zxprotocol::RunRequest> runs() const = 0;
    // The next run request is refused with the status.
    virtual void refuseNextRun(int status) = 0;
    // The next run request is never answered.
    virtual void ignoreNextRun() = 0;
    // Connections made to the server (wireline) or client ports seen (HTTP).
    virtual std::set<int> connectionsSeen() const = 0;
    // Ends the server while requests may still be open, for the test in which it goes away in the
    // middle of a block.
    virtual void stop() = 0;
};

class HttpPairsServer final : public PairsServer {
public:
    std::string url() const override { return server_.url(); }
    void holdRunsUntil(std::size_t together) override { server_.holdRunsUntil(together); }
    std::size_t mostRunsAtOnce() const override { return server_.mostRunsAtOnce(); }
    std::vector<std::string> blockIds() const override {
        std::vector<std::string> ids;
        for (const zxtest::SeenRequest& request : server_.runRequests()) ids.push_back(request.header("Block-Id"));
        return ids;
    }
    // A body that does not decode is reported but still adds an entry, so that entry i here and
    // entry i of blockIds stay the same request.
    std::vector<zxprotocol::RunRequest> runs() const override {
        std::vector<zxprotocol::RunRequest> runs;
        for (const zxtest::SeenRequest& request : server_.runRequests()) {
            zxprotocol::RunRequest run;
            std::string reason;
            EXPECT_TRUE(zxprotocol::decodeJson(request.body, run, reason)) << reason;
            runs.push_back(run);
        }
        return runs;
    }
    void refuseNextRun(int status) override {
        // Refusals add up: two calls refuse the next two run requests, in the order of the calls.
        // Which part of a block gets which one depends on what arrives first, so tests with
        // several parts must not assume it.
        server_.queueRunReplies({zxtest::CannedReply(status, zxtest::errorBody("Scripted refusal", "as asked"))});
    }
    void ignoreNextRun() override { server_.queueRunReplies({zxtest::CannedReply::none()}); }
    // A connection kept alive keeps its client port, so requests with the same port came over the
    // same connection. Only run requests are looked at.
    std::set<int> connectionsSeen() const override {
        std::set<int> ports;
        for (const zxtest::SeenRequest& request : server_.runRequests()) ports.insert(request.remotePort);
        return ports;
    }
    void stop() override { server_.stop(); }
    // The paths of every request but the runs, in the order they came.
    std::vector<std::string> otherPaths() const {
        std::vector<std::string> paths;
        for (const zxtest::SeenRequest& request : server_.requests()) {
            // Runs are the requests made with POST; what is left are the version and the
            // description, which a test can then list exactly.
            if (request.method != "POST") paths.push_back(request.path);
        }
        return paths;
    }

private:
    zxtest::ScriptedHttpServer server_;
};

class WirelinePairsServer final : public PairsServer {
public:
    std::string url() const override { return peer_.url(); }
    void holdRunsUntil(std::size_t together) override { peer_.holdRunsUntil(together); }
    std::size_t mostRunsAtOnce() const override { return peer_.mostRunsAtOnce(); }
    std::vector<std::string> blockIds() const override { return peer_.blockIds(); }
    std::vector<zxprotocol::RunRequest> runs() const override { return peer_.runs(); }
    void refuseNextRun(int status) override { peer_.queueRunAnswers({RunAnswerOf(zxtest::RunAnswer::error, status)}); }
    void ignoreNextRun() override { peer_.queueRunAnswers({RunAnswerOf(zxtest::RunAnswer::silence, 0)}); }
    // Gives the numbers 0 to n - 1 for n connections. The set changes as soon as one more
    // connection is made, which is all the tests need to see that none was added.
    std::set<int> connectionsSeen() const override {
        std::set<int> connections;
        for (int index = 0; index < peer_.connections(); ++index) connections.insert(index);
        return connections;
    }
    void stop() override { peer_.stop(); }

private:
    // The status matters for the error kind only; for silence 0 is passed.
    static zxtest::RunAnswer RunAnswerOf(zxtest::RunAnswer::Kind kind, int32_t status) {
        zxtest::RunAnswer answer;
        answer.kind = kind;
        answer.status = status;
        return answer;
    }
    zxtest::WirelinePeer peer_;
};

void PrintTo(Wire wire, std::ostream* out) { *out << (wire == Wire::http ? "Http" : "Wireline"); }

// Rows whose every value is its own: ("name <row>", "<row>").
class DistinctRows {
public:
    // Builds the texts first and the rows second. Row n uses the texts at 2n and 2n + 1, so row 3
    // gets "name 3" and "3".
    explicit DistinctRows(int count) {
        texts_.reserve(2 * static_cast<std::size_t>(count));
        for (int row = 0; row < count; ++row) {
            texts_.push_back("name " + std::to_string(row));
            texts_.push_back(std::to_string(row));
        }
        // Runs only once the texts are complete: c_str() pointers taken while the vector still
        // grew could be left pointing at strings that have moved.
        for (int row = 0; row < count; ++row) {
            rows_.push_back(Row{texts_[2 * row].c_str(), texts_[2 * row + 1].c_str()});
        }
    }
    // The reference is good only while this object lives, so callers keep it in a variable until
    // the block is sent.
    const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<std::string> texts_;
    std::vector<Row> rows_;
};

// Whether the connector's results are the pairs service's answer to the rows, row by row.
::testing::AssertionResult answeredInRowOrder(Connector* connector, int count) {
    // The count is compared first, so that the loop asks only for rows that exist. The loop then
    // stops at the first wrong row and names it, rather than giving a thousand messages.
    int32_t rows = connector->runGetRowCount(connector);
    if (rows != count) return ::testing::AssertionFailure() << rows << " result rows for " << count << " rows sent";
    for (int row = 0; row < count; ++row) {
        std::string x = zxtest::shown(connector->runGetValue(connector, 0, row));
        std::string y = zxtest::shown(connector->runGetValue(connector, 1, row));
        if (x != "name " + std::to_string(row) || y != std::to_string(row)) {
            return ::testing::AssertionFailure() << "result row " << row << " is (" << x << ", " << y << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The ids of a block of rows cut into the ranges.
std::multiset<std::string> idsOf(const std::string& blockId, const std::vector<RowRange>& ranges, std::size_t rows) {
    // A multiset, because a part that is sent again has the same id as before: comparing with a
    // plain set would hide resends.
    std::multiset<std::string> ids;
    for (RowRange range : ranges) ids.insert(zxconnectors::partId(blockId, range, rows));
    return ids;
}

// The block id in a part's id.
std::string blockIdOf(const std::string& id) { return id.substr(0, id.find('.')); }

// Runs each test once per wire form, with the same expectations for both. The server is chosen in
// SetUp; the connector is left to the test, which first sets the number of connections it wants.
class BlocksInFlight : public ::testing::TestWithParam<Wire> {
protected:
    void SetUp() override {
        if (GetParam() == Wire::http) {
            server = std::make_unique<HttpPairsServer>();
        } else {
            server = std::make_unique<WirelinePairsServer>();
        }
    }
    // Drops the connector while the server still stands, so that closing its connections does not
    // run into a server already gone.
    void TearDown() override { connector.reset(); }

    Connector* c() { return connector.get(); }

    // A connector of the test's wire form; context: the host's GCB, or null.
    void makeConnector(void* context = nullptr, std::chrono::milliseconds backOff = 20ms) {
        // The first back-off is 20 ms unless a test asks for more, which keeps tests with resends
        // quick although they wait in real time.
        zxconnectors::DeliveryPolicy policy;
        policy.firstBackOff = backOff;
        // The longest back-off caps the first one too, so it is raised with it. Otherwise a first
        // back-off of 100 s could be cut down to the policy's limit.
        policy.longestBackOff = std::max(backOff, policy.longestBackOff);
        auto kind =
            GetParam() == Wire::http ? zxconnectors::ConnectorKind::plain : zxconnectors::ConnectorKind::wireline;
        connector.reset(zxconnectors::createConnector(zxconnectors::transportMakerFor(kind, ""), context, policy));
        // An ASSERT in a helper leaves only the helper, not the test that called it; the same goes
        // for those in openRun.
        ASSERT_NE(connector, nullptr);
    }

    // The run connection as the module opens it, the service described first.
    void openRun(int timeout = 30) {
        // The order is the module's: open for information, read the description, close, then open
        // for running. The two sides have a time-out each, so it is set twice, the second time
        // after runOpen.
        ASSERT_EQ(c()->infoOpen(c(), server->url().c_str(), 0), 0) << zxtest::infoErrorOf(c()).detail;
        c()->infoSetTimeout(c(), timeout);
        int32_t inputs = 0, outputs = 0;
        ASSERT_EQ(c()->infoGetColumnCounts(c(), "pairs", &inputs, &outputs), 0) << zxtest::infoErrorOf(c()).detail;
        c()->infoClose(c());
        ASSERT_EQ(c()->runOpen(c(), server->url().c_str(), 0, "pairs", 2), 0) << zxtest::runErrorOf(c()).detail;
        c()->runSetTimeout(c(), timeout);
    }

    // Sends a block of distinct rows with the connections given.
    int32_t sendDistinctRows(int count) {
        // The rows live in this function until sendBlock has returned, which is when the block has
        // been answered or has failed. The status is handed back for the test to judge.
        DistinctRows rows(count);
        return zxtest::sendBlock(c(), pairInputs, rows.rows());
    }

    // Parts go out together and may arrive in any order, so their ids are compared without regard
    // to it.
    std::multiset<std::string> idsSeen() const {
        std::vector<std::string> ids = server->blockIds();
        return std::multiset<std::string>(ids.begin(), ids.end());
    }

    std::unique_ptr<PairsServer> server;
    ConnectorPointer connector;  // after the server: it goes first
};

TEST_P(BlocksInFlight, BlockGoesAtOnceOnConnectionsOfTheirOwnAndJoinsInRowOrder) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    makeConnector();
    openRun();
    // No part is answered before all four are under way: parts sent one after
    // another would never get there.
    server->holdRunsUntil(4);

    ASSERT_EQ(sendDistinctRows(1000), 0) << zxtest::runErrorOf(c()).detail;

    EXPECT_TRUE(answeredInRowOrder(c(), 1000));
    EXPECT_EQ(server->mostRunsAtOnce(), 4u);
    std::vector<std::string> ids = server->blockIds();
    ASSERT_EQ(ids.size(), 4u);
    // Whichever part came first will do, as all parts of a block begin with its id.
    const std::string blockId = blockIdOf(ids[0]);
    EXPECT_EQ(idsSeen(), idsOf(blockId, {{0, 250}, {250, 250}, {500, 250}, {750, 250}}, 1000));
    // Each part holds its own rows, read in place from the block.
    std::vector<zxprotocol::RunRequest> runs = server->runs();
    ASSERT_EQ(runs.size(), ids.size());
    for (std::size_t run = 0; run < ids.size(); ++run) {
        const zxprotocol::RunRequest& request = runs[run];
        // The number after the dot is the part's first row; the conversion stops at the dash. For
        // an id ending in .250-499 it gives 250, so the request must begin with "name 250" and its
        // last row must hold "499".
        std::size_t first = std::stoul(ids[run].substr(ids[run].find('.') + 1));
        ASSERT_EQ(request.rows.rows(), 250u) << ids[run];
        EXPECT_EQ(request.rows.view(0, 0), "name " + std::to_string(first)) << ids[run];
        EXPECT_EQ(request.rows.view(249, 1), std::to_string(first + 249)) << ids[run];
        EXPECT_EQ(request.inputs, pairInputs);
    }
    std::set<int> firstConnections = server->connectionsSeen();
    EXPECT_EQ(firstConnections.size(), 4u) << "a connection per part";

    // The next block goes on the same connections, kept alive.
    ASSERT_EQ(sendDistinctRows(1000), 0) << zxtest::runErrorOf(c()).detail;
    EXPECT_TRUE(answeredInRowOrder(c(), 1000));
    // The set is the same as after the first block: had a connection been opened anew, another
    // port or number would be in it.
    EXPECT_EQ(server->connectionsSeen(), firstConnections);
    std::vector<std::string> later = server->blockIds();
    // The server keeps the ids of both blocks, four each. The first block was finished before the
    // second began, so the last entry belongs to the second.
    ASSERT_EQ(later.size(), 8u);
    EXPECT_NE(blockIdOf(later[7]), blockId) << "every block has an id of its own";
}

// connections is a text because it goes into the environment variable just as a user would write
// it.
struct SplitCase {
    const char* name;
    const char* connections;
    int rows;
    std::vector<RowRange> parts;
};

class SplitCounts : public BlocksInFlight {
protected:
    // The cases are walked in a loop inside one test, since the test's parameter is already taken
    // by the wire form.
    static const std::vector<SplitCase>& cases() {
        static const std::vector<SplitCase> table{
            {"OneConnectionSendsTheBlockWholeUnderItsId", "1", 1000, {{0, 1000}}},
            {"TwoConnections", "2", 1000, {{0, 500}, {500, 500}}},
            {"ThreeConnections", "3", 1000, {{0, 334}, {334, 333}, {667, 333}}},
            {"FewRowsTakeFewerConnections", "8", 600, {{0, 200}, {200, 200}, {400, 200}}},
            {"ABlockOfTheMinimumGoesWhole", "4", static_cast<int>(zxconnectors::partMinimumRows),
             {{0, zxconnectors::partMinimumRows}}},
        };
        return table;
    }
};

TEST_P(SplitCounts, FollowTheSetting) {
    for (const SplitCase& row : cases()) {
        SCOPED_TRACE(row.name);
        // Each case gets a new server, so that the ids seen are those of its own block alone. The
        // first branch names the base pointer type because the two derived pointers have no common
        // type for the conditional.
        server = GetParam() == Wire::http ? std::unique_ptr<PairsServer>(std::make_unique<HttpPairsServer>())
                                          : std::make_unique<WirelinePairsServer>();
        ScopedVariable connections("ZXSRV_CONNECTIONS", row.connections);
        makeConnector();
        openRun();

        ASSERT_EQ(sendDistinctRows(row.rows), 0) << zxtest::runErrorOf(c()).detail;

        EXPECT_TRUE(answeredInRowOrder(c(), row.rows));
        std::vector<std::string> ids = server->blockIds();
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(idsSeen(), idsOf(blockIdOf(ids[0]), row.parts, static_cast<std::size_t>(row.rows)));
        if (row.parts.size() == 1) {
            // With one part the id must be the bare block id; a range covering the whole block
            // would be noise for whoever follows the block by its id.
            EXPECT_EQ(ids[0].find('.'), std::string::npos) << "a block sent whole keeps its id: " << ids[0];
        }
        // The next round replaces the server, so the connector has to go before that.
        connector.reset();
    }
}

TEST_P(BlocksInFlight, TransientFailureIsSentAgainAloneUnderItsId) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    makeConnector();
    openRun();
    // The refusal falls on whichever part arrives first, so the test looks for exactly one id seen
    // twice without saying which.
    server->refuseNextRun(503);

    ASSERT_EQ(sendDistinctRows(1000), 0) << zxtest::runErrorOf(c()).detail;

    EXPECT_TRUE(answeredInRowOrder(c(), 1000));
    std::multiset<std::string> ids = idsSeen();
    std::multiset<std::string> parts =
        idsOf(blockIdOf(*ids.begin()), {{0, 250}, {250, 250}, {500, 250}, {750, 250}}, 1000);
    // Four parts and one resend. If the whole block were sent again there would be eight.
    ASSERT_EQ(ids.size(), 5u);
    std::vector<std::string> resent;
    for (const std::string& id : parts) {
        EXPECT_GE(ids.count(id), 1u) << id;
        if (ids.count(id) == 2) resent.push_back(id);
    }
    EXPECT_EQ(resent.size(), 1u) << "only the refused part is sent again";
}

// The resends of the last execution, by cause (platform/connector.h).
using Causes = std::array<int32_t, retryCauseCount>;
Causes retriesOf(Connector* connector) {
    Causes counts;
    // Filled with -1 so that a cause the connector leaves unwritten does not pass for a count of
    // zero.
    counts.fill(-1);
    EXPECT_EQ(connector->runGetRetries(connector, counts.data(), static_cast<int64_t>(counts.size())), 0);
    return counts;
}

TEST_P(BlocksInFlight, TheResendsOfEveryPartAreTheExecutions) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    makeConnector();
    openRun();
    EXPECT_EQ(retriesOf(c()), (Causes{0, 0, 0, 0, 0})) << "before any execution";
    // The two refusals may fall on two parts, or on one part and its own resend. The sums are the
    // same either way: one resend for 503 and one for 429, added up over the parts.
    server->refuseNextRun(503);
    server->refuseNextRun(429);

    ASSERT_EQ(sendDistinctRows(1000), 0) << zxtest::runErrorOf(c()).detail;
    EXPECT_EQ(retriesOf(c()), (Causes{1, 1, 0, 0, 0}));

    // Nothing is refused this time, so counts carried over from the first execution would show as
    // ones.
    ASSERT_EQ(sendDistinctRows(1000), 0) << zxtest::runErrorOf(c()).detail;
    EXPECT_EQ(retriesOf(c()), (Causes{0, 0, 0, 0, 0})) << "each execution counts its own";
}

// A host asks for the resends right after the execution, before the module
// asks why it failed.
TEST_P(BlocksInFlight, AFailedExecutionCountsItsResendsAndKeepsItsError) {
    // No number of connections is set, because a single row goes whole whatever the setting is.
    makeConnector();
    openRun();
    // The row's first request gets the 503 and is sent again; the resend gets the 400, which ends
    // the execution. That makes one resend, counted although the execution failed.
    server->refuseNextRun(503);
    server->refuseNextRun(400);

    EXPECT_EQ(sendDistinctRows(1), 400);
    EXPECT_EQ(retriesOf(c()), (Causes{1, 0, 0, 0, 0}));
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "Scripted refusal");
}

TEST_P(BlocksInFlight, TooLargeRefusalSplitsWithinItsRows) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    makeConnector();
    openRun();
    // The refused part of 250 rows is sent again as two of 125. Their ids count rows within the
    // whole block: part .250-499 becomes .250-374 and .375-499.
    server->refuseNextRun(413);

    ASSERT_EQ(sendDistinctRows(1000), 0) << zxtest::runErrorOf(c()).detail;

    EXPECT_TRUE(answeredInRowOrder(c(), 1000));
    std::multiset<std::string> ids = idsSeen();
    const std::string blockId = blockIdOf(*ids.begin());
    ASSERT_EQ(ids.size(), 6u) << "four parts, and the halves of the refused one";
    int split = 0;
    for (std::size_t first : {0u, 250u, 500u, 750u}) {
        std::multiset<std::string> halves = idsOf(blockId, {{first, 125}, {first + 125, 125}}, 1000);
        EXPECT_EQ(ids.count(zxconnectors::partId(blockId, RowRange{first, 250}, 1000)), 1u) << first;
        // std::includes needs both ranges sorted, which multisets are.
        bool halvesSent = std::includes(ids.begin(), ids.end(), halves.begin(), halves.end());
        // Counts the parts for which both halves were sent. It must come to one, while the check
        // before it shows that each of the four parts was sent once as a whole.
        split += halvesSent ? 1 : 0;
    }
    EXPECT_EQ(split, 1) << "the refused part alone is split";
}

TEST_P(BlocksInFlight, RequestThatNeverAnswersFailsTheBlockByTheTimeOut) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    makeConnector();
    // Room for the other parts to be sent and answered on a busy machine;
    // the part that gets no answer still ends by it.
    openRun(5);
    server->ignoreNextRun();
    auto start = std::chrono::steady_clock::now();

    // A time-out is not sent again, so the block ends about 5 s after it began and the server sees
    // only the four requests.
    EXPECT_EQ(sendDistinctRows(1000), connectorTimedOut);

    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the call hangs";
    // Three parts were answered, but their rows are not offered: a block gives all its results or
    // none.
    EXPECT_EQ(c()->runGetRowCount(c()), 0);
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "The server did not answer within the time-out");
    EXPECT_EQ(server->blockIds().size(), 4u) << "the other parts were sent and answered";
}

TEST_P(BlocksInFlight, ServerGoingAwayMidBlockEndsTheExecution) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    makeConnector();
    // A time-out far beyond what the call takes: a connector that waited for
    // it would take at least that long.
    openRun(120);
    server->holdRunsUntil(5);  // more than there are parts: none is answered
    // Sending blocks this thread until the execution ends, so the server has to be stopped from
    // another one. It waits until all four parts have arrived, so that each of them is open when
    // the server goes.
    std::thread goAway([&] {
        zxtest::waitUntil([&] { return server->blockIds().size() == 4; }, 30s);
        server->stop();
    });
    auto start = std::chrono::steady_clock::now();

    int32_t status = sendDistinctRows(1000);
    // Joined before anything is checked: the thread uses this test's variables, and destroying a
    // thread that was not joined ends the whole program.
    goAway.join();

    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the call hangs";
    EXPECT_EQ(status, connectorUnreachable) << zxtest::runErrorOf(c()).detail;
    EXPECT_EQ(c()->runGetRowCount(c()), 0);
}

TEST_P(BlocksInFlight, FailureEndsTheOthersWithoutWaitingForThem) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    makeConnector();
    // A time-out far beyond what the call takes: a connector that waited for
    // the parts that get no answer would take at least that long.
    openRun(120);
    server->refuseNextRun(400);
    // Starts at 1 because the refusal already accounts for one of the four parts; the other three
    // get silence.
    for (int part = 1; part < 4; ++part) server->ignoreNextRun();
    auto start = std::chrono::steady_clock::now();

    // The block must end with the status of the part that was refused, not with whatever the three
    // parts still open end with when they are broken off.
    EXPECT_EQ(sendDistinctRows(1000), 400);

    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "the parts without an answer were waited for";
    EXPECT_EQ(zxtest::runErrorOf(c()).message, "Scripted refusal");
    EXPECT_EQ(c()->runGetRowCount(c()), 0);
}

TEST_P(BlocksInFlight, FailureEndsAnotherWaitBeforeItsResend) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    // A back-off of 50 s at the least (100 s, less its jitter) before a resend, within the time-out: a
    // connector that let it run would take at least that long.
    makeConnector(nullptr, 100s);
    // The time-out has to be longer than the longest possible wait of 100 s. With a shorter one
    // the delivery would give up at the 503 without waiting, and there would be no wait to break
    // off.
    openRun(300);
    // The part that gets the 503 starts a wait of at least 50 s, so the 400 reaches another part,
    // not its resend.
    server->refuseNextRun(503);
    server->refuseNextRun(400);
    auto start = std::chrono::steady_clock::now();

    EXPECT_EQ(sendDistinctRows(1000), 400);

    // The limit lies below the shortest possible back-off of 50 s, so staying under it proves that
    // the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s) << "the back-off was waited out";
    EXPECT_EQ(c()->runGetRowCount(c()), 0);
    std::multiset<std::string> ids = idsSeen();
    // Each id may appear once only. How many parts went out is left open, since the failure may
    // come before all of them were sent.
    for (const std::string& id : ids) EXPECT_EQ(ids.count(id), 1u) << id << ": the part waiting was sent again";
}

// The values of numeric, boolean and datetime fields arrive without their
// blanks; text values arrive as the module gave them.
TEST_P(BlocksInFlight, NumericValuesTravelWithoutBlanksAndTextsAsTheyAre) {
    struct Value {
        const char* field;
        int32_t type;
        const char* given;
        const char* arrives;
    };
    // Blanks inside and around a text stay, and so do the tabs. A number field holding nothing but
    // blanks arrives as an empty text.
    const std::vector<Value> values{
        {"A", zxprotocol::typeString, "  two  words  ", "  two  words  "},
        {"B", zxprotocol::typeInteger, "                              42", "42"},
        {"R", zxprotocol::typeReal, "  -1.5e-07    ", "-1.5e-07"},
        {"L", zxprotocol::typeBoolean, "true                            ", "true"},
        {"D", zxprotocol::typeDateTime, " 2024-01-02T03:04:05 ", "2024-01-02T03:04:05"},
        {"O", zxprotocol::typeOtherText, " other ", " other "},
        {"N", zxprotocol::typeInteger, "                ", ""},
        {"T", zxprotocol::typeString, "\t7\t", "\t7\t"},
    };
    ScopedVariable connections("ZXSRV_CONNECTIONS", "1");
    makeConnector();
    openRun();
    std::vector<zxprotocol::Field> inputs;
    Row row;
    for (const Value& value : values) {
        inputs.push_back(zxprotocol::Field{value.field, value.type, 32});
        row.push_back(value.given);
    }

    ASSERT_EQ(zxtest::sendBlock(c(), inputs, {row}), 0) << zxtest::runErrorOf(c()).detail;

    std::vector<zxprotocol::RunRequest> runs = server->runs();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].rows.columns(), values.size());
    for (std::size_t column = 0; column < values.size(); ++column) {
        // The fallback text differs from all expected values, so a value that is absent cannot
        // pass for the empty one expected of N.
        EXPECT_EQ(runs[0].rows.value(0, column).value_or("(no value)"), values[column].arrives) << values[column].field;
    }
}

// Over a link where every request waits for a round trip, a call's own
// exchanges weigh as much as its blocks: the run connection opened right
// after the information connection, and the further connections of a block
// in parts, make no request of their own.
TEST(HttpBlocksInFlight, FurtherConnectionsAndTheRunOpenSendNothingButTheRuns) {
    // The calls follow the module's order by hand, with the default policy, so that each request
    // the server sees can be accounted for.
    ScopedVariable connections("ZXSRV_CONNECTIONS", "4");
    HttpPairsServer server;
    ConnectorPointer connector(zxconnectors::createConnector(
        zxconnectors::transportMakerFor(zxconnectors::ConnectorKind::plain, ""), nullptr, {}));
    Connector* c = connector.get();
    ASSERT_EQ(c->infoOpen(c, server.url().c_str(), 0), 0) << zxtest::infoErrorOf(c).detail;
    int32_t major = 0, minor = 0;
    // Null is passed for the parts of the version that are not wanted. The numbers come from what
    // the open already read, so this call sends nothing, as the list of paths at the end confirms.
    ASSERT_EQ(c->infoGetServerVersion(c, nullptr, nullptr, &major, &minor, nullptr), 0);
    EXPECT_GT(major, 0) << "the version the open's check read";
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(c->infoGetColumnCounts(c, "pairs", &inputs, &outputs), 0) << zxtest::infoErrorOf(c).detail;
    c->infoClose(c);
    ASSERT_EQ(c->runOpen(c, server.url().c_str(), 0, "pairs", 2), 0) << zxtest::runErrorOf(c).detail;
    DistinctRows rows(1000);
    ASSERT_EQ(zxtest::sendBlock(c, pairInputs, rows.rows()), 0) << zxtest::runErrorOf(c).detail;
    ASSERT_TRUE(answeredInRowOrder(c, 1000));
    EXPECT_EQ(server.blockIds().size(), 4u) << "the block went in four parts";
    EXPECT_EQ(server.connectionsSeen().size(), 4u);
    // One version request from the open and one description. A further connection, or runOpen,
    // that asked for the version itself would add to this list.
    EXPECT_EQ(server.otherPaths(), (std::vector<std::string>{"/v1/version", "/v1/services/pairs"}));
}

// With credentials the version is asked for again, so that the login is
// proved before any block is sent.
TEST(HttpBlocksInFlight, VersionIsAskedForAgainWithCredentials) {
    ScopedVariable connections("ZXSRV_CONNECTIONS", "1");
    HttpPairsServer server;
    ConnectorPointer connector(zxconnectors::createConnector(
        zxconnectors::transportMakerFor(zxconnectors::ConnectorKind::plain, ""), nullptr, {}));
    Connector* c = connector.get();
    ASSERT_EQ(c->infoOpen(c, server.url().c_str(), 0), 0) << zxtest::infoErrorOf(c).detail;
    // Set after the open, whose version request therefore went without them. The answer kept from
    // that one says nothing about the login, so the next call has to ask the server again: two
    // version requests in all.
    c->infoSetCredentials(c, "analyst", "secret");
    int32_t major = 0, minor = 0;
    ASSERT_EQ(c->infoGetServerVersion(c, nullptr, nullptr, &major, &minor, nullptr), 0);
    EXPECT_EQ(server.otherPaths(), (std::vector<std::string>{"/v1/version", "/v1/version"}));
}

// gtest starts parameterized suites by their own name, so SplitCounts needs a line of its own
// although it derives from BlocksInFlight.
INSTANTIATE_TEST_SUITE_P(Wires, BlocksInFlight, ::testing::Values(Wire::http, Wire::wireline));
INSTANTIATE_TEST_SUITE_P(Wires, SplitCounts, ::testing::Values(Wire::http, Wire::wireline));

// ---- A setting that does not read ----

struct BadSettingCase {
    const char* name;
    const char* environment;  // ZXSRV_CONNECTIONS, or null
    const char* options;      // the host's ZXOPTIONS, or null
    const char* detail;
};

class BadConnectionSetting : public ::testing::TestWithParam<BadSettingCase> {};

// Every operation that can fail fails with status 25, naming the setting.
TEST_P(BadConnectionSetting, RefusesEveryOperation) {
    const BadSettingCase& row = GetParam();
    zxhost::Host host;
    // Set before the connector is made, since the host's control block is handed over at that
    // point.
    if (row.options != nullptr) host.options().set("ZXOPTIONS", row.options);
    ScopedVariable environment("ZXSRV_CONNECTIONS",
                               row.environment != nullptr ? std::optional<std::string>(row.environment) : std::nullopt);
    zxtest::ScriptedHttpServer server;
    ConnectorPointer connector(zxconnectors::createConnector(
        zxconnectors::transportMakerFor(zxconnectors::ConnectorKind::plain, ""), host.gcb()));
    // A setting that cannot be read does not keep the connector from being made. The caller learns
    // of it from the status of the operations and from the error text.
    ASSERT_NE(connector, nullptr);
    Connector* c = connector.get();
    // Kept in a variable because the calls below pass its c_str(), which must stay valid while
    // they run.
    const std::string url = server.url();
    // Places for results nobody looks at; the calls may share them, as each is expected to fail.
    const char* name = nullptr;
    int32_t type = 0, length = 0, count = 0;

    struct Operation {
        const char* name;
        std::function<int32_t()> call;
        // Tells which of the two error calls to ask, as the information side and the run side keep
        // their errors apart.
        bool information;
    };
    // None of these calls has the open it would normally need behind it, so the status alone would
    // not tell the causes apart. Comparing the message and detail shows that the setting is what
    // they report.
    const std::vector<Operation> operations{
        {"infoOpen", [&] { return c->infoOpen(c, url.c_str(), 0); }, true},
        {"infoPrepare", [&] { return c->infoPrepare(c); }, true},
        {"infoGetServerVersion",
         [&] { return c->infoGetServerVersion(c, nullptr, nullptr, &count, &count, nullptr); }, true},
        {"infoGetColumnCounts", [&] { return c->infoGetColumnCounts(c, "pairs", &count, &count); }, true},
        {"infoGetInputColumn", [&] { return c->infoGetInputColumn(c, 0, &name, &type, &length); }, true},
        {"runOpen", [&] { return c->runOpen(c, url.c_str(), 0, "pairs", 2); }, false},
        {"runPrepare", [&] { return c->runPrepare(c); }, false},
        {"runDefineInput", [&] { return c->runDefineInput(c, 0, "A", 0, 20); }, false},
        {"runNewRow", [&] { return c->runNewRow(c); }, false},
        {"runSetValue", [&] { return c->runSetValue(c, 0, "x"); }, false},
        {"runExecute", [&] { return c->runExecute(c); }, false},
    };
    for (const Operation& operation : operations) {
        EXPECT_EQ(operation.call(), connectorOutOfOrder) << operation.name;
        zxtest::ErrorSeen error = operation.information ? zxtest::infoErrorOf(c) : zxtest::runErrorOf(c);
        EXPECT_EQ(error.message, "The number of connections cannot be read") << operation.name;
        EXPECT_EQ(error.detail, row.detail) << operation.name;
    }
    // The setting is refused before any connection is used, so not even the version is asked for.
    EXPECT_TRUE(server.requests().empty()) << "nothing is sent";
}

// The second case has an option string without the key, which leaves the bad variable in charge.
// In the third the variable is good, but the option comes first and is refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadConnectionSetting,
    ::testing::Values(
        BadSettingCase{"ZeroInTheEnvironment", "0", nullptr,
                       "ZXSRV_CONNECTIONS is \"0\", which is not a whole number from 1 to 64"},
        BadSettingCase{"WordsInTheEnvironment", "many", "(transcode=warn)",
                       "ZXSRV_CONNECTIONS is \"many\", which is not a whole number from 1 to 64"},
        BadSettingCase{"PastTheLargestInTheOptionString", "2", "(connections=65)",
                       "the option connections is \"65\", which is not a whole number from 1 to 64"},
        BadSettingCase{"AFractionInTheOptionString", nullptr, "(zxsrvprotocol=http connections=2.5)",
                       "the option connections is \"2.5\", which is not a whole number from 1 to 64"}),
    [](const auto& info) { return std::string(info.param.name); });

// The option string reaches the connector through the host it is given.
TEST(ConnectionSettingThroughTheHost, OptionStringWinsOverTheEnvironment) {
    zxhost::Host host;
    // The two sources disagree on purpose. 600 rows over two connections make parts of 300 rows
    // each; if the variable's 4 were used there would be more and smaller parts.
    host.options().set("ZXOPTIONS", "(zxsrvprotocol=http connections=2)");
    ScopedVariable environment("ZXSRV_CONNECTIONS", "4");
    zxtest::ScriptedHttpServer server;
    ConnectorPointer connector(zxconnectors::createConnector(
        zxconnectors::transportMakerFor(zxconnectors::ConnectorKind::plain, ""), host.gcb()));
    ASSERT_NE(connector, nullptr);
    Connector* c = connector.get();
    ASSERT_EQ(c->runOpen(c, server.url().c_str(), 0, "pairs", 2), 0) << zxtest::runErrorOf(c).detail;
    DistinctRows rows(600);

    ASSERT_EQ(zxtest::sendBlock(c, pairInputs, rows.rows()), 0) << zxtest::runErrorOf(c).detail;

    std::multiset<std::string> ids;
    for (const zxtest::SeenRequest& request : server.runRequests()) ids.insert(request.header("Block-Id"));
    ASSERT_FALSE(ids.empty());
    // Both the ids and the number of requests are checked, since the multisets must match entry
    // for entry.
    EXPECT_EQ(ids, idsOf(blockIdOf(*ids.begin()), {{0, 300}, {300, 300}}, 600));
    EXPECT_TRUE(answeredInRowOrder(c, 600));
}

}  // namespace
