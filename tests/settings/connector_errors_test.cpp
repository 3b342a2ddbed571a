// printLvcError and printBxgError: the connector's last error logged as
// message 113, with the run and the information connection told apart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/messages.h"
#include "tests/support/module_fixture.h"
#include "zxsrv.h"

namespace {

using Texts = std::vector<std::string>;
using ErrorLogger = void (*)(Connector*);

// One of the two functions under test with all that sets it apart, so that the same test bodies
// serve both. The operation names are the ones under which ConnectorScript records calls and is
// told to fail them.
struct Logger {
    const char* name;
    ErrorLogger print;
    const char* prefix;
    const char* operation;       // the error operation it must call
    const char* otherOperation;  // the one it must leave alone
};

// The two loggers mirror each other: what one must call is what the other must leave alone.
const Logger runLogger{"printLvcError", printLvcError, "LVC", "runGetError", "infoGetError"};
const Logger infoLogger{"printBxgError", printBxgError, "BXG", "infoGetError", "runGetError"};

// The first two fields are what the connector reports, with nullopt for a null text; the last two
// are the inserts the log entry must then carry.
struct ErrorCase {
    std::optional<std::string> message;
    std::optional<std::string> detail;
    std::string shownMessage;
    std::string shownDetail;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type; otherwise a failing case would be shown as raw bytes.
void PrintTo(const Logger& logger, std::ostream* out) { *out << logger.name; }

// The quotes keep an empty text ("") apart from a missing one (null), a difference the cases
// depend on.
void PrintTo(const ErrorCase& errors, std::ostream* out) {
    *out << "message " << (errors.message ? "\"" + *errors.message + "\"" : std::string("null")) << ", detail "
         << (errors.detail ? "\"" + *errors.detail + "\"" : std::string("null"));
}

class ConnectorErrorLogging : public zxtest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // Made straight from the script's factory, without the extension loader, which plays no
        // part in these tests.
        connector = script.factory()(nullptr);
    }

    void TearDown() override {
        // Released before the base class takes down the environment that SetUp built first.
        connector->release(connector);
        ModuleTest::TearDown();
    }

    // Gives both connections an error, the one under test the texts of the case.
    void scriptErrors(const Logger& logger, const ErrorCase& errors) {
        // All four texts are set before the tested pair is overwritten, so a logger that asks the
        // wrong connection shows up by logging that connection's texts.
        script.runErrorMessage = "run connection message";
        script.runErrorDetail = "run connection detail";
        script.infoErrorMessage = "information connection message";
        script.infoErrorDetail = "information connection detail";
        bool run = std::string(logger.operation) == "runGetError";
        (run ? script.runErrorMessage : script.infoErrorMessage) = errors.message;
        (run ? script.runErrorDetail : script.infoErrorDetail) = errors.detail;
    }

    zxtest::ConnectorScript script;
    Connector* connector = nullptr;
};

class ConnectorErrorTest : public ConnectorErrorLogging,
                           public ::testing::WithParamInterface<std::tuple<Logger, ErrorCase>> {};

TEST_P(ConnectorErrorTest, LogsMessage113WithThePrefixAndTheTexts) {
    const auto& [logger, errors] = GetParam();
    scriptErrors(logger, errors);

    logger.print(connector);

    // Compares the full list of calls, which rules out a second call as well as one to the other
    // connection.
    EXPECT_EQ(script.operations(), Texts{logger.operation});
    ASSERT_EQ(host.log().entries().size(), 1u);
    const zxhost::LogEntry& entry = host.log().entries().front();
    EXPECT_TRUE(entry.numbered);
    EXPECT_EQ(entry.set, messageSet);
    EXPECT_EQ(entry.number, messageConnectorError);
    EXPECT_EQ(entry.inserts, (Texts{logger.prefix, errors.shownMessage, errors.shownDetail}));
}

TEST_P(ConnectorErrorTest, IgnoresTheResultOfTheErrorOperation) {
    const auto& [logger, errors] = GetParam();
    scriptErrors(logger, errors);
    // The operation now reports 5 as its result, yet the same inserts are expected as when it
    // succeeds.
    script.fail(logger.operation, 5);

    logger.print(connector);

    EXPECT_EQ(script.count(logger.otherOperation), 0);
    // Stops the test before front() could be called on an empty list.
    ASSERT_EQ(host.log().withNumber(messageConnectorError).size(), 1u);
    EXPECT_EQ(host.log().withNumber(messageConnectorError).front().inserts,
              (Texts{logger.prefix, errors.shownMessage, errors.shownDetail}));
}

// Two loggers times five cases make ten combinations, and each runs through both TEST_P bodies.
INSTANTIATE_TEST_SUITE_P(
    BothConnections, ConnectorErrorTest,
    ::testing::Combine(
        ::testing::Values(runLogger, infoLogger),
        ::testing::Values(ErrorCase{"Service not found", "No service named ABC", "Service not found",
                                    "No service named ABC"},
                          ErrorCase{"Service not found", std::nullopt, "Service not found", " "},
                          // Without a message text the detail is not shown either.
                          ErrorCase{std::nullopt, "No service named ABC", " ", " "},
                          ErrorCase{std::nullopt, std::nullopt, " ", " "},
                          // Empty texts are texts, not missing ones.
                          ErrorCase{"", "", "", ""})),
    [](const ::testing::TestParamInfo<std::tuple<Logger, ErrorCase>>& info) {
        // Builds names such as "LVCMessageNoDetail" or "BXGEmptyMessageEmptyDetail". GoogleTest
        // requires them to be unique, so a further case with the same kinds of text as an existing
        // one needs a longer name.
        const ErrorCase& errors = std::get<1>(info.param);
        std::string name = std::get<0>(info.param).prefix;
        name += errors.message ? (errors.message->empty() ? "EmptyMessage" : "Message") : "NoMessage";
        name += errors.detail ? (errors.detail->empty() ? "EmptyDetail" : "Detail") : "NoDetail";
        return name;
    });

TEST_F(ConnectorErrorLogging, EachCallLogsTheErrorOfThatMoment) {
    // The detail is still unset at this point, which is why the first entry ends in a single
    // space.
    script.runErrorMessage = "first";
    printLvcError(connector);
    script.runErrorMessage = "second";
    script.runErrorDetail = "more";
    printLvcError(connector);
    // Nothing was scripted for the information connection, so both its texts come out as a space
    // and none of the run connection's texts may leak in.
    printBxgError(connector);

    // Three calls, three queries: the texts are fetched each time and not kept from an earlier
    // call.
    EXPECT_EQ(script.operations(), (Texts{"runGetError", "runGetError", "infoGetError"}));
    std::vector<zxhost::LogEntry> entries = host.log().withNumber(messageConnectorError);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].inserts, (Texts{"LVC", "first", " "}));
    EXPECT_EQ(entries[1].inserts, (Texts{"LVC", "second", "more"}));
    EXPECT_EQ(entries[2].inserts, (Texts{"BXG", " ", " "}));
}

}  // namespace
