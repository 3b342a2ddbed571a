// The stand-in host's log as the module reaches it: the routines xpmlog,
// xpmrlog and xpslog in the GCB's service vector, numbered records rendered
// from the catalog, free lines, the sink, and the masking of passwords.
// Also which host the routines act on, and the routine slots themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/message_log.h"
#include "platform/messages.h"

namespace {

using zxhost::Host;
using zxhost::LogEntry;

template <class Function>
Function routine(Host& host, int vector, int slot) {
    return reinterpret_cast<Function>(host.gcb()->vectors[vector][slot]);
}

class MessageLogTest : public ::testing::Test {
protected:
    XpmlogFunction xpmlog() { return routine<XpmlogFunction>(host, serviceVector, xpmlogSlot); }
    XpmrlogFunction xpmrlog() { return routine<XpmrlogFunction>(host, serviceVector, xpmrlogSlot); }
    XpslogFunction xpslog() { return routine<XpslogFunction>(host, serviceVector, xpslogSlot); }

    const LogEntry& onlyEntry() {
        EXPECT_EQ(host.log().entries().size(), 1u) << host.log().text();
        static const LogEntry none;
        return host.log().entries().empty() ? none : host.log().entries().back();
    }

    Host host;
};

using Inserts = std::vector<std::string>;

TEST_F(MessageLogTest, NumberedMessageKeepsItsRecordAndReadableLine) {
    EXPECT_EQ(xpmlog()(messageSet, messageConnectFailed, "http://server.example", int64_t{8080}), 0);
    const LogEntry& entry = onlyEntry();
    EXPECT_TRUE(entry.numbered);
    EXPECT_EQ(entry.set, messageSet);
    EXPECT_EQ(entry.number, messageConnectFailed);
    EXPECT_EQ(entry.inserts, (Inserts{"http://server.example", "8080"}));
    EXPECT_EQ(entry.line, "ERROR: Could not connect to the data-management server http://server.example on port 8080.");
}

TEST_F(MessageLogTest, IntegerInsertsAreWideAndShownInDecimal) {
    xpmlog()(messageSet, messageServerTooOld, int64_t{8}, int64_t{-1}, "https://h.example:9443", int64_t{5000000000});
    const LogEntry& entry = onlyEntry();
    EXPECT_EQ(entry.inserts, (Inserts{"8", "-1", "https://h.example:9443", "5000000000"}));
    EXPECT_EQ(entry.line,
              "ERROR: The data-management server version 8.-1 at https://h.example:9443, port 5000000000, is older "
              "than the lowest version accepted.");
}

TEST_F(MessageLogTest, ConnectorErrorCarriesThreeTexts) {
    xpmlog()(messageSet, messageConnectorError, "BXG", "Service failed", static_cast<const char*>(nullptr));
    const LogEntry& entry = onlyEntry();
    EXPECT_EQ(entry.inserts, (Inserts{"BXG", "Service failed", "(null)"}));
    EXPECT_EQ(entry.line, "ERROR: BXG: Service failed (null)");
}

// Messages with one text insert, as xpmrlog sends them, and without inserts.
struct CatalogCase {
    int32_t number;
    const char* insert;  // null: the message takes none
    const char* line;
};

TEST_F(MessageLogTest, CatalogRendersEveryMessageTheModuleLogs) {
    const CatalogCase cases[] = {
        {messageColumnNotBound, "CITY", "ERROR: The service field CITY could not be bound to a column of the table."},
        {messageServerUnreachable, nullptr, "ERROR: The data-management server could not be reached."},
        {messageCredentialsRefused, nullptr, "ERROR: The data-management server refused the user name or password."},
        {messageReplyNotUnderstood, nullptr, "ERROR: The reply of the data-management server could not be understood."},
        {messageConnectorNotLoaded, "jwcnxssl", "ERROR: The service connector jwcnxssl could not be loaded."},
        {messageTextOnNumericColumn, "NAME", "WARNING: The text field NAME is paired with a numeric column."},
        {messageNumericOnCharacterColumn, "AGE", "WARNING: The numeric field AGE is paired with a character column."},
        {messageOptionMalformed, nullptr, "ERROR: The option string ZXOPTIONS holds a malformed setting."},
        {messageInputLengthNotPositive, "IN1",
         "WARNING: The service reports a length of 0 or less for the input field IN1."},
        {messageOutputLengthNotPositive, "OUT1",
         "WARNING: The service reports a length of 0 or less for the output field OUT1."},
    };
    for (const CatalogCase& test : cases) {
        host.log().clear();
        EXPECT_EQ(xpmrlog()(host.taskHandle(), messageSet, test.number, test.insert), 0);
        const LogEntry& entry = onlyEntry();
        EXPECT_TRUE(entry.numbered) << test.number;
        EXPECT_EQ(entry.number, test.number);
        EXPECT_EQ(entry.line, test.line);
        EXPECT_EQ(entry.inserts, test.insert != nullptr ? Inserts{test.insert} : Inserts{}) << test.number;
    }
    host.log().clear();
    xpmlog()(messageSet, messageVersionUnreadable, int64_t{401});
    EXPECT_EQ(onlyEntry().line, "ERROR: The version of the data-management server could not be read (status 401).");
    host.log().clear();
    xpmlog()(messageSet, messageValueNotTransferred, "PRICE", int64_t{17});
    EXPECT_EQ(onlyEntry().line, "ERROR: The value of field PRICE in row 17 of the block could not be transferred.");
    EXPECT_EQ(onlyEntry().inserts, (Inserts{"PRICE", "17"}));
}

// Fails the test if a value is read at all.
class NoValues final : public zxhost::FormatValues {
public:
    int64_t nextInteger() override {
        ADD_FAILURE() << "an integer was read";
        return 0;
    }
    const char* nextText() override {
        ADD_FAILURE() << "a text was read";
        return "";
    }
};

TEST_F(MessageLogTest, UnknownMessageIsRecordedWithAClearLineAndReadsNothing) {
    struct Unknown {
        int32_t set;
        int32_t number;
    };
    for (Unknown unknown : {Unknown{messageSet, 999}, Unknown{messageSet, 0}, Unknown{717, messageConnectFailed}}) {
        host.log().clear();
        NoValues values;
        host.log().logNumbered(unknown.set, unknown.number, values);
        const LogEntry& entry = onlyEntry();
        EXPECT_TRUE(entry.numbered);
        EXPECT_EQ(entry.set, unknown.set);
        EXPECT_EQ(entry.number, unknown.number);
        EXPECT_TRUE(entry.inserts.empty());
        std::string label = std::to_string(unknown.set) + "-" + std::to_string(unknown.number);
        EXPECT_EQ(entry.line, "ERROR: message " + label + " is not in the message catalog.");
    }
    host.log().clear();
    xpmlog()(messageSet, 999, "ignored", int64_t{1});
    EXPECT_EQ(onlyEntry().number, 999) << "through xpmlog too";
}

TEST_F(MessageLogTest, FreeLinesTakeTheFormattersDirectives) {
    EXPECT_EQ(xpslog()("%2zLength of output column %s exceeds maximum permitted.  Truncated to %d bytes.", "NOTES",
                       int64_t{32767}),
              0);
    const LogEntry& entry = onlyEntry();
    EXPECT_FALSE(entry.numbered);
    EXPECT_EQ(entry.inserts, (Inserts{"NOTES", "32767"}));
    EXPECT_EQ(entry.line,
              "WARNING: Length of output column NOTES exceeds maximum permitted.  Truncated to 32767 bytes.");

    host.log().clear();
    xpslog()("%15d %s %s %6d OUTPUT", int64_t{12}, "TOTAL   ", "N", int64_t{8});
    EXPECT_EQ(onlyEntry().line, "             12 TOTAL    N      8 OUTPUT");
    EXPECT_EQ(onlyEntry().inserts, (Inserts{"12", "TOTAL   ", "N", "8"})) << "inserts are kept unpadded";
}

TEST_F(MessageLogTest, ReadersSeeEntriesInOrder) {
    xpmlog()(messageSet, messageServerUnreachable);
    xpslog()("between");
    xpmrlog()(host.taskHandle(), messageSet, messageColumnNotBound, "A");
    xpmrlog()(host.taskHandle(), messageSet, messageColumnNotBound, "B");

    EXPECT_EQ(host.log().numbers(), (std::vector<int32_t>{messageServerUnreachable, messageColumnNotBound,
                                                           messageColumnNotBound}));
    std::vector<LogEntry> bound = host.log().withNumber(messageColumnNotBound);
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[0].inserts, Inserts{"A"});
    EXPECT_EQ(bound[1].inserts, Inserts{"B"});
    EXPECT_TRUE(host.log().withNumber(messageConnectFailed).empty());
    EXPECT_EQ(host.log().text(),
              "ERROR: The data-management server could not be reached.\n"
              "between\n"
              "ERROR: The service field A could not be bound to a column of the table.\n"
              "ERROR: The service field B could not be bound to a column of the table.\n");
    host.log().clear();
    EXPECT_TRUE(host.log().entries().empty());
    EXPECT_EQ(host.log().text(), "");
}

