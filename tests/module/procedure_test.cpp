// The frame of one procedure call, driven with test modes in place of the
// run and list modes: connector choice and loading, the information
// connection, the return code and the release of everything the call made.
#include "module/procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messages.h"
#include "platform/pool.h"
#include "tests/support/logged_messages.h"
#include "tests/support/module_fixture.h"
#include "tests/support/named_cases.h"
#include "tests/support/request_record.h"

namespace {

using zxtest::ConnectorScript;

constexpr int32_t untouchedCode = -777;  // what returnCode holds until the procedure writes it
constexpr const char* serverUrl = "http://dms.example:8080";
constexpr const char* password = "pw-Secret1";

// ---- Test modes ---------------------------------------------------------

// What a test mode saw when it ran.
struct ModeVisit {
    bool ran = false;
    zxsrv::CallState state;
    zxsrv::RequestValues values{};
    const ServiceRequest* request = nullptr;
    std::optional<int32_t> returnCode;  // the value behind returnCode at that moment
};

// Programs the test modes and records what they saw. Events (the modes'
// steps and the vector terminations) are kept with the number of connector
// operations made before them, so that they can be merged into one timeline.
struct ModeProbe {
    // What the modes do.
    bool prepareSucceeds = true;
    int32_t workCode = returnFinished;
    int inputColumns = -1;   // columns of the input array the preparation leaves; -1: none
    int outputColumns = -1;  // likewise for the output array
    bool leaveInputVector = false;
    bool leaveOutputVector = false;
    std::vector<std::pair<bool, bool>> macros;  // entries the work leaves: (has name, has value)
    bool leaveExtras = false;                   // the work leaves extras holding one more connector

    // What they saw.
    ConnectorScript* script = nullptr;
    const int32_t* returnCode = nullptr;
    ModeVisit prepare;
    ModeVisit work;
    std::vector<std::pair<size_t, std::string>> events;
    std::vector<std::optional<int32_t>> codesAtEvents;
    std::vector<std::optional<int32_t>> codesAtRelease;

