// A fixture for the column tests: a stand-in host of a chosen encoding
// anchored in the module, a scripted connector, and a recorder that watches
// the host routines the bindings call (each call is recorded, then handed
// on to the host's own routine). Every test ends with nothing left in the
// host pools.
#ifndef ZXTEST_COLUMNS_COLUMN_FIXTURE_H
#define ZXTEST_COLUMNS_COLUMN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columns/bindings.h"
#include "columns/column_array.h"
#include "host/host.h"
#include "host/table.h"
#include "module/table_access.h"
#include "platform/host.h"
#include "tests/support/scripted_connector.h"
#include "zxsrv.h"

namespace zxtest {

// Rows of case tables print as their name.
template <class Row>
    requires requires(const Row& row) { std::string_view(row.name); }
// GoogleTest finds this by argument-dependent look-up, so it serves row types declared in this
// namespace. The constraint keeps it away from types whose name cannot become a string_view.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// Arguments are kept as text so that tests can compare whole calls with plain string lists,
// whatever types the routine takes.
struct HostCall {
    std::string routine;
    std::vector<std::string> arguments;
};

// Swaps entries of the host's operation tables for static spies and puts the host's own back on
// detach. A spy has the plain signature of the routine it replaces and so no object of its own; it
// reaches the recorder through active, which allows one attached recorder at a time.
class HostCallRecorder {
public:
    // Must be paired with detach before the next attach. A second attach would save the spies
    // themselves as the originals, and each call handed on would then come back to its spy without
    // end.
    void attach(zxhost::Host& host) {
        host_ = &host;
        active = this;
        watch(serviceVector, xpmrlogSlot, &xpmrlogSpy);
        watch(serviceVector, xfrnameSlot, &xfrnameSpy);
        watch(tableVector, xvfindSlot, &xvfindSpy);
        watch(variableVector, xvnameSlot, &xvnameSpy);
        watch(tableVector, xvgetiSlot, &xvgetiSpy);
        watch(tableVector, xvgetdSlot, &xvgetdSpy);
        watch(tableVector, xvseleSlot, &xvseleSpy);
        watch(tableVector, xvgeteSlot, &xvgeteSpy);
        watch(tableVector, xvgettSlot, &xvgettSpy);
        watch(tableVector, xvputiSlot, &xvputiSpy);
        watch(tableVector, xvputdSlot, &xvputdSpy);
        watch(tableVector, xvputeSlot, &xvputeSpy);
        watch(tableVector, xvputtSlot, &xvputtSpy);
    }

    void detach() {
        // The host must still exist here, as its tables are written to. Calls already recorded
        // stay readable after detaching.
        for (const auto& [place, operation] : originals_) host_->install(place.first, place.second, operation);
        originals_.clear();
        active = nullptr;
    }

    // The routines called, in order; with a prefix, only those whose name starts with it.
    std::vector<std::string> routines(std::string_view prefix = {}) const {
        std::vector<std::string> names;
        for (const HostCall& call : calls) {
            // An empty prefix matches every name. "xvput" selects xvputi, xvputd, xvpute and
            // xvputt, which shows the order of an output binding without the look-ups around it.
            if (call.routine.starts_with(prefix)) names.push_back(call.routine);
        }
        return names;
    }
    std::vector<HostCall> callsOf(std::string_view routine) const {
        std::vector<HostCall> found;
        for (const HostCall& call : calls) {
            if (call.routine == routine) found.push_back(call);
        }
        return found;
    }

    std::vector<HostCall> calls;
    // These are shallow copies: a name pointer inside still refers to the module's memory, so it
    // may be read only while that memory lives. The name recorded in calls is a copy of its own.
    std::vector<HostColumnDescriptor> declared;  // every descriptor xvputd received, as it received it

    // Set between attach and detach; the spies use it without a null test, so none may stay
    // installed once it is cleared.
    static inline HostCallRecorder* active = nullptr;

private:
    template <class Function>
    void watch(int vector, int slot, Function spy) {
        // The original must be read before the install overwrites the slot, as pass and detach
        // both depend on it.
        originals_[{vector, slot}] = host_->installed(vector, slot);
        host_->install(vector, slot, reinterpret_cast<HostOperation>(spy));
    }

    // Function must be the true type of the operation in that slot, since the cast is unchecked.
    // Asking for a slot that was not watched makes at() throw.
    template <class Function, class... Arguments>
    static int32_t pass(int vector, int slot, Arguments... arguments) {
        return reinterpret_cast<Function>(active->originals_.at({vector, slot}))(arguments...);
    }

    static void record(std::string routine, std::vector<std::string> arguments = {}) {
        active->calls.push_back(HostCall{std::move(routine), std::move(arguments)});
    }
    // Addresses differ from run to run, so a pointer is recorded only as present or null, which
    // keeps expected argument lists fixed.
    static std::string handle(const void* pointer) { return pointer != nullptr ? "handle" : "null"; }
    static std::string number(int64_t value) { return std::to_string(value); }

