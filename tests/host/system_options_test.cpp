// The stand-in host's system options and environment as the module reaches
// them (wyrcget, xyrcgef, wzosvar in the GCB's vectors), and wzstrlo.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "host/host.h"

namespace {

using zxhost::Host;

// Takes the address out of the GCB's vector table and casts it to Function. Nothing checks the
// cast, so each caller must pair the function type with the vector and slot that hold that
// routine.
template <class Function>
Function routine(Host& host, int vector, int slot) {
    return reinterpret_cast<Function>(host.gcb()->vectors[vector][slot]);
}

// The buffer is filled with this byte before a call, so a byte the routine wrote can be told from
// one it left alone. None of the values copied in these tests contains it.
constexpr char guard = '#';
// Must be at least the largest capacity tested, which is 50. expectCopied takes the part of the
// buffer from capacity on, and substr throws when that start lies past the end.
constexpr int32_t bufferSize = 64;

// What one option lookup gave: status, reported length and the buffer's bytes.
struct Fetched {
    int32_t status = 0;
    int32_t length = 0;
    std::string buffer;  // all bufferSize bytes, guard bytes included
};

// One way of reading a host option: name (with explicit length) and capacity in.
using OptionFetch = std::function<Fetched(Host&, std::string_view name, int32_t capacity)>;

// For this routine the length is in and out: it goes in as the capacity of the buffer and comes
// back as the full length of the value, which may be larger.
Fetched byWyrcget(Host& host, std::string_view name, int32_t capacity) {
    Fetched result;
    result.buffer.assign(bufferSize, guard);
    result.length = capacity;
    result.status = routine<WyrcgetFunction>(host, systemVector, wyrcgetSlot)(
        name.data(), static_cast<int32_t>(name.size()), 0, 0, 0, result.buffer.data(), &result.length,
        host.taskHandle());
    return result;
}

// Differs from byWyrcget in how the buffer is handed over: the routine gets the address of a
// pointer to it, not the pointer itself. The length is again capacity on the way in and full
// length on the way out.
Fetched byXyrcgef(Host& host, std::string_view name, int32_t capacity) {
    Fetched result;
    result.buffer.assign(bufferSize, guard);
    result.length = capacity;
    char* buffer = result.buffer.data();
    result.status = routine<XyrcgefFunction>(host, serviceVector, xyrcgefSlot)(
        name.data(), static_cast<int32_t>(name.size()), 0, 0, 0, &buffer, &result.length, 0, host.taskHandle());
    return result;
}

// Here capacity is passed by value and the length is an output only, so the two cannot be mixed up
// as they can in the option routines.
Fetched byWzosvar(Host& host, std::string_view name, int32_t capacity) {
    Fetched result;
    result.buffer.assign(bufferSize, guard);
    // No expected length is negative, so a call that leaves the length unwritten fails the
    // comparison instead of passing by chance.
    result.length = -1;
    result.status = routine<WzosvarFunction>(host, systemVector, wzosvarSlot)(
        name.data(), static_cast<int32_t>(name.size()), result.buffer.data(), capacity, &result.length);
    return result;
}

// The buffer holds value in its first bytes and guard bytes from capacity on.
void expectCopied(const Fetched& fetched, std::string_view value, int32_t capacity) {
    // The part to compare ends at the shorter of value and capacity. A 37-byte value with capacity
    // 10 gives 10 bytes to compare and 54 guard bytes after them; "30" with capacity 32 gives 2
    // bytes and 32 guard bytes. What lies between the value's end and the capacity is left
    // unchecked.
    std::size_t copied = std::min<std::size_t>(value.size(), static_cast<std::size_t>(capacity));
    EXPECT_EQ(fetched.buffer.substr(0, copied), value.substr(0, copied));
    EXPECT_EQ(fetched.buffer.substr(static_cast<std::size_t>(capacity)),
              std::string(bufferSize - static_cast<std::size_t>(capacity), guard))
        << "nothing is written at or beyond the capacity";
}

struct OptionRoutine {
    const char* name;
    OptionFetch fetch;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the routine's name for a
// parameter in place of the raw bytes of the struct.
void PrintTo(const OptionRoutine& routine, std::ostream* out) { *out << routine.name; }

// GoogleTest builds a new fixture for each test, so every test starts with its own Host and no
// option set by another test is visible.
class HostOptions : public ::testing::TestWithParam<OptionRoutine> {
protected:
    Fetched fetch(std::string_view name, int32_t capacity = 32) { return GetParam().fetch(host, name, capacity); }