    std::optional<int32_t> currentCode() const {
        return returnCode != nullptr ? std::optional<int32_t>(*returnCode) : std::nullopt;
    }
    void note(std::string event) {
        events.emplace_back(script->calls.size(), std::move(event));
        codesAtEvents.push_back(currentCode());
    }
};

ModeProbe* probe = nullptr;

// Two vectors the test preparation leaves in the state; the host's
// termination routines below tell them apart.
int inputVectorObject = 0;
int outputVectorObject = 0;
HostVector* const inputVector = reinterpret_cast<HostVector*>(&inputVectorObject);
HostVector* const outputVector = reinterpret_cast<HostVector*>(&outputVectorObject);

std::string vectorName(HostVector* vector) {
    if (vector == inputVector) return "input";
    if (vector == outputVector) return "output";
    return "unknown";
}

int32_t terminateReadVector(HostVector* vector) {
    probe->note("xvgett(" + vectorName(vector) + ")");
    return 0;
}

int32_t terminateWriteVector(HostVector* vector) {
    probe->note("xvputt(" + vectorName(vector) + ")");
    return 0;
}

// An array of columns, each owning a block, ending in a null hostValue.
InputColumn* makeColumnArray(int columns) {
    auto* array = zxsrv::poolAllocateArray<InputColumn>(columns + 1);
    if (array == nullptr) return nullptr;
    for (int column = 0; column < columns; ++column) {
        array[column].hostValue = static_cast<uint8_t*>(zxsrv::poolAllocate(16 + column));
    }
    return array;
}

char* makeText(const char* text) {
    auto* copy = static_cast<char*>(zxsrv::poolAllocate(static_cast<int64_t>(std::strlen(text)) + 1));
    if (copy != nullptr) std::strcpy(copy, text);
    return copy;
}

MacroEntry* makeMacroList(const std::vector<std::pair<bool, bool>>& entries) {
    auto* list = zxsrv::poolAllocateArray<MacroEntry>(static_cast<int64_t>(entries.size()));
    if (list == nullptr) return nullptr;
    for (size_t entry = 0; entry < entries.size(); ++entry) {
        if (entries[entry].first) list[entry].name = makeText("NAME");
        if (entries[entry].second) list[entry].value = makeText("value");
    }
    return list;
}

ConnectorExtras* makeExtras() {
    auto* extras = zxsrv::poolAllocateArray<ConnectorExtras>(1);
    if (extras != nullptr) extras->first = probe->script->factory()(nullptr);
    return extras;
}

void visit(ModeVisit& visit, const zxsrv::ProcedureCall& call) {
    visit.ran = true;
    visit.state = call.state;
    visit.values = call.values;
    visit.request = &call.request;
    visit.returnCode = probe->currentCode();
}

bool prepareMode(const char* mode, zxsrv::ProcedureCall& call) {
    probe->note(std::string(mode) + ".prepare");
    visit(probe->prepare, call);
    if (probe->inputColumns >= 0) call.state.inputColumns = makeColumnArray(probe->inputColumns);
    if (probe->outputColumns >= 0) call.state.outputColumns = makeColumnArray(probe->outputColumns);
    if (probe->leaveInputVector) call.state.inputVector = inputVector;
    if (probe->leaveOutputVector) call.state.outputVector = outputVector;
    return probe->prepareSucceeds;
}

int32_t workMode(const char* mode, zxsrv::ProcedureCall& call) {
    probe->note(std::string(mode) + ".work");
    visit(probe->work, call);
    if (!probe->macros.empty()) {
        call.state.macroList = makeMacroList(probe->macros);
        call.state.macroCount = static_cast<int64_t>(probe->macros.size());
    }
    if (probe->leaveExtras) call.state.extras = makeExtras();
    return probe->workCode;
}

bool prepareRun(zxsrv::ProcedureCall& call) { return prepareMode("run", call); }
bool prepareList(zxsrv::ProcedureCall& call) { return prepareMode("list", call); }
int32_t workRun(zxsrv::ProcedureCall& call) { return workMode("run", call); }
int32_t workList(zxsrv::ProcedureCall& call) { return workMode("list", call); }

const zxsrv::ProcedureModes testModes = {{prepareRun, workRun}, {prepareList, workList}};

// The scripted connector's release, watched to see the return code at the
// moment the connector goes.
void (*scriptedRelease)(Connector*) = nullptr;

void watchedRelease(Connector* connector) {
    if (probe != nullptr) probe->codesAtRelease.push_back(probe->currentCode());
    scriptedRelease(connector);
}

zxhost::ConnectorFactory watchedFactory(ConnectorScript& script) {
    zxhost::ConnectorFactory make = script.factory();
    return [make](void* context) {
        Connector* connector = make(context);
        if (connector != nullptr) {
            scriptedRelease = connector->release;
            connector->release = watchedRelease;
        }
        return connector;
    };
}

// ---- Fixture --------------------------------------------------------------

using zxtest::PrintTo;

using zxtest::Logged;

const std::vector<std::string> connectorNames = {"jwcnx", "jwcnxssl", "jwcnxwln"};

std::u32string wide(const std::string& name) { return std::u32string(name.begin(), name.end()); }

class ProcedureTest : public zxtest::ModuleTest, protected zxtest::RequestRecord {
protected:
    ProcedureTest() {
        blockSize = 250;
        returnCode = untouchedCode;
        request.serviceName = "scoreService";
        request.serverUrl = serverUrl;
        request.userName = "analyst";
        request.password = password;
        request.trimText = 1;
    }

    void SetUp() override {
        ModuleTest::SetUp();
        probe = &modeProbe;
        modeProbe.script = &script;
        modeProbe.returnCode = &returnCode;
        for (const std::string& name : connectorNames) host.extensions().registerFactory(wide(name), watchedFactory(script));
        host.install(tableVector, xvgettSlot, reinterpret_cast<HostOperation>(&terminateReadVector));
        host.install(tableVector, xvputtSlot, reinterpret_cast<HostOperation>(&terminateWriteVector));
        script.inputCount = 3;
        script.outputCount = 2;
    }

    void TearDown() override {
        probe = nullptr;
        ModuleTest::TearDown();
    }

    void keepOnlyConnectors(const std::vector<std::string>& kept) {
        for (const std::string& name : connectorNames) {
            if (std::find(kept.begin(), kept.end(), name) == kept.end()) host.extensions().unregisterFactory(wide(name));
        }
    }

    // One call; the request must come back byte for byte as it went in.
    void call() {
        modeProbe.returnCode = request.returnCode;
        ServiceRequest before = request;
        zxsrv::runProcedure(&request, testModes);
        EXPECT_EQ(std::memcmp(&before, &request, sizeof request), 0) << "the procedure wrote into the request";
    }