TEST_F(MessageLogTest, SinkSeesEveryEntryAsLogged) {
    std::vector<LogEntry> seen;
    host.log().setSink([&seen](const LogEntry& entry) { seen.push_back(entry); });
    xpmlog()(messageSet, messageConnectFailed, "http://u:pw@h/x", int64_t{80});
    xpslog()("%1zfree %d", int64_t{5});
    xpmlog()(messageSet, 4242);

    const std::vector<LogEntry>& entries = host.log().entries();
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t index = 0; index < seen.size(); ++index) {
        EXPECT_EQ(seen[index].numbered, entries[index].numbered);
        EXPECT_EQ(seen[index].number, entries[index].number);
        EXPECT_EQ(seen[index].inserts, entries[index].inserts);
        EXPECT_EQ(seen[index].line, entries[index].line);
    }
    EXPECT_EQ(seen[0].inserts[0], "http://u:***@h/x") << "the sink sees the masked entry";
    EXPECT_EQ(seen[1].line, "NOTE: free 5");
}

// A quiet thread's entries are neither recorded nor sunk, through every way
// of logging; other threads log as ever meanwhile, and the thread logs again
// once the last of its nested guards is gone.
TEST_F(MessageLogTest, AQuietThreadLogsNothingAndOnlyWhileQuiet) {
    std::vector<std::string> sunk;
    host.log().setSink([&sunk](const LogEntry& entry) { sunk.push_back(entry.line); });
    {
        zxhost::QuietThread quiet;
        {
            zxhost::QuietThread nested;
            xpmlog()(messageSet, messageConnectFailed, "http://server.example", int64_t{8080});
        }
        xpslog()("%s", "a free line");
        host.log().logHostLine(3, "a host line");
        std::thread other([this] { host.log().logHostLine(1, "from another thread"); });
        other.join();
    }
    host.log().logHostLine(2, "after");
    EXPECT_EQ(host.log().text(), "NOTE: from another thread\nWARNING: after\n");
    EXPECT_EQ(sunk, (std::vector<std::string>{"NOTE: from another thread", "WARNING: after"}));
}

