// The module reaches the host only through the inline stubs of
// zxsrv::host. Each stub must call the operation at its own vector and
// slot, clear that vector's byte of GCB_TSSVEC and nothing else, pass its
// arguments on unchanged and hand the operation's result back.
//
// The fake GCB below fills every slot of every vector with a trap that
// records its slot; a probe installed at the expected (vector, slot)
// records the arguments it receives.
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "zxsrv.h"

namespace {

namespace host = zxsrv::host;

// ---- Traps: the operations of every slot nobody should reach ----------

struct TrapRecord {
    int calls = 0;
    // -1 means no trap has run since the last reset. Only the slot is kept, not the vector,
    // because the same trap functions fill every vector.
    int slot = -1;
};
// Shared by all traps. A test that expects zero trap calls has to reset this first, since a count
// left by an earlier test or row would still be here.
TrapRecord trapRecord;

// Negative on purpose: the table rows expect 0x5100 plus a slot number, so a stub that lands in a
// trap also fails the comparison of its result.
constexpr int32_t trapResult = -99;

// The slot is a template parameter because a plain function pointer carries no state. Each
// instantiation is a separate function that knows its own number.
template <size_t Slot>
int32_t trap() {
    ++trapRecord.calls;
    trapRecord.slot = static_cast<int>(Slot);
    return trapResult;
}

// Expands to one trap per index in order, so the element at index n is trap<n>; for three slots
// that is trap<0>, trap<1>, trap<2>.
template <size_t... Slots>
std::array<HostOperation, sizeof...(Slots)> makeTraps(std::index_sequence<Slots...>) {
    return {reinterpret_cast<HostOperation>(&trap<Slots>)...};
}

// Built on first use and kept for the whole run. FakeHost copies this table for each vector, so
// installing a probe leaves the original intact for uninstall to read back.
const std::array<HostOperation, hostVectorSlotCount>& traps() {
    static const auto all = makeTraps(std::make_index_sequence<hostVectorSlotCount>());
    return all;
}

// ---- Probes: record the arguments and return a chosen result ----------

// The recording shared by all probes of one signature (and inserts).
template <class Result, class... Recorded>
struct ProbeRecord {
    using Arguments = std::tuple<Recorded...>;
    // Static because the operation is reached as a bare function pointer with no object behind it.
    // Rows whose probes have the same signature therefore share one recording, and reset has to
    // run before each use.
    static inline int calls = 0;
    static inline Arguments received{};
    static inline Result result{};

    // Clears the previous row's arguments too, so a probe that is not reached cannot pass by still
    // holding equal values.
    static void reset(Result newResult) {
        calls = 0;
        received = Arguments{};
        result = newResult;
    }
    static Result record(Arguments arguments) {
        ++calls;
        received = arguments;
        return result;
    }
};

// Probe<R (*)(A...)>: an operation of that type. For a C-variadic type,
// Inserts names the types of the values expected after the named ones.
template <class Function, class... Inserts>
struct Probe;

// Handles operations with a fixed parameter list. The parameter types are decayed so that the
// tuple stores values that can be reset and assigned.
template <class R, class... A>
struct Probe<R (*)(A...)> : ProbeRecord<R, std::decay_t<A>...> {
    // The braces build the Arguments tuple. The Probe:: prefix is needed because record sits in a
    // base class that depends on the template parameters, where an unqualified name would not be
    // found.
    static R call(A... arguments) { return Probe::record({arguments...}); }
    static HostOperation operation() { return reinterpret_cast<HostOperation>(&call); }
};

// Takes the list by reference so that successive calls move through the same list. T must be the
// type as it arrives after default argument promotion, for example double and not float.
template <class T>
T nextValue(va_list& values) {
    return va_arg(values, T);
}

// For variadic operations with one named parameter. va_start must name the last named parameter,
// hence a separate specialization for two.
template <class R, class A1, class... Inserts>
struct Probe<R (*)(A1, ...), Inserts...> : ProbeRecord<R, A1, Inserts...> {
    static R call(A1 first, ...) {
        va_list values;
        va_start(values, first);
        // Braces matter here: they guarantee that the nextValue calls run from left to right, so
        // the inserts are read in the order passed. With parentheses the order would be
        // unspecified. With no Inserts, nothing is read from the list.
        std::tuple<A1, Inserts...> arguments{first, nextValue<Inserts>(values)...};
        va_end(values);
        return Probe::record(arguments);
    }
    static HostOperation operation() { return reinterpret_cast<HostOperation>(&call); }
};

// The same scheme with two named parameters, as in the xpmlog row that passes 716 and 113 by name
// and then reads four inserts.
template <class R, class A1, class A2, class... Inserts>
struct Probe<R (*)(A1, A2, ...), Inserts...> : ProbeRecord<R, A1, A2, Inserts...> {
    static R call(A1 first, A2 second, ...) {
        va_list values;
        va_start(values, second);
        std::tuple<A1, A2, Inserts...> arguments{first, second, nextValue<Inserts>(values)...};
        va_end(values);
        return Probe::record(arguments);
    }
    static HostOperation operation() { return reinterpret_cast<HostOperation>(&call); }
};

// ---- The fake GCB -----------------------------------------------------

class FakeHost {
public:
    // Gives every vector its own copy of the trap table and points the GCB at the copies. storage_
    // must not be resized afterwards, because gcb_.vectors holds addresses inside it.
    FakeHost() : storage_(hostVectorCount, traps()) {
        for (int vector = 0; vector < hostVectorCount; ++vector) gcb_.vectors[vector] = storage_[vector].data();
    }