    static int32_t xpmrlogSpy(void* task, int32_t set, int32_t message, const char* text) {
        record("xpmrlog", {number(set), number(message), text != nullptr ? text : "(null)"});
        return pass<XpmrlogFunction>(serviceVector, xpmrlogSlot, task, set, message, text);
    }
    static int32_t xfrnameSpy(void* task, const char* name, int32_t length, int32_t kind, int64_t zero,
                              void** out) {
        // The name is taken by its length and not up to a terminator. The kind is recorded as its
        // character, so a format look-up shows "F" and not 70.
        record("xfrname", {std::string(name, static_cast<size_t>(length)), std::string(1, static_cast<char>(kind))});
        return pass<XfrnameFunction>(serviceVector, xfrnameSlot, task, name, length, kind, zero, out);
    }
    static int32_t xvfindSpy(HostTable* table, const char* name, int32_t length, int32_t* index, int64_t zero) {
        record("xvfind", {std::string(name, static_cast<size_t>(length))});
        return pass<XvfindFunction>(tableVector, xvfindSlot, table, name, length, index, zero);
    }
    static int32_t xvnameSpy(HostTable* table, int32_t index, HostColumnDescriptor** descriptor) {
        record("xvname", {number(index)});
        return pass<XvnameFunction>(variableVector, xvnameSlot, table, index, descriptor);
    }
    static int32_t xvgetiSpy(HostTable* table, int32_t count, HostVector** vector) {
        record("xvgeti", {number(count)});
        return pass<XvgetiFunction>(tableVector, xvgetiSlot, table, count, vector);
    }
    static int32_t xvgetdSpy(HostVector* vector, int32_t column, int64_t zero1, void* buffer, int32_t length,
                             int32_t kind, int64_t zero2, int64_t zero3) {
        // Records the column, length and kind but not the buffer, which the host has yet to handle
        // at this point.
        record("xvgetd", {number(column), number(length), number(kind)});
        return pass<XvgetdFunction>(tableVector, xvgetdSlot, vector, column, zero1, buffer, length, kind, zero2,
                                    zero3);
    }
    static int32_t xvseleSpy(HostTable* table) {
        record("xvsele");
        return pass<TableFunction>(tableVector, xvseleSlot, table);
    }
    static int32_t xvgeteSpy(HostVector* vector) {
        record("xvgete", {handle(vector)});
        return pass<VectorFunction>(tableVector, xvgeteSlot, vector);
    }
    static int32_t xvgettSpy(HostVector* vector) {
        record("xvgett", {handle(vector)});
        return pass<VectorFunction>(tableVector, xvgettSlot, vector);
    }
    static int32_t xvputiSpy(HostTable* table, int32_t count, int64_t zero, HostVector** vector) {
        record("xvputi", {number(count)});
        return pass<XvputiFunction>(tableVector, xvputiSlot, table, count, zero, vector);
    }
    static int32_t xvputdSpy(HostVector* vector, HostColumnDescriptor* descriptor, int64_t zero1, void* buffer,
                             int32_t length, int32_t* hostWord, int64_t zero2) {
        // The name is guarded twice, for a missing descriptor and for a missing name, so that a
        // test can observe such a call instead of crashing in the spy.
        std::string name = descriptor != nullptr && descriptor->name != nullptr
                               ? std::string(descriptor->name, static_cast<size_t>(descriptor->nameLength))
                               : "(null)";
        // The word behind hostWord is read before the call is handed on, so the record shows what
        // the module passed in, not what the host may have left there.
        record("xvputd", {name, number(length), hostWord != nullptr ? number(*hostWord) : "(null)"});
        if (descriptor != nullptr) active->declared.push_back(*descriptor);
        return pass<XvputdFunction>(tableVector, xvputdSlot, vector, descriptor, zero1, buffer, length, hostWord,
                                    zero2);
    }
    static int32_t xvputeSpy(HostVector* vector) {
        record("xvpute", {handle(vector)});
        return pass<VectorFunction>(tableVector, xvputeSlot, vector);
    }
    static int32_t xvputtSpy(HostVector* vector) {
        record("xvputt", {handle(vector)});
        return pass<VectorFunction>(tableVector, xvputtSlot, vector);
    }

    zxhost::Host* host_ = nullptr;
    std::map<std::pair<int, int>, HostOperation> originals_;
};

// Builds a fresh host, script and recorder for each test. SetUp anchors the host in the module
// before anything uses it; TearDown undoes the steps and checks the pools in between.
class ColumnTest : public ::testing::Test {
protected:
    explicit ColumnTest(zxhost::HostEncoding encoding = zxhost::HostEncoding::utf8)
        : host(zxhost::HostSettings{encoding}) {}

    // The recorder is attached after mcn_main, so host calls made while anchoring are not in
    // calls. The connector comes last, and what its creation asks of the watched routines is
    // recorded.
    void SetUp() override {
        mcn_main(host.gcb(), &secondAnchor);
        recorder.attach(host);
        connector = script.factory()(nullptr);
    }

