// The module loaded as zxrun loads it (dlopen, mcn_main, the registration
// records) and driven through the counting connectors: every operation
// reaches the real connector unchanged, and every execution is counted.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "tests/support/scripted_connector.h"
#include "tools/counting_connector.h"
#include "tools/input_error.h"
#include "tools/module_loader.h"

namespace zxtest {
namespace {

using zxhost::Table;

// Runs the loaded module's procedure against a host and tables held by the test, with scripted
// connectors behind the counting wrapper. A call goes from the procedure to the wrapper and on to
// the script, which records it and answers each block through script.results; the wrapper reports
// executions, failures and block counts to callbacks. Those callbacks read fixture members when
// called, so a test may change the script before it calls run. Further tests need no fixture: they
// wrap a hand-made connector, load wrong libraries and query the module's defaults.
class CountingConnectorTest : public ::testing::Test {
protected:
    CountingConnectorTest() {
        // Answers each row with its first value and an exclamation mark, so the counts match and
        // an output row can be traced to its input row.
        script.results = [](const ExecutedBlock& block) {
            ResultRows rows;
            for (const auto& values : block.rows) rows.push_back({values.at(0) + "!"});
            return rows;
        };
    }

    // Holds for each test of the fixture, failed runs included. The body runs before the members
    // are destroyed, so blocks must have been given back by the run itself, not by later clean-up.
    ~CountingConnectorTest() override { EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport(); }

    // Runs the procedure over rows "row1".."rowN" of column S.
    int32_t run(int rows, int32_t blockSize, const char* macros = nullptr) {
        // Rows are added to those of earlier runs in the same test, numbered from row1 again. Two
        // calls with 2 rows make the second run read 4.
        for (int row = 1; row <= rows; ++row) input.appendRow({"row" + std::to_string(row)});
        int32_t port = 8080;
        int32_t timeout = 5;
        int32_t minVersion = 9;
        // Starts at a value no test expects, so a procedure that never sets the code is not taken
        // for a success.
        int32_t returnCode = -1;
        ServiceRequest request{};
        request.serviceName = "svc";
        request.serverUrl = "http://dms.example";
        // The request points at these locals and at the block size parameter, which is sound
        // because they outlive the procedure call below.
        request.port = &port;
        request.blockSize = &blockSize;
        request.timeout = &timeout;
        request.userName = "";
        request.password = "";
        request.trimText = 1;
        request.inputTable = input.handle();
        request.outputTable = output.handle();
        request.returnCode = &returnCode;
        request.macroText = macros;
        request.minServerVersion = &minVersion;
        procedure(nullptr, &request);
        return returnCode;
    }