    GCB* gcb() { return &gcb_; }

    // Takes effect at once, since the GCB points straight at this storage.
    void install(int vector, int slot, HostOperation operation) { storage_[vector][slot] = operation; }
    void uninstall(int vector, int slot) { storage_[vector][slot] = traps()[slot]; }

    // Sets a non-zero mark so that a byte cleared by a stub stands out from the bytes left alone.
    void markAllVectors() {
        for (uint8_t& byte : gcb_.GCB_TSSVEC) byte = 1;
    }
    // Counts any value other than 1 as cleared, so a byte overwritten with something else is
    // listed too. The caller checks separately that the expected byte is exactly 0.
    std::vector<int> clearedVectors() const {
        std::vector<int> cleared;
        for (int vector = 0; vector < hostVectorCount; ++vector) {
            if (gcb_.GCB_TSSVEC[vector] != 1) cleared.push_back(vector);
        }
        return cleared;
    }

private:
    std::vector<std::array<HostOperation, hostVectorSlotCount>> storage_;
    GCB gcb_{};
};

class HostStubsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The anchor is a global, so the previous value is kept and put back in TearDown, even
        // when a test has set the anchor to null itself.
        savedAnchor_ = v_global_gcb_anchor;
        v_global_gcb_anchor = fake.gcb();
    }
    void TearDown() override { v_global_gcb_anchor = savedAnchor_; }

    // GoogleTest builds a new fixture for each test, so changes to this GCB do not carry over into
    // the next test.
    FakeHost fake;

private:
    GCB* savedAnchor_ = nullptr;
};

// ---- One row per stub ---------------------------------------------------

struct StubCase {
    // The text before the first space must be the stub's name, because the duplicate check groups
    // rows by it. Anything after the space is free description.
    std::string name;
    int vector;
    int slot;
    // Type-erased so that rows for stubs with different signatures fit in one list. The row is
    // passed back in, so the check reads vector and slot from it.
    std::function<void(FakeHost&, const StubCase&)> check;
};