struct MaskCase {
    const char* name;
    const char* text;
    const char* shown;
};

void PrintTo(const MaskCase& test, std::ostream* out) { *out << test.name; }

class UrlMasking : public MessageLogTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(UrlMasking, InFreeLinesAndTheirInserts) {
    const MaskCase& test = GetParam();
    xpslog()("%s", test.text);
    EXPECT_EQ(onlyEntry().inserts, Inserts{test.shown});
    EXPECT_EQ(onlyEntry().line, test.shown);

    host.log().clear();
    xpslog()(test.text);
    EXPECT_EQ(onlyEntry().line, test.shown) << "the format's own text is masked too";
}

TEST_P(UrlMasking, InNumberedInserts) {
    const MaskCase& test = GetParam();
    xpmrlog()(host.taskHandle(), messageSet, messageConnectorNotLoaded, test.text);
    EXPECT_EQ(onlyEntry().inserts, Inserts{test.shown});
    EXPECT_EQ(onlyEntry().line, std::string("ERROR: The service connector ") + test.shown + " could not be loaded.");
}

const MaskCase maskCases[] = {
    {"Password", "http://u:pw@h/x", "http://u:***@h/x"},
    {"NoPath", "https://admin:s3cret@db.example:8443", "https://admin:***@db.example:8443"},
    {"TokenWithoutPassword", "http://token123@h/x", "http://***@h/x"},
    {"AtInPassword", "http://u:p@ss@h/x", "http://u:***@h/x"},
    {"InsideText", "connect to http://u:pw@h/x failed", "connect to http://u:***@h/x failed"},
    {"SeveralUrls", "from http://a:one@h1/x to https://b:two@h2/y via ftp://c@h3",
     "from http://a:***@h1/x to https://b:***@h2/y via ftp://***@h3"},
    {"UrlInQuery", "http://u:pw@h/?next=http://v:pw2@g/", "http://u:***@h/?next=http://v:***@g/"},
    {"AtInPath", "http://h.example/users/@joe", "http://h.example/users/@joe"},
    {"AtInQuery", "http://h.example/x?mail=joe@example.com", "http://h.example/x?mail=joe@example.com"},
    {"MailAddress", "write to joe@example.com", "write to joe@example.com"},
    {"MailThenUrl", "joe@example.com,http://h/x", "joe@example.com,http://h/x"},
    {"NoUserInfo", "http://h.example:8080/path", "http://h.example:8080/path"},
};