    // The connector operations with the modes' steps and the vector
    // terminations merged in, in the order they happened.
    std::vector<std::string> timeline() const {
        std::vector<std::string> merged;
        size_t event = 0;
        for (size_t index = 0; index <= script.calls.size(); ++index) {
            while (event < modeProbe.events.size() && modeProbe.events[event].first == index) {
                merged.push_back(modeProbe.events[event++].second);
            }
            if (index < script.calls.size()) merged.push_back(script.calls[index].operation);
        }
        return merged;
    }

    std::vector<Logged> logged() {
        std::vector<Logged> messages;
        for (const zxhost::LogEntry& entry : host.log().entries()) {
            EXPECT_TRUE(entry.numbered) << entry.line;
            EXPECT_EQ(entry.set, messageSet);
            messages.push_back(Logged{entry.number, entry.inserts});
        }
        return messages;
    }

    // The return code was not written before the end of the call.
    void expectCodeWrittenOnlyAtEnd() {
        for (const auto& code : modeProbe.codesAtEvents) EXPECT_EQ(code, untouchedCode);
        for (const auto& code : modeProbe.codesAtRelease) EXPECT_EQ(code, untouchedCode);
        if (modeProbe.prepare.ran) {
            EXPECT_EQ(modeProbe.prepare.returnCode, untouchedCode);
        }
        if (modeProbe.work.ran) {
            EXPECT_EQ(modeProbe.work.returnCode, untouchedCode);
        }
    }

    ConnectorScript script;
    ModeProbe modeProbe;
};

const std::vector<std::string> informationSteps = {"infoOpen",           "infoSetTimeout",       "infoPrepare",
                                                   "infoSetCredentials", "infoGetServerVersion", "infoGetColumnCounts"};

std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// ---- A successful call ------------------------------------------------------

struct SuccessCase {
    const char* name;
    bool listFields;
    int32_t port;
    int32_t timeout;
    const char* shownPort;
    const char* shownTimeout;
};

class SuccessfulCall : public ProcedureTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(SuccessfulCall, DrivesTheInformationConnectionAndTheModeInOrder) {
    const SuccessCase& row = GetParam();
    request.listFields = row.listFields ? 1 : 0;
    port = row.port;
    timeout = row.timeout;
    script.serverMajor = 9;
    script.serverMinor = 4;

    call();