// A row: the stub is called with arguments; the probe of type P sits at
// (vector, slot) and must receive exactly those arguments.
template <class P, class Stub, class... Values>
StubCase stubCase(std::string name, int vector, int slot, Stub stub, Values... arguments) {
    // Captures by copy because the check runs after stubCases has returned. Pointers among the
    // arguments are copied as pointers, so what they refer to must outlive that call.
    return {std::move(name), vector, slot, [=](FakeHost& fake, const StubCase& row) {
                // Tied to the slot so that the result identifies the operation: slot 70 gives
                // 0x5146.
                const int32_t result = 0x5100 + row.slot;
                P::reset(result);
                fake.install(row.vector, row.slot, P::operation());
                const int32_t returned = stub(arguments...);
                // Puts the trap back, so a later row that reaches this slot by mistake is caught.
                fake.uninstall(row.vector, row.slot);

                EXPECT_EQ(P::calls, 1) << "the operation at " << row.vector << "/" << row.slot << " was not called";
                // Relies on the caller having reset trapRecord before running the row.
                EXPECT_EQ(trapRecord.calls, 0) << "slot " << trapRecord.slot << " of a vector was reached instead";
                EXPECT_EQ(returned, result);
                // Built from the same values, converted to the operation's own parameter types, so
                // an int literal such as 9 is compared in the type the operation receives.
                const typename P::Arguments expected(arguments...);
                EXPECT_EQ(P::received, expected);
                // Exactly one vector may have changed: an extra cleared byte makes the list
                // longer, and a missing one leaves it empty.
                EXPECT_EQ(fake.clearedVectors(), std::vector<int>{row.vector});
                EXPECT_EQ(fake.gcb()->GCB_TSSVEC[row.vector], 0);
            }};
}

// Wraps the stub in a generic lambda so that stubCase can take it as one object whatever its
// parameter list; the arguments convert to the stub's parameter types at the call.
#define STUB(name) [](auto... arguments) { return host::name(arguments...); }

// Makes a recognisable address that must only be passed on and compared, never dereferenced.
template <class T>
T* fakePointer(uintptr_t address) {
    return reinterpret_cast<T*>(address);
}