    // The order matters: the connector is released before the pools are counted, or its blocks
    // would show as a leak, and the anchor is cleared only after the checks. A derived fixture
    // must release its own objects before calling this.
    void TearDown() override {
        connector->release(connector);
        recorder.detach();
        EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
        // Catches the opposite of a leak: a release that the pool did not accept as valid.
        EXPECT_EQ(host.pool().invalidReleases(), 0);
        mcn_main(nullptr, nullptr);
    }

    // The inserts of every numbered message of that number, in order.
    std::vector<std::vector<std::string>> messages(int32_t number) {
        std::vector<std::vector<std::string>> found;
        for (const zxhost::LogEntry& entry : host.log().entries()) {
            // Unnumbered entries are skipped even if their number field happens to be equal.
            if (entry.numbered && entry.number == number) found.push_back(entry.inserts);
        }
        return found;
    }
    std::vector<int32_t> messageNumbers() { return host.log().numbers(); }
    // The message numbers that went through xpmrlog.
    std::vector<int32_t> xpmrlogNumbers() const {
        std::vector<int32_t> numbers;
        // Argument 1 is the message number, because the spy records set, message and text in that
        // order.
        for (const HostCall& call : recorder.callsOf("xpmrlog")) numbers.push_back(std::stoi(call.arguments[1]));
        return numbers;
    }
    // The free lines of the log (not numbered messages).
    std::vector<std::string> freeLines() {
        std::vector<std::string> lines;
        for (const zxhost::LogEntry& entry : host.log().entries()) {
            if (!entry.numbered) lines.push_back(entry.line);
        }
        return lines;
    }

    // The handle the host gives for a format ('F') or informat ('I') name.
    void* hostFormat(const char* name, int32_t kind) {
        void* format = nullptr;
        // The look-up below goes through the watched slot and would add a call. Remembering the
        // count and cutting back to it drops just that addition and keeps the earlier calls.
        size_t recorded = recorder.calls.size();
        zxsrv::host::xfrname(host.taskHandle(), name, static_cast<int32_t>(std::string_view(name).size()), kind, 0,
                             &format);
        recorder.calls.resize(recorded);  // the test's own look-up is not the module's
        return format;
    }

    // Declared before the recorder, which holds a pointer to it, and therefore destroyed after it.
    zxhost::Host host;
    int secondAnchor = 0;
    ConnectorScript script;
    Connector* connector = nullptr;
    HostCallRecorder recorder;
};

// Defaults for bind, so that a test names only the settings it varies. Version 9.1 lies above the
// lowest supported major version, 9.
struct BindOptions {
    bool allowAbsentColumns = false;
    bool trimText = false;
    int32_t serverMajor = 9;
    int32_t serverMinor = 1;
    int32_t transcodeFlags = 0;
};

// The script's input fields bound to the columns of an input table.
class InputTableTest : public ColumnTest {
protected:
    explicit InputTableTest(zxhost::HostEncoding encoding = zxhost::HostEncoding::utf8) : ColumnTest(encoding) {}

    // Runs before the base TearDown because the columns and the vector are to be gone when the
    // pools are counted. The sentinel test keeps freeColumnArray from being given an address that
    // is not an array.
    void TearDown() override {
        if (columns != untouched) zxsrv::freeColumnArray(columns);
        zxsrv::host::xvgett(vector);
        ColumnTest::TearDown();
    }

    void addColumns(const std::vector<zxhost::TableColumn>& added) {
        // A failed ASSERT leaves only this helper, not the test that called it, so later columns
        // are not added but the test goes on.
        for (const zxhost::TableColumn& column : added) ASSERT_TRUE(table.addColumn(column)) << column.name;
    }

    // The script's inputs and the table's columns must be set up first, as the number of inputs is
    // passed as the column count. Call it once per test: a second call overwrites vector and
    // columns, and TearDown releases only the last pair.
    HostVector* bind(BindOptions options = {}) {
        int64_t before = host.pool().bytesInUse();
        vector = zxsrv::initInputColumns(connector, table.handle(), static_cast<int32_t>(script.inputs.size()),
                                         options.allowAbsentColumns, options.trimText, options.serverMajor,
                                         options.serverMinor, options.transcodeFlags, &columns);
        // The difference counts what is still held on return. A failed binding that gave
        // everything back leaves 0.
        bytesBound = host.pool().bytesInUse() - before;
        return vector;
    }

    // The next row of the table into the records' host value buffers.
    void readRow() {
        // Needs a vector from bind, into whose variables the row is moved. The row must be read
        // first, since moveIntoVariables takes no table and works on the current one.
        HostAccessRecord access = zxsrv::accessRecordFor(table.handle());
        ASSERT_EQ(zxsrv::readRow(access), zxsrv::RowRead::row);
        ASSERT_TRUE(zxsrv::moveIntoVariables(vector));
    }

    // Differs from null, so a test can tell a binding that left the output pointer alone from one
    // that set it to null. It is compared but must not be dereferenced.
    static inline InputColumn* const untouched = reinterpret_cast<InputColumn*>(0x1);  // no binding writes this

    zxhost::Table table;
    InputColumn* columns = untouched;
    HostVector* vector = nullptr;
    int64_t bytesBound = 0;  // pool bytes the binding kept
};

}  // namespace zxtest

#endif
