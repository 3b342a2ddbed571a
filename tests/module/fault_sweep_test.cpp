// Fault sweeps over one representative run-mode call and one list-mode call.
// A successful call is surveyed first: it tells which faults there are to
// make (every pool allocation, every connector operation, every row read and
// write, every call of a table routine) and what the whole result is. Then
// the call is repeated once per fault, each time on a fresh host, tables and
// connector script, with exactly that one fault. Every repetition must end
// with the code its fault calls for, give back every block and binding,
// release the connector once, close each connection it opened, and leave in
// the output table exactly the rows that fault allows: whole rows, with the
// rows written before the fault among them.
//
// Each sweep also runs with several calls at once, on threads of one host
// (the module's anchors name one GCB per process): every call with its own
// tables and connector, and every one must end exactly as it does alone.
// What the sweep watches (the pool's blocks, the table routines, the
// connectors, the log) is then told apart by the thread that makes the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "host/table.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "tests/support/logged_messages.h"
#include "tests/support/named_cases.h"
#include "tests/support/request_record.h"
#include "tests/support/scripted_connector.h"
#include "zxsrv.h"

namespace {

using zxhost::Table;
using zxhost::TableColumn;
using zxtest::ConnectorCall;
using zxtest::ConnectorScript;
using zxtest::ExecutedBlock;
using zxtest::Logged;
using zxtest::PrintTo;
using zxtest::ResultRows;
using zxtest::ScriptedField;

constexpr const char* serverUrl = "http://dms.example:8080";
constexpr int32_t serverPort = 8080;
constexpr uint64_t missingBits = 0xFFFFFE0000000000;
constexpr double firstStamp = 1704164645;  // 2024-01-02T03:04:05
constexpr int tableRows = 25;
constexpr int32_t rowsPerBlock = 10;
constexpr int32_t nameWidth = 8;  // the input table's NAME column
constexpr const char* eAcute = "\xC3\xA9";

// The service of both calls: LABEL is a text of 2 characters, 8 bytes on
// the host. AMOUNT, the longest name, is an input, so a listing that loses
// output fields keeps its NAME width.
const std::vector<ScriptedField> serviceInputs = {
    {"NAME", fieldString, 8}, {"AMOUNT", fieldReal, 8}, {"WHEN", fieldDateTime, 19}};
const std::vector<ScriptedField> serviceOutputs = {
    {"LABEL", fieldString, 2}, {"TOTAL", fieldReal, 8}, {"STAMP", fieldDateTime, 19}};

const Logged infoError{messageConnectorError, {"BXG", "no such field", "index"}};
const Logged runError{messageConnectorError, {"LVC", "run refused", "quota"}};
const Logged connectFailed{messageConnectFailed, {serverUrl, std::to_string(serverPort)}};

enum class Mode { run, list };

std::string rowName(int row) { return "row" + std::to_string(row); }

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// The service's LABEL: the NAME it got between two é, blanks dropped, so a
// NAME sent with or without its blanks gets the same answer. The LABEL
// column holds 8 bytes: "érow1é" fills it, and from row 10 on the second é
// no longer fits and the text is cut before it, at a whole character.
std::string labelFor(std::string name) {
    name.erase(name.find_last_not_of(' ') + 1);
    return eAcute + name + eAcute;
}

// Every row sent is answered with one row: LABEL from NAME, TOTAL from
// AMOUNT, STAMP from WHEN. A value the row never got is answered empty,
// which reads back as blanks in LABEL's name part and as missing numbers.
ResultRows answer(const ExecutedBlock& block) {
    ResultRows rows;
    for (const auto& row : block.rows) rows.push_back({labelFor(row[0]), row[1], row[2]});
    return rows;
}

std::string shownNumber(double value) {
    if (std::bit_cast<uint64_t>(value) == missingBits) return ".";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::vector<std::string> cellsOf(const Table& table, int64_t row) {
    std::vector<std::string> cells;
    for (size_t column = 0; column < table.columns().size(); ++column) {
        int index = static_cast<int>(column);
        bool character = table.columns()[column].kind == TableColumn::kindCharacterColumn;
        cells.push_back(character ? '"' + table.text(row, index) + '"' : shownNumber(table.number(row, index)));
    }
    return cells;
}

std::string joined(const std::vector<std::string>& cells) {
    std::string line;
    for (const std::string& cell : cells) line += (line.empty() ? "" : " ") + cell;
    return line;
}

// Every row of the table, each as one line of its exact cells.
std::vector<std::string> shownRows(const Table& table) {
    std::vector<std::string> rows;
    for (int64_t row = 0; row < table.rowCount(); ++row) rows.push_back(joined(cellsOf(table, row)));
    return rows;
}

struct AllocationEvent {
    int32_t flags;
    size_t callsBefore;  // connector calls made before the allocation
};

struct RoutineCall {
    std::string routine;
    std::string table;  // "input" or "output"
    int occurrence;     // which call of the routine on that table it is, from 1
};

// The host the calls are made on, anchored in the module as mcn_main leaves
// it. Its pool, table routines, connectors and log are watched for the World
// of the calling thread.
class Stage {
public:
    Stage();
    ~Stage() { mcn_main(nullptr, nullptr); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    zxhost::Host host;
    int secondAnchor = 0;

private:
    void watchAllocations();
    void watchTableRoutines();
    void registerConnectors();
};

// One call's whole setting: the tables, the connector script and the
// request, on a stage of its own or on one shared with calls on other
// threads. What the stage watches is kept here, so that a successful call
// shows every allocation and every table routine call.
class World : public zxtest::RequestRecord {
public:
    explicit World(Mode mode, Stage* shared = nullptr)
        : ownStage_(shared == nullptr ? std::make_unique<Stage>() : nullptr),
          stage(shared != nullptr ? *shared : *ownStage_),
          host(stage.host) {
        current = this;
        scriptFactory_ = script.factory();
        script.inputs = serviceInputs;
        script.outputs = serviceOutputs;
        script.results = answer;
        script.infoErrorMessage = "no such field";
        script.infoErrorDetail = "index";
        script.runErrorMessage = "run refused";
        script.runErrorDetail = "quota";
        fillRequest(mode);
    }
    ~World() { current = nullptr; }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void call() { zxsrvpl1(nullptr, &request); }

    // The NAME of every row sent, in order.
    std::vector<std::string> sentNames() const {
        std::vector<std::string> names;
        for (const ExecutedBlock& block : script.executions) {
            for (const auto& row : block.rows) names.push_back(row[0]);
        }
        return names;
    }

    // Of the entries this call logged (as zxtest::numberedMessages and
    // zxtest::listingLines read a whole log).
    std::vector<Logged> numbered() const {
        std::vector<Logged> messages;
        for (const zxhost::LogEntry& entry : logged) {
            if (entry.numbered) messages.push_back(Logged{entry.number, entry.inserts});
        }
        return messages;
    }

    std::vector<std::string> listingLines() const {
        std::vector<std::string> lines;
        for (const zxhost::LogEntry& entry : logged) {
            bool hostReport = entry.line.starts_with("ERROR: ") || entry.line.starts_with("WARNING: ") ||
                              entry.line.starts_with("NOTE: ");
            if (!entry.numbered && !hostReport) lines.push_back(entry.line);
        }
        return lines;
    }

    std::string logText() const {
        std::string text;
        for (const zxhost::LogEntry& entry : logged) text += entry.line + '\n';
        return text;
    }

    bool ownsStage() const noexcept { return ownStage_ != nullptr; }

    // The nth allocation of this call from now fails (as MemoryPool::failAllocation).
    void failAllocation(int64_t nth) { failAt = allocationAttempts + nth; }

    std::string tableName(const HostTable* table) {
        if (table == input.handle()) return "input";
        if (table == output.handle()) return "output";
        return "another table";
    }

    void noteRoutine(const char* routine, const HostTable* table) {
        std::string name = tableName(table);
        int occurrence = 1;
        for (const RoutineCall& earlier : routineCalls)
            occurrence += earlier.routine == routine && earlier.table == name;
        routineCalls.push_back({routine, name, occurrence});
    }

    // The World of the thread's call.
    static inline thread_local World* current = nullptr;

private:
    std::unique_ptr<Stage> ownStage_;

public:
    Stage& stage;
    zxhost::Host& host;
    ConnectorScript script;
    Table input;
    Table output;
    int bindingsAtRelease = -1;  // open bindings of both tables when the connector was released
    std::vector<AllocationEvent> allocations;
    std::vector<RoutineCall> routineCalls;
    std::vector<zxhost::LogEntry> logged;
    // This call's blocks of the host pool.
    std::unordered_set<void*> blocksInUse;
    int64_t allocationAttempts = 0;
    int64_t failAt = 0;
    int64_t failedAllocations = 0;
    int64_t invalidReleases = 0;

    // The connector script's, with its release watched.
    Connector* makeConnector(void* context) {
        Connector* connector = scriptFactory_(context);
        scriptedRelease = connector->release;
        connector->release = probeRelease;
        return connector;
    }

    static void* watchedAllocate(HostPool* pool, int64_t size, int32_t flags) {
        World& world = *current;
        world.allocations.push_back({flags, world.script.calls.size()});
        if (++world.allocationAttempts == world.failAt) {
            ++world.failedAllocations;
            return nullptr;
        }
        void* block = hostPool->allocate(pool, size, flags);
        if (block == nullptr) {
            ++world.failedAllocations;
        } else {
            world.blocksInUse.insert(block);
        }
        return block;
    }
    static void watchedRelease(HostPool* pool, void* block, int32_t zero, int32_t four) {
        World& world = *current;
        if (world.blocksInUse.erase(block) == 0) ++world.invalidReleases;
        hostPool->release(pool, block, zero, four);
    }
    static inline const HostPoolOperations watchedPool = {watchedAllocate, watchedRelease};
    static inline const HostPoolOperations* hostPool = nullptr;  // the stand-in pool's own operations

private:
    void fillRequest(Mode mode) {
        port = serverPort;
        blockSize = rowsPerBlock;
        minimumVersion = 7;
        request.serviceName = "scoreService";
        request.serverUrl = serverUrl;
        request.userName = "analyst";
        request.password = "pw-Secret1";
        request.outputTable = output.handle();
        if (mode == Mode::list) {
            request.listFields = 1;
            return;
        }
        input.addColumn(zxhost::characterColumn("NAME", nameWidth));
        input.addColumn(zxhost::numericColumn("AMOUNT"));
        input.addColumn(zxhost::numericColumn("WHEN", 8, "DATETIME"));
        for (int row = 1; row <= tableRows; ++row) {
            input.appendRow({rowName(row), row + 0.5, firstStamp + 86400.0 * row});
        }
        request.inputTable = input.handle();
        request.trimText = 1;
        request.macroText = "'REGION'='EAST' 'LIMIT'='10'";
    }

    static void probeRelease(Connector* self) {
        current->bindingsAtRelease = current->input.openBindings() + current->output.openBindings();
        current->scriptedRelease(self);
    }

    zxhost::ConnectorFactory scriptFactory_;
    void (*scriptedRelease)(Connector*) = nullptr;
};

Stage::Stage() {
    mcn_main(host.gcb(), &secondAnchor);
    host.options().set("ZXOPTIONS", "(iwa=yes)");
    watchAllocations();
    watchTableRoutines();
    registerConnectors();
    host.log().setSink([](const zxhost::LogEntry& entry) {
        if (World::current != nullptr) World::current->logged.push_back(entry);
    });
}

void Stage::watchAllocations() {
    HostPool* pool = host.gcb()->pool;
    World::hostPool = pool->operations;
    pool->operations = &World::watchedPool;
}

// The connector script of the calling thread's World under the three names;
// every connector made notes the tables' open bindings when it is released.
void Stage::registerConnectors() {
    auto factory = [](void* context) { return World::current->makeConnector(context); };
    for (std::u32string name : {U"jwcnx", U"jwcnxssl", U"jwcnxwln"}) host.extensions().registerFactory(name, factory);
}

const HostTable* tableOf(const HostTable* table) { return table; }
const HostTable* tableOf(const HostVector* vector) { return vector != nullptr ? vector->table : nullptr; }

// Notes every call of one host table routine, then makes it.
template <int Vector, int Slot, class Function>
struct RoutineWatch;

template <int Vector, int Slot, class First, class... Rest>
struct RoutineWatch<Vector, Slot, int32_t (*)(First, Rest...)> {
    using Function = int32_t (*)(First, Rest...);
    static inline HostOperation hostRoutine = nullptr;
    static inline const char* name = nullptr;

    static int32_t call(First first, Rest... rest) {
        World::current->noteRoutine(name, tableOf(first));
        return reinterpret_cast<Function>(hostRoutine)(first, rest...);
    }
    static void install(zxhost::Host& host, const char* routine) {
        name = routine;
        hostRoutine = host.installed(Vector, Slot);
        host.install(Vector, Slot, reinterpret_cast<HostOperation>(&call));
    }
};

// The routines whose failure a stand-in table can be told to make.
void Stage::watchTableRoutines() {
    RoutineWatch<tableVector, xoinfoSlot, XoinfoFunction>::install(host, "xoinfo");
    RoutineWatch<tableVector, xvfindSlot, XvfindFunction>::install(host, "xvfind");
    RoutineWatch<variableVector, xvnameSlot, XvnameFunction>::install(host, "xvname");
    RoutineWatch<tableVector, xvgetiSlot, XvgetiFunction>::install(host, "xvgeti");
    RoutineWatch<tableVector, xvgetdSlot, XvgetdFunction>::install(host, "xvgetd");
    RoutineWatch<tableVector, xvseleSlot, TableFunction>::install(host, "xvsele");
    RoutineWatch<tableVector, xvgeteSlot, VectorFunction>::install(host, "xvgete");
    RoutineWatch<tableVector, xyvgetSlot, VectorMoveFunction>::install(host, "xyvget");
    RoutineWatch<tableVector, xvputiSlot, XvputiFunction>::install(host, "xvputi");
    RoutineWatch<tableVector, xvputdSlot, XvputdFunction>::install(host, "xvputd");
    RoutineWatch<tableVector, xvputeSlot, VectorFunction>::install(host, "xvpute");
    RoutineWatch<tableVector, xyvputSlot, VectorMoveFunction>::install(host, "xyvput");
}

// What the successful call did and gave.
struct Survey {
    std::vector<std::vector<std::string>> cells;  // the output rows, cell by cell
    std::vector<std::string> rows;                // the same rows, one line each
    std::vector<std::string> sentNames;
    std::vector<std::string> lines;  // the listing's log lines
    std::vector<ConnectorCall> calls;
    std::vector<AllocationEvent> allocations;
    std::vector<RoutineCall> routineCalls;
    std::vector<int> blockStarts;  // each block's first row, from 0
    std::vector<int> blockSizes;
    int64_t reads = 0;
    int64_t writes = 0;
    int32_t labelWidth = 0;
};

void takeSurvey(Mode mode, Survey& survey) {
    World world(mode);
    int64_t before = world.host.pool().allocations();
    world.call();
    ASSERT_EQ(world.returnCode, returnFinished) << world.logText();
    ASSERT_TRUE(world.numbered().empty()) << world.logText();
    ASSERT_EQ(static_cast<int64_t>(world.allocations.size()), world.host.pool().allocations() - before);
    ASSERT_GT(world.allocations.size(), 0U);
    for (int64_t row = 0; row < world.output.rowCount(); ++row) survey.cells.push_back(cellsOf(world.output, row));
    survey.rows = shownRows(world.output);
    survey.sentNames = world.sentNames();
    survey.lines = world.listingLines();
    survey.calls = world.script.calls;
    survey.allocations = world.allocations;
    survey.routineCalls = world.routineCalls;
    int start = 0;
    for (const ExecutedBlock& block : world.script.executions) {
        survey.blockStarts.push_back(start);
        survey.blockSizes.push_back(static_cast<int>(block.rows.size()));
        start += static_cast<int>(block.rows.size());
    }
    survey.reads = world.input.readAttempts();
    survey.writes = world.output.writeAttempts();
    if (mode == Mode::list) {
        ASSERT_EQ(survey.rows.size(), serviceInputs.size() + serviceOutputs.size());
        ASSERT_EQ(survey.lines.size(), survey.rows.size());
        // The map of the listing's allocations that its sweep reads (see
        // ListExpectations::forAllocation).
        size_t infoClose = 0;
        while (survey.calls[infoClose].operation != "infoClose") ++infoClose;
        size_t duringInformation = 0;
        for (const AllocationEvent& event : survey.allocations) duringInformation += event.callsBefore <= infoClose;
        ASSERT_EQ(duringInformation, 2 + serviceInputs.size() + serviceOutputs.size());
        ASSERT_EQ(survey.allocations.size(), duringInformation + 1);
        return;
    }
    // The call the sweeps repeat is the one meant: every row sent once,
    // trimmed, in blocks of 10, and answered with a whole row.
    std::vector<std::string> names;
    for (int row = 1; row <= tableRows; ++row) names.push_back(rowName(row));
    ASSERT_EQ(survey.sentNames, names);
    ASSERT_EQ(survey.blockSizes, (std::vector<int>{10, 10, 5}));
    ASSERT_EQ(survey.rows.size(), static_cast<size_t>(tableRows));
    survey.labelWidth = world.output.columns()[0].length;
    ASSERT_EQ(survey.labelWidth, 8);
    EXPECT_EQ(world.output.text(0, 0), "\xC3\xA9row1\xC3\xA9");
    EXPECT_EQ(world.output.text(9, 0), "\xC3\xA9row10 ") << "cut before the é that does not fit";
    EXPECT_EQ(world.output.number(9, 1), 10.5);
    EXPECT_EQ(world.output.number(9, 2), firstStamp + 86400.0 * 10);
    EXPECT_EQ(world.script.count("runExecuteWithMacros"), 3);
    EXPECT_EQ(world.script.count("useIntegratedAuth"), 2);
}

// What one faulty call must end with.
struct Expected {
    std::string what;  // the fault as this call meets it
    int32_t code = returnFinished;
    std::vector<Logged> messages;
    std::vector<std::string> rows;
    std::optional<std::vector<std::string>> sentNames;  // checked when given
    std::vector<std::string> lines;
    bool known = true;  // false: the sweep does not know what this fault should give
};

struct Step {
    std::string name;
    std::function<void(World&)> inject;
    std::function<bool(World&)> reached;  // the fault was met
    Expected expected;
    bool refusesRunOpen;
};

Step step(std::string name, std::function<void(World&)> inject, std::function<bool(World&)> reached, Expected expected,
          bool refusesRunOpen = false) {
    return Step{std::move(name), std::move(inject), std::move(reached), std::move(expected), refusesRunOpen};
}

// The expectations of one call, derived from what its survey shows.
class Expectations {
public:
    explicit Expectations(const Survey& survey) : survey_(survey) {}
    virtual ~Expectations() = default;

    virtual Expected forAllocation(size_t index) const = 0;
    virtual Expected forOperation(size_t callIndex, int32_t status) const = 0;
    virtual Expected forRoutine(const RoutineCall& call) const = 0;
    virtual Expected forWrite(int64_t row) const = 0;

    // The values of an output row that never reach it: the rows before it
    // stay, and the call ends as the table's failure.
    Expected forMoveOut(int64_t row) const {
        Expected expected = nothing("the rows before it written, the call ends", returnTableFailed,
                                    {{messageResultNotMoved, {std::to_string(row + 1)}}});
        expected.rows.assign(survey_.rows.begin(), survey_.rows.begin() + row);
        if (!survey_.lines.empty()) expected.lines.assign(survey_.lines.begin(), survey_.lines.begin() + row);
        return expected;
    }

protected:
    Expected whole(std::string what) const {
        return Expected{std::move(what), returnFinished, {}, survey_.rows, survey_.sentNames, survey_.lines, true};
    }
    static Expected nothing(std::string what, int32_t code, std::vector<Logged> messages = {}) {
        return Expected{std::move(what), code, std::move(messages), {}, std::nullopt, {}, true};
    }
    static Expected unknown(std::string what) {
        Expected expected = nothing(std::move(what), returnFinished);
        expected.known = false;
        return expected;
    }
    // The whole result without the rows given (from 0).
    Expected without(std::string what, std::set<int> rows) const {
        Expected expected = nothing(std::move(what), returnFinished);
        for (size_t row = 0; row < survey_.rows.size(); ++row) {
            if (!rows.contains(static_cast<int>(row))) expected.rows.push_back(survey_.rows[row]);
        }
        expected.lines = survey_.lines;
        return expected;
    }

    // A refused row is lost, the call goes on, and ends as the table's failure.
    Expected refusedRow(int64_t row, std::string what) const {
        Expected expected = without(std::move(what), {static_cast<int>(row)});
        expected.code = returnTableFailed;
        expected.messages = {{messageRowsNotWritten, {"1"}}};
        return expected;
    }

    size_t positionOf(std::string_view operation) const {
        for (size_t index = 0; index < survey_.calls.size(); ++index) {
            if (survey_.calls[index].operation == operation) return index;
        }
        return survey_.calls.size();
    }
    // Made after the first call of one operation and before the first of another.
    bool between(const AllocationEvent& event, std::string_view after, std::string_view before) const {
        return event.callsBefore > positionOf(after) && event.callsBefore <= positionOf(before);
    }
    int countBefore(size_t callIndex, std::set<std::string_view> operations) const {
        int count = 0;
        for (size_t index = 0; index < callIndex; ++index) count += operations.contains(survey_.calls[index].operation);
        return count;
    }
    int argument(size_t callIndex, size_t which) const {
        return std::stoi(survey_.calls[callIndex].arguments.at(which));
    }

    // The faults of the information connection, the same in both modes.
    std::optional<Expected> forInformation(const std::string& operation, int32_t status) const {
        static const std::set<std::string_view> ignored = {"useIntegratedAuth",  "infoSetTimeout", "infoPrepare",
                                                           "infoSetCredentials", "infoClose",      "release"};
        if (ignored.contains(operation)) return whole("its result is not examined");
        if (operation == "infoOpen") return nothing("no information connection", returnServiceFailed, {connectFailed});
        if (operation == "infoGetServerVersion") {
            return nothing("no server version", returnServiceFailed, {versionMessage(status)});
        }
        if (operation == "infoGetColumnCounts") return nothing("no field counts", returnServiceFailed, {infoError});
        if (operation == "infoGetInputColumn") {
            return nothing("an input field not described", returnTableFailed, {infoError});
        }
        return std::nullopt;
    }

    static Logged versionMessage(int32_t status) {
        switch (status) {
            case 21: return {messageServerUnreachable, {}};
            case 401: return {messageCredentialsRefused, {}};
            case 1: return {messageReplyNotUnderstood, {}};
            default: return {messageVersionUnreadable, {std::to_string(status)}};
        }
    }

    const Survey& survey_;
};

class RunExpectations : public Expectations {
public:
    using Expectations::Expectations;

    // In order: during the information connection, the input field array
    // and a block per input field, then the output field array and a block
    // per output field; after it, the macro list (the array, then each name
    // and value); on the run connection, the temporary trim buffer of each
    // NAME value.
    Expected forAllocation(size_t index) const override {
        const AllocationEvent& event = survey_.allocations[index];
        if (between(event, "infoOpen", "infoClose")) {
            return nothing("a block of the column bindings", returnTableFailed);
        }
        if (between(event, "infoClose", "runOpen")) return nothing("a block of the macro list", returnServiceFailed);
        if (event.callsBefore > positionOf("runOpen") && event.flags == poolFlagsTemporary) {
            int row = countBefore(event.callsBefore, {"runNewRow"}) - 1;
            Expected expected = whole("the trim buffer of " + rowName(row + 1) + ": its NAME goes untrimmed");
            (*expected.sentNames)[static_cast<size_t>(row)] =
                padded(survey_.sentNames[static_cast<size_t>(row)], nameWidth);
            return expected;
        }
        return unknown("an allocation the sweep cannot place");
    }

    Expected forOperation(size_t callIndex, int32_t status) const override {
        const std::string& operation = survey_.calls[callIndex].operation;
        if (std::optional<Expected> information = forInformation(operation, status)) return *information;
        static const std::set<std::string_view> ignored = {"runPrepare", "runSetCredentials", "runSetTimeout",
                                                           "runClose"};
        if (ignored.contains(operation)) return whole("its result is not examined");
        if (operation == "infoGetOutputColumn") {
            return nothing("an output field not described", returnTableFailed, {infoError});
        }
        if (operation == "runOpen") return nothing("no run connection", returnServiceFailed, {connectFailed});
        int block = countBefore(callIndex, {"runExecute", "runExecuteWithMacros"});
        if (operation == "runDefineInput") {
            return withRunError(rowsBefore(blockStart(block)),
                                "the run ends before block " + std::to_string(block + 1), returnServiceFailed);
        }
        if (operation == "runExecute" || operation == "runExecuteWithMacros") {
            return withRunError(rowsBefore(blockStart(block)), "block " + std::to_string(block + 1) + " not executed",
                                returnServiceFailed);
        }
        int row = countBefore(callIndex, {"runNewRow"});
        if (operation == "runNewRow") return newRowRefused(row);
        if (operation == "runSetValue") return valueRefused(row - 1, argument(callIndex, 0));
        if (operation == "runGetRowCount") {
            return withRunError(rowsBefore(blockStart(block - 1)),
                                "the results of block " + std::to_string(block) + " lost, the run ends",
                                returnServiceFailed);
        }
        if (operation == "runGetValue") return valueLost(block - 1, argument(callIndex, 0), argument(callIndex, 1));
        return unknown("an operation the sweep does not know");
    }

    Expected forRoutine(const RoutineCall& call) const override {
        const std::string& routine = call.routine;
        size_t field = static_cast<size_t>(call.occurrence - 1);
        if (call.table == "input") {
            if (routine == "xvsele" || routine == "xvgete") return whole("its result is not examined");
            if (routine == "xoinfo") return nothing("the input table's information not read", returnTableFailed);
            if (routine == "xvfind" || routine == "xvname") {
                return nothing("input field " + serviceInputs.at(field).name + " not bound", returnTableFailed,
                               {{messageColumnNotBound, {serviceInputs.at(field).name}}});
            }
            if (routine == "xvgeti" || routine == "xvgetd") return nothing("no read binding", returnTableFailed);
        }
        if (call.table == "output") {
            if (routine == "xvputd") {
                return nothing("output field " + serviceOutputs.at(field).name + " not declared", returnTableFailed,
                               {{messageColumnNotBound, {serviceOutputs.at(field).name}}});
            }
            if (routine == "xvputi" || routine == "xvpute") return nothing("no write binding", returnTableFailed);
        }
        return unknown("a table routine the sweep does not know");
    }

    Expected forWrite(int64_t row) const override { return refusedRow(row, "the row refused, the run goes on"); }

    Expected forRead(int64_t row, bool stands) const {
        if (stands) return whole("the row stands");
        int lost = static_cast<int>(row);
        Expected expected = rowsBefore(lost, "the rows before it executed and written, the run ends");
        expected.code = returnTableFailed;
        expected.messages = {{messageRowNotRead, {std::to_string(row + 1)}}};
        return expected;
    }

    Expected forMoveIn(int64_t row) const {
        int lost = static_cast<int>(row);
        Expected expected = rowsBefore(lost, "the rows before it executed and written, the run ends");
        expected.code = returnTableFailed;
        expected.messages = {{messageRowNotMoved, {std::to_string(row + 1)}}};
        return expected;
    }

private:
    int blockStart(int block) const {
        return block < static_cast<int>(survey_.blockStarts.size()) ? survey_.blockStarts[static_cast<size_t>(block)]
                                                                    : static_cast<int>(survey_.rows.size());
    }
    Expected rowsBefore(int count, std::string what = {}) const {
        Expected expected = nothing(std::move(what), returnFinished);
        expected.rows.assign(survey_.rows.begin(), survey_.rows.begin() + count);
        return expected;
    }
    static Expected withRunError(Expected expected, std::string what, int32_t code) {
        expected.what = std::move(what);
        expected.code = code;
        expected.messages = {runError};
        return expected;
    }

    // The row is taken from the table but never begun: the rows of its
    // block before it are executed and written, and the run ends.
    Expected newRowRefused(int row) const {
        return withRunError(rowsBefore(row), rowName(row + 1) + " never begun, the run ends", returnServiceFailed);
    }

    // The row is executed with the fields before the refused one, ends its
    // block, and the run goes on with the next row.
    Expected valueRefused(int row, int field) const {
        std::string what = rowName(row + 1) + " sent without its fields from " + std::to_string(field) + " on";
        Expected expected = withRunError(whole({}), what, returnFinished);
        expected.sentNames.reset();
        // Output column c answers input field c; LABEL keeps its two é.
        std::vector<std::string> cells = survey_.cells[static_cast<size_t>(row)];
        for (size_t unset = static_cast<size_t>(field); unset < cells.size(); ++unset) cells[unset] = ".";
        if (field == 0) cells[0] = '"' + padded(labelFor(""), static_cast<size_t>(survey_.labelWidth)) + '"';
        expected.rows[static_cast<size_t>(row)] = joined(cells);
        return expected;
    }

    // A value that cannot be stored ends the run; its row is not written.
    Expected valueLost(int block, int column, int resultRow) const {
        Expected expected =
            rowsBefore(blockStart(block) + resultRow, "result row " + std::to_string(resultRow) + " of block " +
                                                          std::to_string(block + 1) + " cannot be stored");
        expected.code = returnTableFailed;
        expected.messages = {{messageValueNotTransferred,
                              {serviceOutputs.at(static_cast<size_t>(column)).name, std::to_string(resultRow)}}};
        return expected;
    }
};

class ListExpectations : public Expectations {
public:
    using Expectations::Expectations;

    // In order: during the information connection, the input field array,
    // a name copy per input field, the output field array and a block per
    // output field; after it, the listing's row buffer.
    Expected forAllocation(size_t index) const override {
        const AllocationEvent& event = survey_.allocations[index];
        if (between(event, "infoClose", "release")) return nothing("the listing's row buffer", returnListingMemory);
        if (!between(event, "infoOpen", "infoClose")) return unknown("an allocation the sweep cannot place");
        size_t position = 0;
        for (size_t earlier = 0; earlier < index; ++earlier) {
            position += between(survey_.allocations[earlier], "infoOpen", "infoClose");
        }
        size_t inputs = serviceInputs.size();
        if (position <= inputs) return nothing("a block of the input field description", returnTableFailed);
        // The output fields before the one whose block failed are listed.
        size_t outputs = position == inputs + 1 ? 0 : position - inputs - 2;
        return listedFirst(inputs + outputs, "output fields described up to field " + std::to_string(outputs));
    }

    Expected forOperation(size_t callIndex, int32_t status) const override {
        const std::string& operation = survey_.calls[callIndex].operation;
        if (std::optional<Expected> information = forInformation(operation, status)) return *information;
        if (operation == "infoGetOutputColumn") {
            size_t field = static_cast<size_t>(argument(callIndex, 0));
            Expected expected = listedFirst(serviceInputs.size() + field, "the output fields before it are listed");
            expected.messages = {infoError};
            return expected;
        }
        return unknown("an operation the sweep does not know");
    }

    Expected forRoutine(const RoutineCall& call) const override {
        static const std::set<std::string_view> vectorSetup = {"xvputi", "xvputd", "xvpute"};
        if (call.table == "output" && vectorSetup.contains(call.routine)) {
            return nothing("the listing's vector not set up", returnTableFailed);
        }
        return unknown("a table routine the sweep does not know");
    }

    // The refused row is still logged.
    Expected forWrite(int64_t row) const override { return refusedRow(row, "the row refused, the listing goes on"); }

private:
    Expected listedFirst(size_t count, std::string what) const {
        Expected expected = nothing(std::move(what), returnFinished);
        expected.rows.assign(survey_.rows.begin(), survey_.rows.begin() + static_cast<std::ptrdiff_t>(count));
        expected.lines.assign(survey_.lines.begin(), survey_.lines.begin() + static_cast<std::ptrdiff_t>(count));
        return expected;
    }
};

// Everything given back, every connection closed that was opened, in order.
// A stage shared with other calls is checked once they all have ended.
void expectReleased(World& world, bool runOpenRefused) {
    EXPECT_TRUE(world.blocksInUse.empty()) << world.blocksInUse.size() << " blocks of the call not given back";
    EXPECT_EQ(world.invalidReleases, 0);
    if (world.ownsStage()) {
        EXPECT_EQ(world.host.pool().blocksInUse(), 0) << world.host.pool().leakReport();
        EXPECT_EQ(world.host.pool().invalidReleases(), 0);
        EXPECT_EQ(world.host.alternatePool().blocksInUse(), 0);
    }
    EXPECT_EQ(world.input.openBindings(), 0);
    EXPECT_EQ(world.output.openBindings(), 0);
    EXPECT_EQ(world.bindingsAtRelease, 0) << "a binding was open when the connector was released";
    const ConnectorScript& script = world.script;
    EXPECT_EQ(script.made, 1);
    EXPECT_EQ(script.released, 1);
    ASSERT_FALSE(script.calls.empty());
    EXPECT_EQ(script.calls.back().operation, "release") << "no call after the release";
    EXPECT_EQ(script.count("infoOpen"), 1);
    EXPECT_EQ(script.count("infoClose"), 1);
    int runOpens = script.count("runOpen");
    EXPECT_LE(runOpens, 1);
    EXPECT_EQ(script.count("runClose"), runOpens == 1 && !runOpenRefused ? 1 : 0);
    std::vector<std::string> operations = script.operations();
    auto infoClose = std::find(operations.begin(), operations.end(), "infoClose");
    auto runOpen = std::find(operations.begin(), operations.end(), "runOpen");
    EXPECT_TRUE(runOpen == operations.end() || infoClose < runOpen) << "the connections overlap";
}

void runStep(Mode mode, const Step& step, Stage* shared = nullptr) {
    const Expected& expected = step.expected;
    SCOPED_TRACE(step.name + " (" + expected.what + ")");
    if (!expected.known) {
        ADD_FAILURE() << "the sweep has no expectation for this fault";
        return;
    }
    World world(mode, shared);
    step.inject(world);
    world.call();
    EXPECT_TRUE(step.reached(world)) << "the fault was never met";
    EXPECT_EQ(world.returnCode, expected.code) << world.logText();
    EXPECT_EQ(world.numbered(), expected.messages);
    EXPECT_EQ(shownRows(world.output), expected.rows) << "the output rows";
    if (expected.sentNames) {
        EXPECT_EQ(world.sentNames(), *expected.sentNames);
    }
    EXPECT_EQ(world.listingLines(), expected.lines);
    expectReleased(world, step.refusesRunOpen);
}

struct Scenario {
    const char* name;
    Mode mode;
    int callsAtOnce;  // 1: one call after another, each on a host of its own
};

// The steps taken by callsAtOnce threads at once, each the next step not yet
// taken, all on the one stage; then the stage's pools are checked.
void sweepAtOnce(Mode mode, const std::vector<Step>& steps, int callsAtOnce) {
    Stage stage;
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < callsAtOnce; ++thread) {
        threads.emplace_back([&] {
            for (size_t index = next++; index < steps.size(); index = next++) runStep(mode, steps[index], &stage);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(stage.host.pool().blocksInUse(), 0) << stage.host.pool().leakReport();
    EXPECT_EQ(stage.host.pool().invalidReleases(), 0);
    EXPECT_EQ(stage.host.alternatePool().blocksInUse(), 0);
}

class SweepTest : public ::testing::Test {
protected:
    void prepare(Mode callMode, int calls) {
        mode = callMode;
        callsAtOnce = calls;
        ASSERT_NO_FATAL_FAILURE(takeSurvey(mode, survey)) << "the call without a fault";
        if (mode == Mode::run) {
            expectations = std::make_unique<RunExpectations>(survey);
        } else {
            expectations = std::make_unique<ListExpectations>(survey);
        }
    }

    void sweep(const std::vector<Step>& steps) {
        ASSERT_FALSE(steps.empty());
        if (callsAtOnce > 1) {
            sweepAtOnce(mode, steps, callsAtOnce);
            return;
        }
        for (const Step& each : steps) runStep(mode, each);
    }

    Mode mode = Mode::run;
    int callsAtOnce = 1;
    Survey survey;
    std::unique_ptr<Expectations> expectations;
};

class FaultSweep : public SweepTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override { prepare(GetParam().mode, GetParam().callsAtOnce); }
};

class RunModeSweep : public SweepTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override { prepare(Mode::run, GetParam().callsAtOnce); }
};

TEST_P(FaultSweep, EachAllocationFailingInTurn) {
    std::vector<Step> steps;
    for (size_t index = 0; index < survey.allocations.size(); ++index) {
        int64_t nth = static_cast<int64_t>(index) + 1;
        steps.push_back(step(
            "allocation " + std::to_string(nth) + " of " + std::to_string(survey.allocations.size()),
            [nth](World& world) { world.failAllocation(nth); },
            [](World& world) { return world.failedAllocations == 1; },
            expectations->forAllocation(index)));
    }
    sweep(steps);
}

TEST_P(FaultSweep, EachConnectorOperationFailingInTurn) {
    std::vector<Step> steps;
    for (size_t index = 0; index < survey.calls.size(); ++index) {
        std::string operation = survey.calls[index].operation;
        int nth = 1;
        for (size_t earlier = 0; earlier < index; ++earlier) nth += survey.calls[earlier].operation == operation;
        std::vector<int32_t> statuses = {7};
        if (operation == "infoGetServerVersion") statuses = {7, 21, 401, 1};
        for (int32_t status : statuses) {
            steps.push_back(step(
                operation + " call " + std::to_string(nth) + " returning " + std::to_string(status),
                [operation, status, nth](World& world) { world.script.fail(operation, status, nth); },
                [operation, nth](World& world) { return world.script.count(operation) >= nth; },
                expectations->forOperation(index, status), operation == "runOpen"));
        }
    }
    sweep(steps);
}

TEST_P(FaultSweep, EachTableRoutineCallFailingInTurn) {
    std::vector<Step> steps;
    for (const RoutineCall& call : survey.routineCalls) {
        steps.push_back(step(
            call.routine + " call " + std::to_string(call.occurrence) + " on the " + call.table + " table",
            [call](World& world) {
                Table& table = call.table == "input" ? world.input : world.output;
                table.failCall(call.routine, zxhost::tableStatusRefused, call.occurrence);
            },
            [call](World& world) {
                for (const RoutineCall& made : world.routineCalls) {
                    if (made.routine == call.routine && made.table == call.table &&
                        made.occurrence == call.occurrence) {
                        return true;
                    }
                }
                return false;
            },
            expectations->forRoutine(call)));
    }
    sweep(steps);
}

TEST_P(FaultSweep, EachRowWriteFailingInTurn) {
    std::vector<Step> steps;
    for (int64_t row = 0; row < survey.writes; ++row) {
        steps.push_back(step(
            "write " + std::to_string(row + 1) + " of " + std::to_string(survey.writes),
            [row](World& world) { world.output.failWrite(row + 1); },
            [row](World& world) { return world.output.writeAttempts() > row; }, expectations->forWrite(row)));
    }
    sweep(steps);
}

// Every move of a result row out of the write binding's variables, made
// directly or through the host, failing in turn.
TEST_P(FaultSweep, EachMoveOutOfTheVariablesFailingInTurn) {
    std::vector<Step> steps;
    for (int64_t row = 0; row < survey.writes; ++row) {
        steps.push_back(step(
            "move out " + std::to_string(row + 1) + " of " + std::to_string(survey.writes),
            [row](World& world) { world.output.failCall("xyvput", zxhost::tableStatusRefused, static_cast<int>(row) + 1); },
            [row](World& world) { return world.output.writeAttempts() >= row; }, expectations->forMoveOut(row)));
    }
    sweep(steps);
}

// Only the run reads a table. A read that fails ends the run once the rows
// before it are executed and written. A read that the host lets stand is
// read all the same.
TEST_P(RunModeSweep, EachRowReadFailingInTurn) {
    const auto& run = static_cast<const RunExpectations&>(*expectations);
    std::vector<Step> steps;
    for (bool stands : {false, true}) {
        for (int64_t row = 0; row < survey.reads; ++row) {
            steps.push_back(step(
                std::string(stands ? "warning on" : "failure of") + " read " + std::to_string(row + 1),
                [row, stands](World& world) { world.input.failRead(row + 1, zxhost::tableStatusReadFailed, stands); },
                [row](World& world) { return world.input.readAttempts() > row; }, run.forRead(row, stands)));
        }
    }
    sweep(steps);
}

TEST_P(RunModeSweep, EachMoveIntoTheVariablesFailingInTurn) {
    const auto& run = static_cast<const RunExpectations&>(*expectations);
    std::vector<Step> steps;
    for (int64_t row = 0; row < survey.reads; ++row) {
        steps.push_back(step(
            "move in " + std::to_string(row + 1) + " of " + std::to_string(survey.reads),
            [row](World& world) { world.input.failCall("xyvget", zxhost::tableStatusRefused, static_cast<int>(row) + 1); },
            [row](World& world) { return world.input.readAttempts() > row; }, run.forMoveIn(row)));
    }
    sweep(steps);
}

INSTANTIATE_TEST_SUITE_P(Procedure, FaultSweep,
                         ::testing::Values(Scenario{"RunMode", Mode::run, 1}, Scenario{"ListMode", Mode::list, 1},
                                           Scenario{"RunModeFourCallsAtOnce", Mode::run, 4},
                                           Scenario{"ListModeFourCallsAtOnce", Mode::list, 4}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Procedure, RunModeSweep,
                         ::testing::Values(Scenario{"OneCall", Mode::run, 1},
                                           Scenario{"FourCallsAtOnce", Mode::run, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