// Every argument gets its own value, including those the module passes as
// 0, so that a dropped or swapped argument shows. Texts are real strings
// because a failure message prints them.
std::vector<StubCase> stubCases() {
    // These are static because the rows keep their addresses after this function returns.
    static char buffer[] = "buffer";
    static char* bufferAddress = buffer;
    static int32_t lengthWord = 0;
    static int64_t integer = 0;
    static double number = 0;
    static void* handle = nullptr;
    static FormatRequest request{};
    static HostColumnDescriptor* descriptorOut = nullptr;
    static HostVector* vectorOut = nullptr;
    auto* table = fakePointer<HostTable>(0x7100);
    auto* binding = fakePointer<HostVector>(0x7200);
    auto* descriptor = fakePointer<HostColumnDescriptor>(0x7300);
    auto* access = fakePointer<HostAccessRecord>(0x7400);
    void* task = fakePointer<void>(0x7500);
    void* formatHandle = fakePointer<void>(0x7600);
    const void* stored = fakePointer<const void>(0x7700);
    void* destination = fakePointer<void>(0x7800);
    const char* name = "ZXOPTIONS";
    const char* insert = "LVC";
    // All four differ but fit in 32 bits, so they cannot show narrowing. The xpmlog row with
    // inserts adds 1 << 40 for that: cut to 32 bits it would become 0.
    const int64_t a = 0x1111;
    const int64_t b = 0x2222;
    const int64_t c = 0x3333;
    const int64_t d = 0x4444;

    // The vector and slot numbers are the host's own numbering; where it
    // gives none (the binding routines and xvnamei), the header's constants.
    return {
        // Messages
        stubCase<Probe<XpmlogFunction>>("xpmlog without inserts", 39, 70, STUB(xpmlog), 716, 99),
        stubCase<Probe<XpmlogFunction, int64_t, const char*, int64_t, int64_t>>(
            "xpmlog with four inserts", 39, 70, STUB(xpmlog), 716, 113, int64_t{-5}, insert, int64_t{1} << 40, d),
        stubCase<Probe<XpmrlogFunction>>("xpmrlog", 39, 125, STUB(xpmrlog), task, 716, 113, insert),
        stubCase<Probe<XpslogFunction, const char*, int64_t, double>>("xpslog", 39, 89, STUB(xpslog), "%s %ld %g",
                                                                       insert, int64_t{-7}, 2.5),
        // Options and environment
        stubCase<Probe<WyrcgetFunction>>("wyrcget", 0, 265, STUB(wyrcget), name, 9, a, b, c, buffer, &lengthWord,
                                         task),
        stubCase<Probe<XyrcgefFunction>>("xyrcgef", 39, 56, STUB(xyrcgef), name, 9, a, b, c, &bufferAddress,
                                         &lengthWord, d, task),
        stubCase<Probe<WzosvarFunction>>("wzosvar", 0, 316, STUB(wzosvar), name, 9, buffer, 6, &lengthWord),
        // Values
        stubCase<Probe<WzrlchrFunction>>("wzrlchr", 0, 320, STUB(wzrlchr), name, 4, 3, &lengthWord, &integer),
        stubCase<Probe<WzstrloFunction>>("wzstrlo", 0, 330, STUB(wzstrlo), buffer, 6),
        stubCase<Probe<WzrftrcFunction>>("wzrftrc", 0, 318, STUB(wzrftrc), stored, 5, &number),
        stubCase<Probe<WzcftrcFunction>>("wzcftrc", 0, 281, STUB(wzcftrc), destination, 6, -1.25),
        // Formats
        stubCase<Probe<XfrnameFunction>>("xfrname", 39, 27, STUB(xfrname), task, name, 9, int32_t{'I'}, a, &handle),
        stubCase<Probe<FormatByHandleFunction>>("xfxbin", 39, 20, STUB(xfxbin), &request, formatHandle),
        stubCase<Probe<FormatByHandleFunction>>("xfxbpn", 39, 22, STUB(xfxbpn), &request, formatHandle),
        stubCase<Probe<FormatFunction>>("zfmb", 39, 185, STUB(zfmb), &request),
        stubCase<Probe<FormatFunction>>("wzifmn", 0, 305, STUB(wzifmn), &request),
        // Tables
        stubCase<Probe<XoinfoFunction>>("xoinfo", 212, 50, STUB(xoinfo), table, 16, static_cast<void*>(&integer)),
        stubCase<Probe<XvfindFunction>>("xvfind", 212, 60, STUB(xvfind), table, name, 9, &lengthWord, a),
        stubCase<Probe<XvnameFunction>>("xvname", 48, 42, STUB(xvname), table, 7, &descriptorOut),
        stubCase<Probe<XvgetiFunction>>("xvgeti", tableVector, xvgetiSlot, STUB(xvgeti), table, 3, &vectorOut),
        stubCase<Probe<XvgetdFunction>>("xvgetd", tableVector, xvgetdSlot, STUB(xvgetd), binding, 2, a,
                                        static_cast<void*>(buffer), 8, 1, b, c),
        stubCase<Probe<TableFunction>>("xvsele", tableVector, xvseleSlot, STUB(xvsele), table),
        stubCase<Probe<VectorFunction>>("xvgete", tableVector, xvgeteSlot, STUB(xvgete), binding),
        stubCase<Probe<VectorMoveFunction>>("xyvget", tableVector, xyvgetSlot, STUB(xyvget), binding, a),
        stubCase<Probe<VectorFunction>>("xvgett", tableVector, xvgettSlot, STUB(xvgett), binding),
        stubCase<Probe<XvputiFunction>>("xvputi", tableVector, xvputiSlot, STUB(xvputi), table, 4, a, &vectorOut),
        stubCase<Probe<XvnameiFunction>>("xvnamei", variableVector, xvnameiSlot, STUB(xvnamei), descriptor),
        stubCase<Probe<XvputdFunction>>("xvputd", tableVector, xvputdSlot, STUB(xvputd), binding, descriptor, a,
                                        static_cast<void*>(buffer), 8, &lengthWord, b),
        stubCase<Probe<VectorFunction>>("xvpute", tableVector, xvputeSlot, STUB(xvpute), binding),
        stubCase<Probe<VectorMoveFunction>>("xyvput", tableVector, xyvputSlot, STUB(xyvput), binding, b),
        stubCase<Probe<VectorFunction>>("xvputt", tableVector, xvputtSlot, STUB(xvputt), binding),
        stubCase<Probe<XofprcFunction>>("xofprc", 48, 39, STUB(xofprc), access, -3, 4),
    };
}

TEST_F(HostStubsTest, EachStubReachesItsOwnVectorAndSlotWithItsArguments) {
    for (const StubCase& row : stubCases()) {
        SCOPED_TRACE(row.name);
        // Must be repeated for every row, otherwise the byte cleared by the previous row would be
        // reported as well.
        fake.markAllVectors();
        trapRecord = {};
        row.check(fake, row);
    }
}