    // The order of these members matters: the connectors are built on the host, and the procedure
    // comes from starting the module with the host's gcb.
    zxhost::Host host;
    ConnectorScript script = scriptWithFields({{"S", 0, 10}}, {{"T", 0, 10}});
    bool loaderAnswers = true;
    int executions = 0;
    zxrun::CountingConnectors connectors{host, [this] { ++executions; },
                                         [this](const std::u32string&, void* context) -> Connector* {
                                             // Looked up at each call, so a test can switch the
                                             // answer to null after the fixture is built.
                                             return loaderAnswers ? script.factory()(context) : nullptr;
                                         }};
    zxrun::ModuleLibrary module{ZXRUN_MODULE};
    int secondAnchor = 0;
    ProcedureEntry procedure = module.start(host.gcb(), &secondAnchor);
    Table input{{zxhost::characterColumn("S", 8)}};
    Table output;
};

TEST_F(CountingConnectorTest, EveryBlockIsCountedAndEveryOperationReachesTheConnector) {
    EXPECT_EQ(run(10, 4), 0);
    // Ten rows in blocks of 4 go out as 4, 4 and 2, so the third execution holds row9 and row10.
    EXPECT_EQ(executions, 3);
    ASSERT_EQ(script.executions.size(), 3u);
    EXPECT_EQ(script.executions[2].rows, (std::vector<std::vector<std::string>>{{"row9"}, {"row10"}}));
    EXPECT_EQ(script.argumentsOf("infoOpen"), (std::vector<std::string>{"http://dms.example", "8080"}));
    EXPECT_EQ(script.argumentsOf("runSetTimeout"), (std::vector<std::string>{"5"}));
    // The single field S is defined once for each of the three blocks.
    EXPECT_EQ(script.count("runDefineInput"), 3);
    ASSERT_EQ(output.rowCount(), 10);
    // Row 9 is the tenth, counted from 0. The comparison stops after six characters because the
    // column is wider than the text.
    EXPECT_EQ(output.text(9, 0).substr(0, 6), "row10!");
    EXPECT_EQ(script.made, script.released);  // release reached the connector
    // The service's input fields, as described to the procedure.
    std::optional<std::vector<zxrun::ServiceField>> fields = connectors.serviceFields().fields();
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 1u);
    EXPECT_EQ((*fields)[0].name, "S");
    EXPECT_EQ((*fields)[0].type, 0);
    EXPECT_EQ((*fields)[0].length, 10);
}

TEST_F(CountingConnectorTest, ExecutionsWithMacrosAreCountedToo) {
    // A block size of 0 sends the three rows in one execution.
    EXPECT_EQ(run(3, 0, "'LIMIT'='10'"), 0);
    EXPECT_EQ(executions, 1);
    ASSERT_EQ(script.executions.size(), 1u);
    EXPECT_TRUE(script.executions[0].withMacros);
    using Macro = std::pair<std::string, std::string>;
    EXPECT_EQ(script.executions[0].macros, (std::vector<Macro>{{"LIMIT", "10"}}));
}

TEST_F(CountingConnectorTest, AFailedExecutionIsStillABlockSent) {
    script.fail("runExecute", 500);
    // Five rows in blocks of 2 would take three executions. The count is still 1 after the
    // failure, so counting must not depend on success.
    EXPECT_EQ(run(5, 2), 1012);
    EXPECT_EQ(executions, 1);  // the first block failed, and the run stopped
}

TEST_F(CountingConnectorTest, NoConnectorLoadedMeansNoConnectorForTheModule) {
    loaderAnswers = false;
    // The wrapper has to pass the null on; wrapping it would give the module a connector with
    // nothing behind it.
    EXPECT_EQ(run(2, 1), 1012);
    EXPECT_EQ(executions, 0);
    EXPECT_EQ(script.made, 0);
}

// The module logs no reason when a connection cannot be opened or the
// version not read: the wrapper asks the connector and hands it on.
TEST_F(CountingConnectorTest, TheReasonOfAFailedOpenOrVersionReadIsHandedOn) {
    struct Case {
        const char* operation;
        std::optional<std::string> message;
        std::optional<std::string> detail;
        std::string reason;
    };
    // Message and detail are joined by a colon and a space, and a message without detail stands
    // alone. With neither, the failure is still reported once, with an empty reason.
    const std::vector<Case> cases = {
        {"infoOpen", "TLS failed: the server's certificate is not trusted", "set ZXSRV_CA_FILE",
         "TLS failed: the server's certificate is not trusted: set ZXSRV_CA_FILE"},
        {"infoGetServerVersion", "Bad reply", std::nullopt, "Bad reply"},
        {"infoOpen", std::nullopt, std::nullopt, ""},
    };
    for (const Case& test : cases) {
        std::vector<std::string> reasons;
        // Set again in each round because the callback refers to that round's vector, which is
        // gone when the round ends.
        connectors.watchFailures([&](const std::string& reason) { reasons.push_back(reason); });
        script.fail(test.operation, 1);
        script.infoErrorMessage = test.message;
        script.infoErrorDetail = test.detail;
        EXPECT_EQ(run(2, 1), 1012) << test.operation;
        // A scripted failure lasts until it is set back to 0. Left in place, infoOpen would fail
        // before the next case reached infoGetServerVersion, and the last run could not succeed.
        script.fail(test.operation, 0);
        EXPECT_EQ(reasons, std::vector<std::string>{test.reason}) << test.operation;
    }
    // A run that succeeds hands on nothing.
    std::vector<std::string> reasons;
    connectors.watchFailures([&](const std::string& reason) { reasons.push_back(reason); });
    EXPECT_EQ(run(2, 1), 0);
    EXPECT_TRUE(reasons.empty());
}

// A connector of executions only, each with the resends the test gives it;
// without the retry operation when counts is false.
struct ResendingConnector {
    explicit ResendingConnector(bool counts) {
        // Does nothing because the connector is a local of the test, not something a release may
        // free.
        record.release = [](Connector*) {};
        record.runExecute = [](Connector*) -> int32_t { return 0; };
        // Leaves runGetRetries null, which is how a connector shows that it does not count
        // resends.
        if (!counts) return;
        record.runGetRetries = [](Connector* self, int32_t* out, int64_t count) -> int32_t {
            const zxrun::BlockRetries& next = reinterpret_cast<ResendingConnector*>(self)->next;
            // The caller chooses how many counts it wants. Places beyond the known causes get 0,
            // so next is not read past its end.
            for (int64_t cause = 0; cause < count; ++cause) out[cause] = cause < retryCauseCount ? next[cause] : 0;
            return 0;
        };
    }
    Connector record{};  // first: the record's address is the connector's
    zxrun::BlockRetries next{};
};

TEST(CountingConnectorRetries, AnExecutionsResendsAreHandedOnBeforeItIsCounted) {
    // One event list receives both callbacks, so it shows their order as well as their number.
    for (bool counts : {true, false}) {
        ResendingConnector inner(counts);
        std::vector<std::string> seen;
        std::function<void()> onExecution = [&] { seen.push_back("executed"); };
        zxrun::RetryWatch onRetries = [&](const zxrun::BlockRetries& retries) {
            std::string text = "resends";
            for (int32_t count : retries) text += " " + std::to_string(count);
            seen.push_back(text);
        };
        // The wrapper is given the addresses of both callbacks, so they must live until it is
        // released.
        Connector* wrapper = zxrun::wrapConnector(&inner.record, &onExecution, nullptr, nullptr, nullptr, &onRetries);
        inner.next = {2, 0, 0, 0, 1};
        EXPECT_EQ(wrapper->runExecute(wrapper), 0);
        // With nothing but zeros the retry callback is not called, so the second execution adds
        // just one event.
        inner.next = {};
        EXPECT_EQ(wrapper->runExecute(wrapper), 0);
        std::vector<std::string> expected = {"executed", "executed"};
        if (counts) expected.insert(expected.begin(), "resends 2 0 0 0 1");  // the second had none
        EXPECT_EQ(seen, expected) << (counts ? "a connector that counts" : "one that does not");
        // A wrapper that always offered the operation would hide from its caller that the
        // connector behind it cannot count.
        EXPECT_EQ(wrapper->runGetRetries != nullptr, counts) << "the operation is forwarded as it is";
        wrapper->release(wrapper);
    }
}

TEST(ModuleLibraryTest, OnlyTheProcedureModuleIsAccepted) {
    EXPECT_THROW(zxrun::ModuleLibrary("/no/such/libzxsrv.so"), zxrun::InputError);
    try {
        // Unlike the path above, this one is refused with a message saying what is wrong with the
        // library, so the text is checked as well as the type.
        zxrun::ModuleLibrary notTheModule(ZXRUN_NOT_THE_MODULE);
        ADD_FAILURE() << ZXRUN_NOT_THE_MODULE << " was taken for the module";
    } catch (const zxrun::InputError& error) {
        EXPECT_NE(std::string(error.what()).find("is not the procedure module"), std::string::npos) << error.what();
    }
}

// One set of host options with the answers expected from the module's routines.
struct DefaultsCase {
    const char* title;
    std::vector<std::pair<std::string, std::string>> options;
    bool hostSet;
    std::string url;
    int32_t port;
    int32_t timeout;
    bool wireline;
};

TEST(LibraryDefaultsTest, TheModulesRoutinesReadTheHostsOptions) {
    const std::vector<DefaultsCase> cases = {
        {"nothing set", {}, false, "http://localhost", 21036, 10, false},
        {"host, port and time-out set",
         {{"ZXSRVHOST", "dms.example"}, {"ZXSRVPORT", "4000"}, {"ZXSRVTIMEOUT", "30"}},
         true, "http://dms.example", 4000, 30, false},
        {"a host set to nothing is not set", {{"ZXSRVHOST", ""}}, false, "http://localhost", 21036, 10, false},
        {"wireline", {{"ZXOPTIONS", "(zxsrvprotocol=wireline)"}, {"ZXSRVHOST", "https://tls.example"}}, true,
         "https://tls.example", 21037, 10, true},
    };
    zxrun::ModuleLibrary module(ZXRUN_MODULE);
    for (const DefaultsCase& test : cases) {
        // The library is loaded once, but each case starts it with a new host, so options set for
        // one case cannot show up in the next.
        zxhost::Host host;
        for (const auto& [name, value] : test.options) host.options().set(name, value);
        int secondAnchor = 0;
        module.start(host.gcb(), &secondAnchor);
        zxrun::LibraryDefaults defaults(module, host);
        EXPECT_EQ(defaults.hostOptionSet(), test.hostSet) << test.title;
        EXPECT_EQ(defaults.defaultHostUrl(), test.url) << test.title;
        EXPECT_EQ(defaults.defaultPort(), test.port) << test.title;
        EXPECT_EQ(defaults.defaultTimeout(), test.timeout) << test.title;
        EXPECT_EQ(defaults.supportedServerVersion(), 9) << test.title;
        EXPECT_EQ(defaults.wirelineProtocol(), test.wireline) << test.title;
        EXPECT_EQ(defaults.fullHost("bare"), "http://bare") << test.title;
        // Checked while defaults still exists: the queries themselves must leave no host memory in
        // use.
        EXPECT_EQ(host.pool().blocksInUse(), 0) << test.title;
    }
}

// With a block check (--keep) each block's rows sent and results are
// handed to it before any result is read; a refusal ends the run as a
// failed count, its reason logged as the connector's error, and no result
// of that block reaches the output table.
TEST_F(CountingConnectorTest, ABlockCheckSeesEveryBlockAndItsRefusalEndsTheRunBeforeTheResults) {
    int block = 0;
    script.results = [&block](const ExecutedBlock& executed) {
        ResultRows rows;
        for (const auto& values : executed.rows) rows.push_back({values.at(0) + "!"});
        // The second block gets 5 answers for its 4 rows, the mismatch that the check below
        // refuses.
        if (++block == 2) rows.push_back({"extra"});
        return rows;
    };
    std::vector<zxrun::BlockAnswer> seen;
    // Returning nothing lets the run go on; returning a text refuses the block and gives the
    // reason.
    connectors.checkBlocks([&seen](const zxrun::BlockAnswer& answer) -> std::optional<std::string> {
        seen.push_back(answer);
        if (answer.rowsAnswered == answer.rowsSent) return std::nullopt;
        return std::string("block ") + std::to_string(answer.block) + " is uneven";
    });
    EXPECT_EQ(run(10, 4), 1012);
    // Ten rows in blocks of 4 would make three blocks, so a count of 2 shows that the third was
    // never reached.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].block, 1);
    EXPECT_EQ(seen[0].rowsSent, 4);
    EXPECT_EQ(seen[0].rowsAnswered, 4);
    EXPECT_EQ(seen[1].block, 2);
    EXPECT_EQ(seen[1].rowsSent, 4);  // counted afresh for each block
    EXPECT_EQ(seen[1].rowsAnswered, 5);
    EXPECT_EQ(output.rowCount(), 4);  // the first block's results only
    bool logged = false;
    for (const zxhost::LogEntry& entry : host.log().entries()) {
        // Searches within each line, so whatever the log puts around the reason does not matter.
        logged = logged || entry.line.find("block 2 is uneven") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// The check is asked only of the run it was set for: without one, a block
// answered with more rows than it was sent is written whole.
TEST_F(CountingConnectorTest, WithoutABlockCheckEveryResultIsRead) {
    script.results = [](const ExecutedBlock& executed) {
        ResultRows rows;
        for (const auto& values : executed.rows) rows.push_back({values.at(0) + "!"});
        rows.push_back({"extra"});
        return rows;
    };
    EXPECT_EQ(run(5, 4), 0);
    // Five rows in blocks of 4 make two blocks, each answered with one extra row: 5 and 2 make 7.
    EXPECT_EQ(output.rowCount(), 7);
}

}  // namespace
}  // namespace zxtest