INSTANTIATE_TEST_SUITE_P(Urls, UrlMasking, ::testing::ValuesIn(maskCases),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(MaskUrlUserInfo, LeavesTextWithoutUrlsAlone) {
    EXPECT_EQ(zxhost::maskUrlUserInfo(""), "");
    EXPECT_EQ(zxhost::maskUrlUserInfo("://"), "://");
    EXPECT_EQ(zxhost::maskUrlUserInfo("a:b@c"), "a:b@c");
}

TEST_F(MessageLogTest, SecretsAreReplacedWhereverTheyAppear) {
    host.log().addSecret("hunter2");
    host.log().addSecret("");  // nothing to hide; must change nothing and must not hang

    xpslog()("password=%s", "hunter2");
    EXPECT_EQ(onlyEntry().line, "password=***");
    EXPECT_EQ(onlyEntry().inserts, Inserts{"***"});

    host.log().clear();
    xpslog()("%s and %s", "xhunter2y", "hunter2hunter2");
    EXPECT_EQ(onlyEntry().line, "x***y and ******") << "inside longer texts, every time";

    host.log().clear();
    xpslog()("literal hunter2 in the format");
    EXPECT_EQ(onlyEntry().line, "literal *** in the format");

    host.log().clear();
    xpslog()("joined: hun%s", "ter2");
    EXPECT_EQ(onlyEntry().line, "joined: ***") << "a secret made up of the format and a value";

    host.log().clear();
    xpmlog()(messageSet, messageConnectorError, "LVC", "login as bob/hunter2 refused", "hunter2,hunter2");
    EXPECT_EQ(onlyEntry().inserts, (Inserts{"LVC", "login as bob/*** refused", "***,***"}));
    EXPECT_EQ(onlyEntry().line, "ERROR: LVC: login as bob/*** refused ***,***");

    host.log().clear();
    xpmrlog()(host.taskHandle(), messageSet, messageConnectorNotLoaded, "plain");
    EXPECT_EQ(onlyEntry().line, "ERROR: The service connector plain could not be loaded.")
        << "texts without a secret stay as they are";
}

TEST_F(MessageLogTest, SeveralSecretsAndUrlsTogether) {
    host.log().addSecret("alpha");
    host.log().addSecret("omega");
    xpslog()("%s %s", "omega-alpha", "http://user:alpha@h/omega");
    EXPECT_EQ(onlyEntry().line, "***-*** http://user:***@h/***");
    // A text shown beside the log is masked as a line of it is, and logs nothing.
    EXPECT_EQ(host.log().masked("omega-alpha http://user:alpha@h/omega"), "***-*** http://user:***@h/***");
    EXPECT_EQ(host.log().entries().size(), 1u);
}

// ---- Which host the routines act on, and the routine slots ----

TEST(ActiveHost, LatestLiveHostIsActive) {
    Host first;
    EXPECT_EQ(&Host::active(), &first);
    auto xpslogOfFirst = routine<XpslogFunction>(first, serviceVector, xpslogSlot);
    {
        Host second;
        EXPECT_EQ(&Host::active(), &second);
        xpslogOfFirst("while the second lives");
        EXPECT_TRUE(first.log().entries().empty());
        ASSERT_EQ(second.log().entries().size(), 1u) << "the routines act on the active host";
        EXPECT_EQ(second.log().entries()[0].line, "while the second lives");
    }
    EXPECT_EQ(&Host::active(), &first) << "the first host is active again";
    xpslogOfFirst("after the second");
    ASSERT_EQ(first.log().entries().size(), 1u);
    EXPECT_EQ(first.log().entries()[0].line, "after the second");
}

TEST(ActiveHost, HostsInSequenceEachBecomeActive) {
    for (int round = 0; round < 3; ++round) {
        auto host = std::make_unique<Host>();
        EXPECT_EQ(&Host::active(), host.get());
        routine<XpslogFunction>(*host, serviceVector, xpslogSlot)("round %d", int64_t{round});
        ASSERT_EQ(host->log().entries().size(), 1u);
        EXPECT_EQ(host->log().entries()[0].line, "round " + std::to_string(round));
    }
}

TEST(ActiveHost, DestroyingAnOlderHostKeepsTheNewestActive) {
    Host outer;
    auto older = std::make_unique<Host>();
    auto newer = std::make_unique<Host>();
    older.reset();
    EXPECT_EQ(&Host::active(), newer.get()) << "the newest live host stays active";
    newer.reset();
    EXPECT_EQ(&Host::active(), &outer) << "and after it, the newest one still alive";

    auto third = std::make_unique<Host>();
    auto fourth = std::make_unique<Host>();
    third.reset();
    fourth.reset();
    EXPECT_EQ(&Host::active(), &outer);
}

int countingCalls = 0;
int32_t countingXpslog(const char*, ...) {
    ++countingCalls;
    return 7;
}

TEST(HostRoutines, RoutinesSitInTheirSlots) {
    Host host;
    struct Slot {
        int vector;
        int slot;
    };
    for (Slot slot : {Slot{serviceVector, xpmlogSlot}, Slot{serviceVector, xpmrlogSlot},
                      Slot{serviceVector, xpslogSlot}, Slot{serviceVector, xyrcgefSlot},
                      Slot{systemVector, wyrcgetSlot}, Slot{systemVector, wzosvarSlot},
                      Slot{systemVector, wzstrloSlot}}) {
        ASSERT_NE(host.gcb()->vectors[slot.vector], nullptr) << "vector " << slot.vector;
        EXPECT_NE(host.gcb()->vectors[slot.vector][slot.slot], nullptr) << slot.vector << "/" << slot.slot;
        EXPECT_EQ(host.installed(slot.vector, slot.slot), host.gcb()->vectors[slot.vector][slot.slot]);
    }
    EXPECT_EQ(host.installed(serviceVector, xpmlogSlot + 1), nullptr) << "other slots stay empty";
    EXPECT_EQ(host.installed(-1, 0), nullptr);
    EXPECT_EQ(host.installed(0, hostVectorSlotCount), nullptr);
    EXPECT_EQ(host.installed(hostVectorCount, 0), nullptr);
}

TEST(HostRoutines, InstallReplacesOrAddsARoutine) {
    Host host;
    countingCalls = 0;
    auto counting = reinterpret_cast<HostOperation>(&countingXpslog);
    host.install(serviceVector, xpslogSlot, counting);
    EXPECT_EQ(host.installed(serviceVector, xpslogSlot), counting);
    EXPECT_EQ(routine<XpslogFunction>(host, serviceVector, xpslogSlot)("ignored %d", int64_t{1}), 7);
    EXPECT_EQ(countingCalls, 1);
    EXPECT_TRUE(host.log().entries().empty());
    EXPECT_NE(host.installed(serviceVector, xpmlogSlot), nullptr) << "the neighbours are untouched";

    const int emptyVector = 100;
    ASSERT_EQ(host.gcb()->vectors[emptyVector], nullptr);
    host.install(emptyVector, 3, counting);
    ASSERT_NE(host.gcb()->vectors[emptyVector], nullptr) << "installing creates the vector";
    EXPECT_EQ(host.gcb()->vectors[emptyVector][3], counting);
    EXPECT_EQ(host.gcb()->vectors[emptyVector][2], nullptr);
    EXPECT_EQ(host.gcb()->vectors[emptyVector][hostVectorSlotCount - 1], nullptr);
    EXPECT_EQ(host.installed(emptyVector, 3), counting);
}

}  // namespace