// The binding stubs share a vector; no two stubs may share a slot.
TEST_F(HostStubsTest, NoTwoStubsShareAVectorAndSlot) {
    std::vector<std::tuple<std::string, int, int>> seen;
    for (const StubCase& row : stubCases()) {
        // Turns "xpmlog with four inserts" into "xpmlog". Without a space, find returns npos and
        // substr keeps the whole name.
        const std::string stub = row.name.substr(0, row.name.find(' '));
        for (const auto& [other, vector, slot] : seen) {
            // Rows of the same stub may repeat a position, as both xpmlog rows do at 39/70; only
            // different names at one position fail.
            EXPECT_FALSE(other != stub && vector == row.vector && slot == row.slot)
                << stub << " and " << other << " both at " << vector << "/" << slot;
        }
        seen.emplace_back(stub, row.vector, row.slot);
    }
}

// ---- Routines reached through records rather than vectors -------------

struct PoolProbe {
    static inline HostPool* pool = nullptr;
    static inline int64_t size = 0;
    static inline int32_t flags = 0;
    static inline void* block = nullptr;
    static inline int32_t zero = 0;
    static inline int32_t four = 0;
    // Nothing resets these counts, so another test that uses this probe has to compare against
    // their values beforehand or clear them.
    static inline int allocations = 0;
    static inline int releases = 0;
    // Only its address matters: it is a recognisable block to return, which is why 16 bytes do
    // while the test asks for 4096.
    static inline char storage[16];

    static void* allocate(HostPool* from, int64_t bytes, int32_t allocationFlags) {
        ++allocations;
        pool = from;
        size = bytes;
        flags = allocationFlags;
        return storage;
    }
    static void release(HostPool* from, void* given, int32_t zeroArgument, int32_t fourArgument) {
        ++releases;
        pool = from;
        block = given;
        zero = zeroArgument;
        four = fourArgument;
    }
};

TEST_F(HostStubsTest, PoolHandlersReachThePoolsOperations) {
    const HostPoolOperations operations{&PoolProbe::allocate, &PoolProbe::release};
    HostPool pool{&operations};

    EXPECT_EQ(host::vmalloc_handler(&pool, 4096, poolFlagsTemporary), static_cast<void*>(PoolProbe::storage));
    EXPECT_EQ(PoolProbe::allocations, 1);
    EXPECT_EQ(PoolProbe::pool, &pool);
    EXPECT_EQ(PoolProbe::size, 4096);
    EXPECT_EQ(PoolProbe::flags, poolFlagsTemporary);
    EXPECT_EQ(PoolProbe::releases, 0);

    // Cleared so that the later check proves release received the pool, not that allocate left it
    // behind.
    PoolProbe::pool = nullptr;
    // The offset of 3 shows that the block pointer is passed on untouched, and 7 and 9 differ from
    // the 0 and 4 in the field names, so a stub that filled in those constants would fail.
    host::vmfree_handler(&pool, PoolProbe::storage + 3, 7, 9);
    EXPECT_EQ(PoolProbe::releases, 1);
    EXPECT_EQ(PoolProbe::pool, &pool);
    EXPECT_EQ(PoolProbe::block, static_cast<void*>(PoolProbe::storage + 3));
    EXPECT_EQ(PoolProbe::zero, 7);
    EXPECT_EQ(PoolProbe::four, 9);
    EXPECT_EQ(PoolProbe::allocations, 1);
}

struct ContextCase {
    const char* name;
    bool alternate;
    bool alternateHasTask;
    bool gcbHasTask;
};