    Host host;
};

TEST_P(HostOptions, NamesAreLookedUpWithoutRegardToCase) {
    // The name is stored in mixed case and then asked for in three other spellings, so the match
    // has to ignore case on the stored side as well as on the side of the request.
    host.options().set("ZxSrvHost", "server.example");
    for (std::string_view name : {"ZXSRVHOST", "zxsrvhost", "ZxSrVhOsT"}) {
        Fetched fetched = fetch(name);
        EXPECT_EQ(fetched.status, 0) << name;
        EXPECT_EQ(fetched.length, 14) << name;
        expectCopied(fetched, "server.example", 32);
    }
    EXPECT_EQ(host.options().get("zxsrvHOST"), "server.example");
}

TEST_P(HostOptions, NameLengthIsHonoured) {
    host.options().set("ZXSRVPORT", "8443");
    // The view covers the 9 bytes of ZXSRVPORT while XYZ follows directly in memory. A routine
    // that looked for a terminator would search for the longer name and find nothing.
    Fetched longer = fetch(std::string_view("ZXSRVPORTXYZ", 9));
    EXPECT_EQ(longer.status, 0) << "only the first nameLength bytes are the name";
    EXPECT_EQ(longer.length, 4);
    // The opposite error: 5 bytes give ZXSRV, which is a prefix of the option that is set but not
    // a name of its own, so a prefix must not match.
    EXPECT_EQ(fetch(std::string_view("ZXSRVPORT", 5)).status, hostStatusNoValue);
    EXPECT_EQ(fetch("").status, hostStatusNoValue);
}

TEST_P(HostOptions, NoValueStatusesTellNeverSetFromEmpty) {
    EXPECT_EQ(fetch("ZXOPTIONS").status, hostStatusNoValue);
    // An option set to nothing gets a different status from one that was never set, and a caller
    // can tell the two apart by status alone.
    host.options().set("ZXOPTIONS", "");
    EXPECT_EQ(fetch("ZXOPTIONS").status, hostStatusEmptyValue);
    EXPECT_EQ(fetch("zxoptions").status, hostStatusEmptyValue);
    host.options().set("zxoptions", "iwa=yes");
    EXPECT_EQ(fetch("ZXOPTIONS").status, 0);
    // Unsetting goes back to the never-set status and not to the empty one, and get then gives no
    // value at all.
    host.options().unset("ZxOptions");
    EXPECT_EQ(fetch("ZXOPTIONS").status, hostStatusNoValue);
    EXPECT_EQ(host.options().get("ZXOPTIONS"), std::nullopt);
}

TEST_P(HostOptions, CopiesUpToTheCapacityAndReportsTheFullLength) {
    const std::string value = "zxsrvprotocol=wireline,transcode=warn";  // 37 bytes
    host.options().set("ZXOPTIONS", value);
    // The capacities surround the 37 bytes of the value: none at all, a few, one short, an exact
    // fit and room to spare. A cut value still gives status 0, so a caller notices the cut by a
    // reported length above its capacity; at capacity 0 the call yields just the length.
    for (int32_t capacity : {0, 1, 10, 36, 37, 50}) {
        Fetched fetched = fetch("ZXOPTIONS", capacity);
        EXPECT_EQ(fetched.status, 0) << "capacity " << capacity;
        EXPECT_EQ(fetched.length, 37) << "capacity " << capacity;
        expectCopied(fetched, value, capacity);
    }
}

// Each HostOptions test runs once per routine, which holds both routines to the same results.
// GoogleTest builds the test names from the lambda, so the names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Routines, HostOptions,
                         ::testing::Values(OptionRoutine{"wyrcget", byWyrcget}, OptionRoutine{"xyrcgef", byXyrcgef}),
                         [](const ::testing::TestParamInfo<OptionRoutine>& info) { return info.param.name; });

class HostEnvironment : public ::testing::Test {
protected:
    Fetched fetch(std::string_view name, int32_t capacity = 32) { return byWzosvar(host, name, capacity); }

    Host host;
};

TEST_F(HostEnvironment, VariablesComeFromTheHostsTable) {
    host.options().setEnvironment("ZXSRVTIMEOUT", "30");
    Fetched fetched = fetch("ZXSRVTIMEOUT");
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.length, 2);
    expectCopied(fetched, "30", 32);

    // For a missing variable the tests ask just for a status other than 0, not for a particular
    // value.
    EXPECT_NE(fetch("ZXSRVMISSING").status, 0);
    EXPECT_EQ(fetch(std::string_view("ZXSRVTIMEOUTX", 12)).status, 0) << "only nameLength bytes are the name";

    // This is where variables and options part: an empty variable gives status 0 and length 0,
    // while an empty option gives hostStatusEmptyValue.
    host.options().setEnvironment("ZXSRVEMPTY", "");
    Fetched empty = fetch("ZXSRVEMPTY");
    EXPECT_EQ(empty.status, 0) << "a variable set to nothing exists";
    EXPECT_EQ(empty.length, 0);

    host.options().unsetEnvironment("ZXSRVTIMEOUT");
    EXPECT_NE(fetch("ZXSRVTIMEOUT").status, 0);
    EXPECT_EQ(host.options().environment("ZXSRVTIMEOUT"), std::nullopt);
}