    std::string mode = row.listFields ? "list" : "run";
    EXPECT_EQ(timeline(), concat(informationSteps, {mode + ".prepare", "infoClose", mode + ".work", "release"}));
    EXPECT_EQ(script.argumentsOf("infoOpen"), (std::vector<std::string>{serverUrl, row.shownPort}));
    EXPECT_EQ(script.argumentsOf("infoSetTimeout"), (std::vector<std::string>{row.shownTimeout}));
    EXPECT_EQ(script.argumentsOf("infoSetCredentials"), (std::vector<std::string>{"analyst", password}));
    EXPECT_EQ(script.argumentsOf("infoGetColumnCounts"), (std::vector<std::string>{"scoreService"}));
    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{"jwcnx"}));
    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_TRUE(host.log().entries().empty()) << host.log().text();
    expectCodeWrittenOnlyAtEnd();

    // The modes see the server's version and the field counts, on the
    // request the host passed, with a connector in hand.
    for (const ModeVisit* seen : {&modeProbe.prepare, &modeProbe.work}) {
        EXPECT_TRUE(seen->ran);
        EXPECT_EQ(seen->request, &request);
        EXPECT_NE(seen->state.connector, nullptr);
        EXPECT_EQ(seen->state.serverMajor, 9);
        EXPECT_EQ(seen->state.serverMinor, 4);
        EXPECT_EQ(seen->state.inputCount, 3);
        EXPECT_EQ(seen->state.outputCount, 2);
        EXPECT_EQ(seen->values.port, row.port);
        EXPECT_EQ(seen->values.timeout, row.timeout);
        EXPECT_EQ(seen->values.blockSize, 250);
        EXPECT_EQ(seen->values.minServerVersion, 9);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, SuccessfulCall,
    ::testing::Values(SuccessCase{"RunMode", false, 8080, 30, "8080", "30"},
                      SuccessCase{"ListMode", true, 8080, 30, "8080", "30"},
                      SuccessCase{"WidenedExtremes", false, std::numeric_limits<int32_t>::max(), -1, "2147483647", "-1"},
                      SuccessCase{"WidenedNegativePort", false, std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::min(), "-2147483648", "-2147483648"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Every failure of the frame ------------------------------------------------

struct FailureCase {
    const char* name;
    const char* failedOperation;  // null: none
    int32_t status;
    int32_t serverMajor;
    int32_t serverMinor;
    bool prepareSucceeds;
    bool listFields;
    std::vector<Logged> messages;
    int32_t code;
    std::vector<std::string> operations;
};

const std::vector<std::string> throughVersion = {"infoOpen", "infoSetTimeout", "infoPrepare", "infoSetCredentials",
                                                 "infoGetServerVersion"};

class FailingCall : public ProcedureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingCall, LogsSetsTheCodeClosesAndReleasesOnce) {
    const FailureCase& row = GetParam();
    if (row.failedOperation != nullptr) script.fail(row.failedOperation, row.status);
    script.serverMajor = row.serverMajor;
    script.serverMinor = row.serverMinor;
    script.infoErrorMessage = "unknown service";
    script.infoErrorDetail = "no service named scoreService";
    modeProbe.prepareSucceeds = row.prepareSucceeds;
    request.listFields = row.listFields ? 1 : 0;

    call();

    EXPECT_EQ(logged(), row.messages);
    EXPECT_EQ(returnCode, row.code);
    EXPECT_EQ(timeline(), row.operations);
    EXPECT_EQ(script.released, 1);
    EXPECT_FALSE(modeProbe.work.ran);
    EXPECT_EQ(host.log().text().find(password), std::string::npos) << host.log().text();
    expectCodeWrittenOnlyAtEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, FailingCall,
    ::testing::Values(
        FailureCase{"InfoOpenFails", "infoOpen", 21, 9, 1, true, false,
                    {{messageConnectFailed, {serverUrl, "8080"}}}, returnServiceFailed,
                    {"infoOpen", "infoClose", "release"}},
        FailureCase{"ServerUnreachable", "infoGetServerVersion", 21, 9, 1, true, false,
                    {{messageServerUnreachable, {}}}, returnServiceFailed,
                    concat(throughVersion, {"infoClose", "release"})},
        FailureCase{"CredentialsRefused", "infoGetServerVersion", 401, 9, 1, true, false,
                    {{messageCredentialsRefused, {}}}, returnServiceFailed,
                    concat(throughVersion, {"infoClose", "release"})},
        FailureCase{"ReplyNotUnderstood", "infoGetServerVersion", 1, 9, 1, true, false,
                    {{messageReplyNotUnderstood, {}}}, returnServiceFailed,
                    concat(throughVersion, {"infoClose", "release"})},
        FailureCase{"OtherVersionStatus", "infoGetServerVersion", 7, 9, 1, true, false,
                    {{messageVersionUnreadable, {"7"}}}, returnServiceFailed,
                    concat(throughVersion, {"infoClose", "release"})},
        FailureCase{"NegativeVersionStatus", "infoGetServerVersion", -2, 9, 1, true, false,
                    {{messageVersionUnreadable, {"-2"}}}, returnServiceFailed,
                    concat(throughVersion, {"infoClose", "release"})},
        FailureCase{"ServerTooOld", nullptr, 0, 8, 9, true, false,
                    {{messageServerTooOld, {"8", "9", serverUrl, "8080"}}}, returnServiceFailed,
                    concat(throughVersion, {"infoClose", "release"})},
        FailureCase{"FieldCountsUnreadable", "infoGetColumnCounts", 3, 9, 1, true, false,
                    {{messageConnectorError, {"BXG", "unknown service", "no service named scoreService"}}},
                    returnServiceFailed, concat(informationSteps, {"infoGetError", "infoClose", "release"})},
        FailureCase{"RunPreparationFails", nullptr, 0, 9, 1, false, false, {}, returnTableFailed,
                    concat(informationSteps, {"run.prepare", "infoClose", "release"})},
        FailureCase{"ListPreparationFails", nullptr, 0, 9, 1, false, true, {}, returnTableFailed,
                    concat(informationSteps, {"list.prepare", "infoClose", "release"})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The version check ---------------------------------------------------------------

struct VersionCase {
    int32_t major;
    int32_t minor;
    int32_t minimum;
    bool accepted;
};

void PrintTo(const VersionCase& row, std::ostream* out) {
    *out << "major " << row.major << ", minor " << row.minor << ", minimum " << row.minimum;
}

class VersionCheck : public ProcedureTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, ComparesTheMajorVersionOnly) {
    const VersionCase& row = GetParam();
    script.serverMajor = row.major;
    script.serverMinor = row.minor;
    minimumVersion = row.minimum;

    call();

    EXPECT_EQ(modeProbe.work.ran, row.accepted);
    EXPECT_EQ(returnCode, row.accepted ? returnFinished : returnServiceFailed);
    EXPECT_EQ(host.log().withNumber(messageServerTooOld).size(), row.accepted ? 0U : 1U);
    EXPECT_EQ(script.count("infoGetColumnCounts"), row.accepted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Procedure, VersionCheck,
                         ::testing::Values(VersionCase{9, 0, 9, true}, VersionCase{9, 99, 9, true},
                                           VersionCase{9, -5, 9, true}, VersionCase{10, 0, 9, true},
                                           VersionCase{8, 99, 9, false},
                                           VersionCase{8, std::numeric_limits<int32_t>::max(), 9, false},
                                           VersionCase{0, 0, 0, true}, VersionCase{-1, 0, 0, false}));

// ---- Connector choice ------------------------------------------------------------

struct SchemeCase {
    const char* name;
    const char* url;
    const char* loaded;
};

class ConnectorChoice : public ProcedureTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(ConnectorChoice, AsksForTlsOnlyForAnExactHttpsScheme) {
    const SchemeCase& row = GetParam();
    request.serverUrl = row.url;

    call();

    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{row.loaded}));
    // The connector gets the URL as the host gave it.
    EXPECT_EQ(script.argumentsOf("infoOpen"), (std::vector<std::string>{row.url, "8080"}));
    EXPECT_EQ(returnCode, returnFinished);
}

INSTANTIATE_TEST_SUITE_P(Procedure, ConnectorChoice,
                         ::testing::Values(SchemeCase{"Https", "https://dms.example", "jwcnxssl"},
                                           SchemeCase{"HttpsOnly", "https://", "jwcnxssl"},
                                           SchemeCase{"CapitalScheme", "HTTPS://dms.example", "jwcnx"},
                                           SchemeCase{"OneCapital", "httpS://dms.example", "jwcnx"},
                                           SchemeCase{"SevenCharacters", "https:/", "jwcnx"},
                                           SchemeCase{"OneSlash", "https:/dms.example", "jwcnx"},
                                           SchemeCase{"Http", "http://dms.example", "jwcnx"},
                                           SchemeCase{"LeadingBlank", " https://dms.example", "jwcnx"},
                                           SchemeCase{"Empty", "", "jwcnx"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MissingConnectorCase {
    const char* name;
    std::vector<std::string> registered;
    const char* options;  // null: no option string
    const char* url;
    std::vector<std::string> tried;
};

class NoConnector : public ProcedureTest, public ::testing::WithParamInterface<MissingConnectorCase> {};

TEST_P(NoConnector, LogsTheBasicConnectorAndCallsNoOperation) {
    const MissingConnectorCase& row = GetParam();
    keepOnlyConnectors(row.registered);
    if (row.options != nullptr) setOptionString(row.options);
    request.serverUrl = row.url;

    call();

    EXPECT_EQ(host.extensions().loadedNames(), row.tried);
    EXPECT_EQ(logged(), (std::vector<Logged>{{messageConnectorNotLoaded, {"jwcnx"}}}));
    EXPECT_EQ(returnCode, returnServiceFailed);
    EXPECT_EQ(script.made, 0);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_FALSE(modeProbe.prepare.ran);
    EXPECT_FALSE(modeProbe.work.ran);
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, NoConnector,
    ::testing::Values(MissingConnectorCase{"NoneRegistered", {}, nullptr, "http://dms.example", {"jwcnx"}},
                      MissingConnectorCase{"TlsNotRegistered", {"jwcnx", "jwcnxwln"}, nullptr,
                                           "https://dms.example", {"jwcnxssl"}},
                      MissingConnectorCase{"WirelineNotRegistered", {"jwcnx", "jwcnxssl"},
                                           "(zxsrvprotocol=wireline)", "http://dms.example", {"jwcnxwln"}},
                      MissingConnectorCase{"UnknownProtocol", {"jwcnx", "jwcnxssl", "jwcnxwln"},
                                           "(zxsrvprotocol=soap2)", "http://dms.example", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Results the frame does not examine ----------------------------------------------

struct IgnoredCase {
    const char* name;
    const char* options;
    std::vector<const char*> failing;
    std::vector<std::string> operations;
};

class IgnoredResults : public ProcedureTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredResults, DoNotStopTheCall) {
    const IgnoredCase& row = GetParam();
    if (row.options != nullptr) setOptionString(row.options);
    for (const char* operation : row.failing) script.fail(operation, 9);

    call();

    EXPECT_EQ(timeline(), row.operations);
    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_TRUE(host.log().entries().empty()) << host.log().text();
}

const std::vector<std::string> fullRun = concat(informationSteps, {"run.prepare", "infoClose", "run.work", "release"});

INSTANTIATE_TEST_SUITE_P(
    Procedure, IgnoredResults,
    ::testing::Values(
        IgnoredCase{"TimeoutPrepareCredentials", nullptr, {"infoSetTimeout", "infoPrepare", "infoSetCredentials"},
                    fullRun},
        IgnoredCase{"InfoClose", nullptr, {"infoClose"}, fullRun},
        IgnoredCase{"IntegratedAuthentication", "(iwa=yes)", {"useIntegratedAuth"},
                    concat({"useIntegratedAuth"}, fullRun)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Transcoding flags ---------------------------------------------------------------

struct TranscodeCase {
    const char* name;
    const char* options;
    int32_t flags;
};

class TranscodeFlags : public ProcedureTest, public ::testing::WithParamInterface<TranscodeCase> {};

TEST_P(TranscodeFlags, FollowTheTranscodeOption) {
    const TranscodeCase& row = GetParam();
    if (row.options != nullptr) setOptionString(row.options);

    call();

    ASSERT_TRUE(modeProbe.prepare.ran);
    EXPECT_EQ(modeProbe.prepare.state.transcodeFlags, row.flags);
    EXPECT_EQ(modeProbe.work.state.transcodeFlags, row.flags);
}

INSTANTIATE_TEST_SUITE_P(Procedure, TranscodeFlags,
                         ::testing::Values(TranscodeCase{"Warn", "(transcode=warn)", 2},
                                           TranscodeCase{"Ignore", "(transcode=ignore)", 4},
                                           TranscodeCase{"UpperCase", "(TRANSCODE=IGNORE)", 4},
                                           TranscodeCase{"Other", "(transcode=other)", 0},
                                           TranscodeCase{"Longer", "(transcode=warning)", 0},
                                           TranscodeCase{"Absent", nullptr, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The work's code and the late clean-up ---------------------------------------------

struct WorkCase {
    bool listFields;
    int32_t code;
};

void PrintTo(const WorkCase& row, std::ostream* out) {
    *out << (row.listFields ? "list" : "run") << " mode, code " << row.code;
}

class WorkCode : public ProcedureTest, public ::testing::WithParamInterface<WorkCase> {};

TEST_P(WorkCode, IsWrittenThroughReturnCodeAfterTheRelease) {
    request.listFields = GetParam().listFields ? 1 : 0;
    modeProbe.workCode = GetParam().code;

    call();

    EXPECT_EQ(returnCode, GetParam().code);
    EXPECT_EQ(script.released, 1);
    expectCodeWrittenOnlyAtEnd();
}

INSTANTIATE_TEST_SUITE_P(Procedure, WorkCode,
                         ::testing::Values(WorkCase{false, returnFinished}, WorkCase{false, returnServiceFailed},
                                           WorkCase{false, returnTableFailed}, WorkCase{true, returnFinished},
                                           WorkCase{true, returnListingMemory}, WorkCase{true, returnTableFailed}));

TEST_F(ProcedureTest, LateCleanUpFreesEverythingTerminatesVectorsAndUnloads) {
    modeProbe.inputColumns = 3;
    modeProbe.outputColumns = 2;
    modeProbe.leaveInputVector = true;
    modeProbe.leaveOutputVector = true;
    modeProbe.macros = {{true, true}, {true, false}, {false, true}, {false, false}};
    modeProbe.leaveExtras = true;
    modeProbe.workCode = returnTableFailed;

    call();

    // zxsrvUnloadExt releases the extras' connector, then the call's own.
    EXPECT_EQ(timeline(), concat(informationSteps, {"run.prepare", "infoClose", "run.work", "xvgett(input)",
                                                    "xvputt(output)", "release", "release"}));
    EXPECT_EQ(script.released, 2);
    EXPECT_EQ(modeProbe.codesAtRelease.size(), 1U);  // the call's own connector, watched
    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_GT(host.pool().allocations(), 12);
    EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
    EXPECT_EQ(host.pool().invalidReleases(), 0);
    expectCodeWrittenOnlyAtEnd();
}

TEST_F(ProcedureTest, ListModeLeavesOnlyTheOutputVectorToTerminate) {
    request.listFields = 1;
    modeProbe.outputColumns = 4;
    modeProbe.leaveOutputVector = true;

    call();

    EXPECT_EQ(timeline(),
              concat(informationSteps, {"list.prepare", "infoClose", "list.work", "xvputt(output)", "release"}));
    EXPECT_EQ(returnCode, returnFinished);
    EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
}

TEST_F(ProcedureTest, FailedPreparationIsReleasedBeforeTheConnector) {
    modeProbe.prepareSucceeds = false;
    modeProbe.inputColumns = 2;
    modeProbe.outputColumns = 0;  // an array holding only its terminator
    modeProbe.leaveInputVector = true;
    modeProbe.leaveOutputVector = true;

    call();

    EXPECT_EQ(timeline(), concat(informationSteps, {"run.prepare", "infoClose", "xvgett(input)", "xvputt(output)",
                                                    "release"}));
    EXPECT_EQ(returnCode, returnTableFailed);
    EXPECT_GT(host.pool().allocations(), 3);
    EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
    EXPECT_EQ(host.pool().invalidReleases(), 0);
}

// ---- Request fields that are null ------------------------------------------------------

TEST_F(ProcedureTest, NullServerUrlIsReadAsEmpty) {
    request.serverUrl = nullptr;
    script.fail("infoOpen", 21);

    call();

    EXPECT_EQ(host.extensions().loadedNames(), (std::vector<std::string>{"jwcnx"}));
    EXPECT_EQ(script.argumentsOf("infoOpen"), (std::vector<std::string>{"", "8080"}));
    EXPECT_EQ(logged(), (std::vector<Logged>{{messageConnectFailed, {"", "8080"}}}));
    EXPECT_EQ(returnCode, returnServiceFailed);
}

TEST_F(ProcedureTest, NullServiceNameIsReadAsEmpty) {
    request.serviceName = nullptr;
    script.fail("infoGetColumnCounts", 3);

    call();

    EXPECT_EQ(script.argumentsOf("infoGetColumnCounts"), (std::vector<std::string>{""}));
    EXPECT_EQ(logged(), (std::vector<Logged>{{messageConnectorError, {"BXG", " ", " "}}}));
    EXPECT_EQ(returnCode, returnServiceFailed);
}

TEST_F(ProcedureTest, NullIntegersAreReadAsZero) {
    request.port = nullptr;
    request.blockSize = nullptr;
    request.timeout = nullptr;
    request.minServerVersion = nullptr;
    script.serverMajor = 0;

    call();

    EXPECT_EQ(script.argumentsOf("infoOpen"), (std::vector<std::string>{serverUrl, "0"}));
    EXPECT_EQ(script.argumentsOf("infoSetTimeout"), (std::vector<std::string>{"0"}));
    ASSERT_TRUE(modeProbe.work.ran);
    EXPECT_EQ(modeProbe.work.values.port, 0);
    EXPECT_EQ(modeProbe.work.values.blockSize, 0);
    EXPECT_EQ(modeProbe.work.values.timeout, 0);
    EXPECT_EQ(modeProbe.work.values.minServerVersion, 0);
    EXPECT_EQ(returnCode, returnFinished);
}

struct NoCodePointerCase {
    const char* name;
    bool connectorMissing;
    const char* failedOperation;
    int32_t workCode;
};

class NullReturnCode : public ProcedureTest, public ::testing::WithParamInterface<NoCodePointerCase> {};

TEST_P(NullReturnCode, IsNotWritten) {
    const NoCodePointerCase& row = GetParam();
    if (row.connectorMissing) keepOnlyConnectors({});
    if (row.failedOperation != nullptr) script.fail(row.failedOperation, 5);
    modeProbe.workCode = row.workCode;
    request.returnCode = nullptr;

    call();

    EXPECT_EQ(returnCode, untouchedCode);
    EXPECT_EQ(script.made, script.released);
}

INSTANTIATE_TEST_SUITE_P(Procedure, NullReturnCode,
                         ::testing::Values(NoCodePointerCase{"NoConnector", true, nullptr, 0},
                                           NoCodePointerCase{"InfoOpenFails", false, "infoOpen", 0},
                                           NoCodePointerCase{"WorkFails", false, nullptr, returnTableFailed},
                                           NoCodePointerCase{"Success", false, nullptr, returnFinished}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcedureTest, NullRequestDoesNothing) {
    zxsrv::runProcedure(nullptr, testModes);

    EXPECT_TRUE(host.extensions().loads().empty());
    EXPECT_TRUE(host.log().entries().empty());
    EXPECT_FALSE(modeProbe.prepare.ran);
}

// A request in read-only memory: any write into it would fault.
int32_t readOnlyPort = 8080;
int32_t readOnlyTimeout = 30;
int32_t readOnlyMinimum = 9;
int32_t readOnlyCode = untouchedCode;
const ServiceRequest readOnlyRequest = {
    "scoreService", "http://dms.example:8080", &readOnlyPort, nullptr, &readOnlyTimeout, "analyst", password, 0, 0,
    nullptr,        nullptr,                   &readOnlyCode, 0,       0,                nullptr,   &readOnlyMinimum,
};

TEST_F(ProcedureTest, RequestInReadOnlyMemoryOnlyHasItsReturnCodeWritten) {
    modeProbe.returnCode = &readOnlyCode;
    modeProbe.workCode = returnTableFailed;

    zxsrv::runProcedure(&readOnlyRequest, testModes);

    EXPECT_EQ(readOnlyCode, returnTableFailed);
    EXPECT_TRUE(modeProbe.work.ran);
}

// ---- No secret reaches the log --------------------------------------------------------

// The module's numbered messages exactly as it passes them to the host,
// before the host's own masking: the inserts are read by each message's
// insert kinds.
struct RawMessage {
    int32_t set;
    int32_t number;
    std::vector<std::string> inserts;
};

std::vector<RawMessage>* rawMessages = nullptr;

std::string_view insertKinds(int32_t number) {
    switch (number) {
        case messageConnectFailed: return "sd";
        case messageConnectorError: return "sss";
        case messageVersionUnreadable: return "d";
        case messageConnectorNotLoaded: return "s";
        case messageServerTooOld: return "ddsd";
        default: return "";
    }
}

int32_t recordRawMessage(int32_t set, int32_t number, ...) {
    std::va_list arguments;
    va_start(arguments, number);
    RawMessage message{set, number, {}};
    for (char kind : insertKinds(number)) {
        if (kind == 'd') {
            message.inserts.push_back(std::to_string(va_arg(arguments, int64_t)));
        } else {
            const char* text = va_arg(arguments, const char*);
            message.inserts.emplace_back(text != nullptr ? text : "(null)");
        }
    }
    va_end(arguments);
    rawMessages->push_back(std::move(message));
    return 0;
}

struct SecretCase {
    const char* name;
    const char* url;
    bool serverTooOld;  // else infoOpen fails
    const char* shownUrl;
    const char* secret;
};

class SecretsInMessages : public ProcedureTest, public ::testing::WithParamInterface<SecretCase> {
protected:
    void SetUp() override {
        ProcedureTest::SetUp();
        rawMessages = &raw;
        host.install(serviceVector, xpmlogSlot, reinterpret_cast<HostOperation>(&recordRawMessage));
    }
    void TearDown() override {
        rawMessages = nullptr;
        ProcedureTest::TearDown();
    }
    std::vector<RawMessage> raw;
};

TEST_P(SecretsInMessages, UserInformationIsMaskedAndThePasswordNeverShown) {
    const SecretCase& row = GetParam();
    request.serverUrl = row.url;
    if (row.serverTooOld) {
        script.serverMajor = 3;
    } else {
        script.fail("infoOpen", 21);
    }

    call();

    ASSERT_EQ(raw.size(), 1U);
    EXPECT_EQ(raw[0].set, messageSet);
    if (row.serverTooOld) {
        EXPECT_EQ(raw[0].number, messageServerTooOld);
        EXPECT_EQ(raw[0].inserts, (std::vector<std::string>{"3", "1", row.shownUrl, "8080"}));
    } else {
        EXPECT_EQ(raw[0].number, messageConnectFailed);
        EXPECT_EQ(raw[0].inserts, (std::vector<std::string>{row.shownUrl, "8080"}));
    }
    for (const std::string& insert : raw[0].inserts) {
        EXPECT_EQ(insert.find(row.secret), std::string::npos) << insert;
        EXPECT_EQ(insert.find(password), std::string::npos) << insert;
    }
    // The connector itself needs the whole URL.
    EXPECT_EQ(script.argumentsOf("infoOpen"), (std::vector<std::string>{row.url, "8080"}));
    EXPECT_EQ(returnCode, returnServiceFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, SecretsInMessages,
    ::testing::Values(
        SecretCase{"ConnectFailed", "http://joe:s3cret@h", false, "http://joe:***@h", "s3cret"},
        SecretCase{"ServerTooOld", "http://joe:s3cret@h", true, "http://joe:***@h", "s3cret"},
        SecretCase{"TlsWithPathAndQuery", "https://joe:s3cret@dms:8443/v1?mail=a@b", false,
                   "https://joe:***@dms:8443/v1?mail=a@b", "s3cret"},
        SecretCase{"TokenOnlyTooOld", "http://t0ken@dms", true, "http://***@dms", "t0ken"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