TEST_F(HostStubsTest, TaskAndPoolComeFromTheAlternateContextWhenThereIsOne) {
    // The two integers serve only as distinct addresses, telling the two tasks' handles apart.
    int gcbTaskHandle = 0;
    int alternateTaskHandle = 0;
    HostTask gcbTask{&gcbTaskHandle};
    HostTask alternateTask{&alternateTaskHandle};
    HostPool* gcbPool = fakePointer<HostPool>(0x8100);
    HostPool* alternatePool = fakePointer<HostPool>(0x8200);

    const std::vector<ContextCase> cases = {
        {"no alternate context", false, false, true},
        {"no alternate context, no task", false, false, false},
        {"alternate context", true, true, true},
        {"alternate context without a task does not fall back", true, false, true},
        {"alternate context, GCB without a task", true, true, false},
    };
    for (const ContextCase& row : cases) {
        SCOPED_TRACE(row.name);
        HostContext alternateContext{row.alternateHasTask ? &alternateTask : nullptr, alternatePool};
        GCB* gcb = fake.gcb();
        gcb->task = row.gcbHasTask ? &gcbTask : nullptr;
        gcb->pool = gcbPool;
        gcb->alternateContext = row.alternate ? &alternateContext : nullptr;

        const HostContext active = host::activeContext();
        // The conditional yields a temporary copy in both cases, and binding it to a const
        // reference keeps it alive to the end of the iteration.
        const HostContext& expected = row.alternate ? alternateContext : HostContext{gcb->task, gcbPool};
        EXPECT_EQ(active.task, expected.task);
        EXPECT_EQ(active.pool, expected.pool);
        // A context without a task must give a null handle. In the fourth case the GCB does have a
        // task, yet null is expected because the alternate context wins as a whole.
        void* expectedHandle = expected.task != nullptr ? expected.task->taskHandle : nullptr;
        EXPECT_EQ(host::taskHandle(), expectedHandle);
        // alternateContext dies with this iteration, so the GCB must not go on pointing at it.
        gcb->alternateContext = nullptr;
    }
}

TEST_F(HostStubsTest, NoAnchoredGcbGivesNoContext) {
    // With no GCB to read, both lookups must return nulls instead of following the anchor.
    v_global_gcb_anchor = nullptr;
    const HostContext active = host::activeContext();
    EXPECT_EQ(active.task, nullptr);
    EXPECT_EQ(active.pool, nullptr);
    EXPECT_EQ(host::taskHandle(), nullptr);
}

TEST_F(HostStubsTest, LoadExtensionCallsSlotNineOfTheKernelsOperations) {
    using LoadProbe = Probe<LoadExtensionFunction>;
    std::array<HostOperation, 16> operations{};
    // Traps surround the probe, so a call through a neighbouring slot is recorded with its number.
    for (size_t slot = 0; slot < operations.size(); ++slot) operations[slot] = traps()[slot];
    operations[9] = LoadProbe::operation();
    HostKernelHandle kernel{operations.data(), fakePointer<void>(0x9100), nullptr};
    const std::u32string name = U"jwcnxssl";
    Connector* connector = fakePointer<Connector>(0x9200);
    void* context = fakePointer<void>(0x9300);
    trapRecord = {};
    LoadProbe::reset(connector);

    // The length 8 counts the 32-bit characters of the name, not its bytes.
    EXPECT_EQ(host::loadExtension(&kernel, reinterpret_cast<const uint32_t*>(name.data()), 8, context), connector);
    EXPECT_EQ(LoadProbe::calls, 1);
    EXPECT_EQ(trapRecord.calls, 0) << "slot " << trapRecord.slot << " was reached instead";
    EXPECT_EQ(LoadProbe::received,
              LoadProbe::Arguments(&kernel, reinterpret_cast<const uint32_t*>(name.data()), 8, context));
}

TEST_F(HostStubsTest, TranscodeCallsTheTranscodersOperation) {
    using TranscodeProbe = Probe<TranscodeFunction>;
    // The record holds the operation with its real type, so the probe's call is stored directly,
    // without the cast to HostOperation.
    HostTranscoder transcoder{&TranscodeProbe::call};
    const char source[] = "abc";
    char target[8] = {};
    int64_t produced = 0;
    int32_t flags = 1;
    // A negative result shows that the sign survives the way back through the stub.
    TranscodeProbe::reset(-21);

    EXPECT_EQ(host::transcode(&transcoder, source, 3, target, 8, &produced, &flags), -21);
    EXPECT_EQ(TranscodeProbe::calls, 1);
    // The last two arguments are compared as addresses; the probe writes nothing through them, so
    // produced and flags keep their initial values.
    EXPECT_EQ(TranscodeProbe::received,
              TranscodeProbe::Arguments(&transcoder, source, 3, target, 8, &produced, &flags));
}

}  // namespace