TEST_F(HostEnvironment, CopiesUpToTheCapacityAndReportsTheFullLength) {
    const std::string value = "/opt/zxsrv/extensions:/usr/lib";  // 30 bytes
    host.options().setEnvironment("ZXSRV_EXTENSION_PATH", value);
    for (int32_t capacity : {0, 4, 29, 30, 40}) {
        Fetched fetched = fetch("ZXSRV_EXTENSION_PATH", capacity);
        EXPECT_EQ(fetched.status, 0) << "capacity " << capacity;
        EXPECT_EQ(fetched.length, 30) << "capacity " << capacity;
        expectCopied(fetched, value, capacity);
    }
}

TEST_F(HostEnvironment, ProcessEnvironmentOnlyWhenAskedFor) {
    // The process id in the name keeps test processes that run side by side, and variables already
    // in the environment, from meeting under the same name.
    const std::string name = "ZXHOSTCORE_TEST_VARIABLE_" + std::to_string(::getpid());
    ASSERT_EQ(::setenv(name.c_str(), "from-process", 1), 0);

    EXPECT_NE(fetch(name).status, 0) << "the process environment is not read by default";
    host.options().readProcessEnvironment(true);
    Fetched fetched = fetch(name);
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.length, 12);
    expectCopied(fetched, "from-process", 32);

    // The name now exists in both places with different values, which shows the order of the
    // search. Removing the table's entry afterwards leaves just the process variable for the next
    // step.
    host.options().setEnvironment(name, "from-table");
    EXPECT_EQ(fetch(name).buffer.substr(0, 10), "from-table") << "the host's table comes first";
    host.options().unsetEnvironment(name);

    // The process variable still exists here, so the failed lookup comes from the switch alone.
    host.options().readProcessEnvironment(false);
    EXPECT_NE(fetch(name).status, 0);

    // The variable is removed from the process first and reading is switched on again after that,
    // so a value remembered from the earlier lookup would show up as a wrong status 0.
    ASSERT_EQ(::unsetenv(name.c_str()), 0);
    host.options().readProcessEnvironment(true);
    EXPECT_NE(fetch(name).status, 0);
}

TEST_F(HostEnvironment, OptionsAndEnvironmentAreSeparate) {
    // Each store is filled under a name and then asked through the other store's routine: wzosvar
    // must not see an option, and wyrcget must not see a variable.
    host.options().set("ZXSRVTIMEOUT", "10");
    EXPECT_NE(fetch("ZXSRVTIMEOUT").status, 0);
    host.options().setEnvironment("ZXSRVHOST", "h");
    EXPECT_EQ(byWyrcget(host, "ZXSRVHOST", 32).status, hostStatusNoValue);
}

struct LowerCase {
    const char* name;
    std::string text;
    // Given apart from text because it may be shorter: with 4 for "ABCDEFGH" the last four letters
    // keep their case.
    int32_t length;
    std::string expected;
};

void PrintTo(const LowerCase& test, std::ostream* out) { *out << test.name; }

class Wzstrlo : public ::testing::TestWithParam<LowerCase> {};

TEST_P(Wzstrlo, LowerCasesAsciiInPlaceWithinTheLength) {
    Host host;
    const LowerCase& test = GetParam();
    // The routine changes the bytes in place and the parameter is const, so it works on a copy.
    std::string text = test.text;
    EXPECT_EQ(routine<WzstrloFunction>(host, systemVector, wzstrloSlot)(text.data(), test.length), 0);
    EXPECT_EQ(text, test.expected);
}

// The case with a NUL builds its strings with an explicit length, as a plain literal would end at
// the NUL and drop "CD". In the last two cases the bytes from 0x80 up must stay as they are, even
// where they stand for capital letters in UTF-8 or Latin-1, while the plain letters between them
// change.
const LowerCase lowerCases[] = {
    {"Whole", "HELLO World", 11, "hello world"},
    {"OnlyWithinTheLength", "ABCDEFGH", 4, "abcdEFGH"},
    {"ZeroLength", "ABC", 0, "ABC"},
    {"NotStoppedByNul", std::string("AB\0CD", 5), 5, std::string("ab\0cd", 5)},
    {"DigitsAndPunctuation", "ZX_1.A-B 9", 10, "zx_1.a-b 9"},
    {"Utf8BytesUntouched", "\xC3\x84X\xC3\x96Y", 6, "\xC3\x84x\xC3\x96y"},
    {"Latin1BytesUntouched", "\xC4\xD6\xDCZ", 4, "\xC4\xD6\xDCz"},
};

INSTANTIATE_TEST_SUITE_P(Texts, Wzstrlo, ::testing::ValuesIn(lowerCases),
                         [](const ::testing::TestParamInfo<LowerCase>& info) { return info.param.name; });

}  // namespace
