// The server URL, the default host, port and time-out, the protocol module
// and the server version test, against the stand-in host's options and
// environment.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"
#include "zxsrv.h"

namespace {

using OptionalText = std::optional<std::string>;

class ServerDefaultsTest : public zxtest::ModuleTest {
protected:
    // Sets a host option, or removes it for nullopt.
    void setHostOption(const std::string& name, const OptionalText& value) {
        if (value) {
            host.options().set(name, *value);
        } else {
            host.options().unset(name);
        }
    }

    void setEnvironment(const std::string& name, const OptionalText& value) {
        if (value) {
            host.options().setEnvironment(name, *value);
        } else {
            host.options().unsetEnvironment(name);
        }
    }
};

// ---- allocFullHost and freeFullHost ------------------------------------------

struct UrlCase {
    const char* host;  // null for a null argument
    std::string url;
};

// Null is handled first, since building a std::string from a null pointer is undefined behaviour.
void PrintTo(const UrlCase& c, std::ostream* out) {
    *out << (c.host == nullptr ? std::string("null") : "\"" + std::string(c.host) + "\"");
}

class FullHostTest : public ServerDefaultsTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(FullHostTest, BuildsTheUrlInAPoolBlockOfItsExactSize) {
    const UrlCase& param = GetParam();
    char* url = allocFullHost(param.host);
    // Stops the test on null, because the following checks and the release need a real block.
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, param.url.c_str());
    EXPECT_NE(url, param.host) << "the URL is always a new block";
    EXPECT_EQ(host.pool().blocksInUse(), 1);
    EXPECT_EQ(host.pool().bytesInUse(), static_cast<int64_t>(param.url.size() + 1));
    // Just one block is in use at this point, so the flags found in the report belong to the URL.
    EXPECT_NE(host.pool().leakReport().find("flags 0x3006"), std::string::npos) << host.pool().leakReport();
    freeFullHost(url);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, FullHostTest,
    ::testing::Values(UrlCase{nullptr, "http://"},
                      UrlCase{"", "http://"},
                      UrlCase{"dataserver", "http://dataserver"},
                      UrlCase{"dataserver:21036", "http://dataserver:21036"},
                      UrlCase{"https://dataserver:21036/x", "https://dataserver:21036/x"},
                      UrlCase{"http://dataserver", "http://dataserver"},
                      // The prefixes alone are URLs too.
                      UrlCase{"https://", "https://"},
                      UrlCase{"http://", "http://"},
                      // The prefix test is case-sensitive.
                      UrlCase{"HTTP://dataserver", "http://HTTP://dataserver"},
                      UrlCase{"Https://dataserver", "http://Https://dataserver"},
                      // Shorter than either prefix: never a URL.
                      UrlCase{"http:/", "http://http:/"},
                      UrlCase{"http", "http://http"},
                      UrlCase{"https:/", "http://https:/"},
                      // Only the start is examined.
                      UrlCase{"ftp://http://x", "http://ftp://http://x"},
                      UrlCase{" http://x", "http:// http://x"}));

TEST_F(ServerDefaultsTest, AllocFullHostGivesNullWhenThePoolFails) {
    for (const char* name : {static_cast<const char*>(nullptr), "", "dataserver", "https://dataserver"}) {
        SCOPED_TRACE(name == nullptr ? "null" : name);
        // Armed anew for each name, so that the first allocation of each call fails, and disarmed
        // at the end of the pass.
        host.pool().failAllocation(1);
        EXPECT_EQ(allocFullHost(name), nullptr);
        EXPECT_EQ(host.pool().blocksInUse(), 0);
        host.pool().failAllocation(0);
    }
    // One failure for each of the four names shows that each call really asked the pool, including
    // those for null and for a name that already is a URL.
    EXPECT_EQ(host.pool().failedAllocations(), 4);
}

TEST_F(ServerDefaultsTest, FreeFullHostOfNullDoesNothing) {
    freeFullHost(nullptr);
    EXPECT_EQ(host.pool().invalidReleases(), 0);
}

// ---- getDefaultHost ------------------------------------------------------------

constexpr char guardByte = '#';
// These bytes follow the buffer only; unlike a two-sided guard, nothing is placed in front of it.
constexpr int32_t guardBytes = 16;

struct DefaultHostCase {
    OptionalText option;  // "ZXSRVHOST", nullopt: unset
    int32_t length;       // the buffer's capacity
    // Compared by length, so a terminator counts only if it is part of this text. Its absence here
    // means the buffer is not terminated within its length.
    std::string written;  // the bytes the buffer starts with afterwards, terminator included when written
};

void PrintTo(const DefaultHostCase& c, std::ostream* out) {
    *out << "option " << (c.option ? "\"" + *c.option + "\"" : std::string("unset")) << ", length " << c.length;
}

class DefaultHostTest : public ServerDefaultsTest, public ::testing::WithParamInterface<DefaultHostCase> {};

TEST_P(DefaultHostTest, FillsTheBufferWithinItsLength) {
    const DefaultHostCase& param = GetParam();
    setHostOption("ZXSRVHOST", param.option);
    // The storage is longer than the length passed on, so a write past that length lands in marker
    // bytes and can be detected.
    std::vector<char> storage(static_cast<size_t>(param.length + guardBytes), guardByte);
    char* buffer = storage.data();

    // The function returns the buffer it was given, so its result can be used directly in an
    // expression.
    EXPECT_EQ(getDefaultHost(buffer, param.length), buffer);
    // Builds the string from a fixed number of bytes, since the buffer may lack a terminator and
    // the expected text may contain one.
    EXPECT_EQ(std::string(buffer, param.written.size()), param.written);
    for (int32_t index = param.length; index < param.length + guardBytes; ++index) {
        EXPECT_EQ(buffer[index], guardByte) << "byte " << index << " lies past the buffer's length";
    }
}

// The two sources treat a short buffer differently. "localhost" has 9 characters and fills a
// buffer of 9 without a terminator, while "server.example" with its 14 characters in a buffer of
// 14 is cut to 13 so that the terminator fits.
INSTANTIATE_TEST_SUITE_P(
    Buffers, DefaultHostTest,
    ::testing::Values(
        // Not set: "localhost", terminated only when the buffer holds all of it.
        DefaultHostCase{std::nullopt, 10, std::string("localhost\0", 10)},
        DefaultHostCase{std::nullopt, 64, std::string("localhost\0", 10)},
        DefaultHostCase{std::nullopt, 9, "localhost"},
        DefaultHostCase{std::nullopt, 4, "loca"},
        DefaultHostCase{std::nullopt, 1, "l"},
        // Set to nothing counts as not set.
        DefaultHostCase{"", 10, std::string("localhost\0", 10)},
        // Set: the text terminated, cut to length - 1 characters when it does not fit.
        DefaultHostCase{"db7", 10, std::string("db7\0", 4)},
        DefaultHostCase{"server.example", 15, std::string("server.example\0", 15)},
        DefaultHostCase{"server.example", 14, std::string("server.exampl\0", 14)},
        DefaultHostCase{"server.example.org", 8, std::string("server.\0", 8)},
        DefaultHostCase{"x", 1, std::string("\0", 1)}));

// ---- getProtocolOption ------------------------------------------------------------

struct ProtocolCase {
    OptionalText options;  // "ZXOPTIONS", nullopt: unset
    std::string protocol;
    // Shows that the port default follows the protocol: 21036 goes with ZXSRVPL1 and 21037 with
    // ZXSRVPL2.
    int32_t port;  // getDefaultPort with "ZXSRVPORT" unset
};

void PrintTo(const ProtocolCase& c, std::ostream* out) {
    *out << "options " << (c.options ? "\"" + *c.options + "\"" : std::string("unset"));
}

class ProtocolTest : public ServerDefaultsTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolTest, NamesTheProtocolModuleAndItsDefaultPort) {
    const ProtocolCase& param = GetParam();
    setHostOption("ZXOPTIONS", param.options);
    const char* protocol = getProtocolOption();
    // EXPECT_STREQ accepts null pointers, but a null protocol name is a failure of its own, so the
    // test ends here.
    ASSERT_NE(protocol, nullptr);
    EXPECT_STREQ(protocol, param.protocol.c_str());
    EXPECT_EQ(getDefaultPort(), param.port);
}

// Only the exact value "wireline", in either case, selects ZXSRVPL2. Unknown values do not raise
// an error but give the same module as "soap".
INSTANTIATE_TEST_SUITE_P(
    OptionStrings, ProtocolTest,
    ::testing::Values(ProtocolCase{std::nullopt, "ZXSRVPL1", 21036},
                      ProtocolCase{"", "ZXSRVPL1", 21036},
                      ProtocolCase{"(transcode=warn)", "ZXSRVPL1", 21036},
                      ProtocolCase{"(zxsrvprotocol=soap)", "ZXSRVPL1", 21036},
                      ProtocolCase{"(zxsrvprotocol=wireline)", "ZXSRVPL2", 21037},
                      ProtocolCase{"zxsrvprotocol=wireline transcode=warn", "ZXSRVPL2", 21037},
                      ProtocolCase{"(ZXSRVPROTOCOL=WireLine)", "ZXSRVPL2", 21037},
                      // Not closed by a blank or ")": the key counts as absent.
                      ProtocolCase{"zxsrvprotocol=wireline", "ZXSRVPL1", 21036},
                      // Other values, also ones that begin with a known word.
                      ProtocolCase{"(zxsrvprotocol=tcp)", "ZXSRVPL1", 21036},
                      ProtocolCase{"(zxsrvprotocol=wirelines)", "ZXSRVPL1", 21036},
                      ProtocolCase{"(zxsrvprotocol=wire)", "ZXSRVPL1", 21036},
                      ProtocolCase{"(zxsrvprotocol=soapy)", "ZXSRVPL1", 21036},
                      ProtocolCase{"(zxsrvprotocol=)", "ZXSRVPL1", 21036}));

// Switches from the non-default protocol back to the default one, so a remembered first answer
// would fail the second check.
TEST_F(ServerDefaultsTest, ProtocolOptionIsReadAnewOnEveryCall) {
    setOptionString("(zxsrvprotocol=wireline)");
    EXPECT_STREQ(getProtocolOption(), "ZXSRVPL2");
    setOptionString("(zxsrvprotocol=soap)");
    EXPECT_STREQ(getProtocolOption(), "ZXSRVPL1");
}

// ---- getDefaultPort ------------------------------------------------------------------

struct PortCase {
    OptionalText port;  // "ZXSRVPORT", nullopt: unset
    // Decides which default is expected when the port text is unusable. It has no effect on a
    // usable one: "8080" gives 8080 with either protocol.
    bool wireline;      // the option string selects the wireline protocol
    int32_t expected;
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << "port " << (c.port ? "\"" + *c.port + "\"" : std::string("unset")) << (c.wireline ? ", wireline" : "");
}

class DefaultPortTest : public ServerDefaultsTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(DefaultPortTest, ReadsThePortOrFallsBackToTheProtocolsDefault) {
    const PortCase& param = GetParam();
    // Otherwise ZXOPTIONS is left unset, which selects the protocol whose default port is 21036.
    if (param.wireline) setOptionString("(zxsrvprotocol=wireline)");
    setHostOption("ZXSRVPORT", param.port);
    EXPECT_EQ(getDefaultPort(), param.expected);
}

// The values beyond 32 bits are chosen to expose wrapping: 4294975332 is 4294967296 + 8036, so
// keeping only the low 32 bits would give the believable port 8036 instead of the default.
INSTANTIATE_TEST_SUITE_P(
    PortTexts, DefaultPortTest,
    ::testing::Values(PortCase{"8080", false, 8080},
                      PortCase{"8080", true, 8080},
                      PortCase{"", false, 21036},
                      PortCase{"", true, 21037},
                      // Any integer the reader yields is taken unchanged.
                      PortCase{"0", false, 0},
                      PortCase{"-1", false, -1},
                      PortCase{"-21036", true, -21036},
                      PortCase{"99999", false, 99999},
                      PortCase{"2147483647", false, INT_MAX},
                      PortCase{"-2147483648", false, INT_MIN},
                      // 15 characters are read, 16 are not even looked at.
                      PortCase{"000000000008080", false, 8080},
                      PortCase{"0000000000008080", false, 21036},
                      PortCase{"0000000000008080", true, 21037},
                      PortCase{"00000000000000008080", false, 21036},
                      // Not a number.
                      PortCase{"http", false, 21036},
                      PortCase{"80x", true, 21037},
                      PortCase{"80 80", false, 21036},
                      PortCase{"8.5", false, 21036},
                      PortCase{"-", false, 21036},
                      // Beyond 32 bits: the default, never a wrapped value.
                      PortCase{"2147483648", false, 21036},
                      PortCase{"-2147483649", false, 21036},
                      PortCase{"4294967296", true, 21037},
                      PortCase{"4294975332", false, 21036}));

// ---- getDefaultTimeout ----------------------------------------------------------------

struct TimeoutCase {
    // Present but unusable and not present are different cases: "soon" ends the search with 10,
    // while nullopt or "" moves on to the environment.
    OptionalText option;       // host option "ZXSRVTIMEOUT", nullopt: unset
    OptionalText environment;  // environment variable "ZXSRVTIMEOUT", nullopt: absent
    int32_t expected;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << "option " << (c.option ? "\"" + *c.option + "\"" : std::string("unset")) << ", environment "
         << (c.environment ? "\"" + *c.environment + "\"" : std::string("absent"));
}

class DefaultTimeoutTest : public ServerDefaultsTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(DefaultTimeoutTest, TakesTheOptionThenTheEnvironmentThenTen) {
    const TimeoutCase& param = GetParam();
    // Both sources are set or removed for each case, so a row's expected value depends on that row
    // alone.
    setHostOption("ZXSRVTIMEOUT", param.option);
    setEnvironment("ZXSRVTIMEOUT", param.environment);
    EXPECT_EQ(getDefaultTimeout(), param.expected);
}

// The rows with "30" in the environment tell the two fallbacks apart: 30 means the environment was
// read, 10 means it was skipped. The limit of 15 characters applies to the option, as the pair of
// padded "25" texts shows.
INSTANTIATE_TEST_SUITE_P(
    Sources, DefaultTimeoutTest,
    ::testing::Values(
        // A usable host option wins.
        TimeoutCase{"25", std::nullopt, 25},
        TimeoutCase{"25", "30", 25},
        TimeoutCase{"0", "30", 0},
        TimeoutCase{"-3", "30", -3},
        TimeoutCase{"000000000000025", "30", 25},
        // Set but unusable: 10, the environment is not consulted.
        TimeoutCase{"soon", "30", 10},
        TimeoutCase{"0000000000000025", "30", 10},
        TimeoutCase{"4294967296", "30", 10},
        // Set to nothing counts as not set.
        TimeoutCase{"", "30", 30},
        // Not set: the environment.
        TimeoutCase{std::nullopt, "30", 30},
        TimeoutCase{std::nullopt, "0", 0},
        TimeoutCase{std::nullopt, "-7", -7},
        TimeoutCase{std::nullopt, "2147483647", INT_MAX},
        TimeoutCase{std::nullopt, "soon", 10},
        TimeoutCase{std::nullopt, "30s", 10},
        TimeoutCase{std::nullopt, "", 10},
        TimeoutCase{std::nullopt, "2147483648", 10},
        // Neither.
        TimeoutCase{std::nullopt, std::nullopt, 10},
        TimeoutCase{"", std::nullopt, 10}));

TEST_F(ServerDefaultsTest, TimeoutEnvironmentNameIsExact) {
    // The option is unset here, so the environment would be consulted; the lower-case name must
    // not be found, which leaves 10.
    setEnvironment("zxsrvtimeout", "30");
    EXPECT_EQ(getDefaultTimeout(), 10);
}

// An environment value of 16 characters or more fills the 16-byte buffer
// without a terminator. The integer reader sees at most those 16 bytes
// (AddressSanitizer builds would report a read past them), so the result is
// either 10 or the value of the first 16 characters.
struct LongEnvironmentCase {
    std::string environment;
    // For a number that does not fit into 32 bits this is 10, the same as the default, so only one
    // result is accepted.
    int32_t firstSixteen;  // the value of the first 16 characters
};

void PrintTo(const LongEnvironmentCase& c, std::ostream* out) { *out << "\"" << c.environment << "\""; }

class LongTimeoutEnvironmentTest : public ServerDefaultsTest,
                                   public ::testing::WithParamInterface<LongEnvironmentCase> {};

TEST_P(LongTimeoutEnvironmentTest, NeverReadsPastSixteenCharacters) {
    const LongEnvironmentCase& param = GetParam();
    setEnvironment("ZXSRVTIMEOUT", param.environment);
    int32_t timeout = getDefaultTimeout();
    // Rejecting the text and reading its first 16 characters are both allowed. Any other number
    // means that more characters took part.
    EXPECT_TRUE(timeout == 10 || timeout == param.firstSixteen) << "timeout " << timeout;
}

// In "000000000000004299" the first 16 characters end after "42", so a reader that went on would
// return 4299 and fail.
INSTANTIATE_TEST_SUITE_P(
    Values, LongTimeoutEnvironmentTest,
    ::testing::Values(LongEnvironmentCase{"0000000000000030", 30},
                      LongEnvironmentCase{"000000000000004299", 42},
                      LongEnvironmentCase{"0000000000000042 trailing text", 42},
                      // The first 16 characters are a number beyond 32 bits.
                      LongEnvironmentCase{"12345678901234567890", 10},
                      LongEnvironmentCase{std::string(200, '7'), 10}));

// ---- isSupportedServer and getSupportedServerVersion ----------------------------------------

TEST(SupportedServerVersionTest, ReportsTheLowestSupportedVersion) {
    // Selector 0 gives the lowest major version, the 9 at which the table for isSupportedServer
    // changes from 0 to 1.
    EXPECT_EQ(getSupportedServerVersion(0), 9);
    EXPECT_EQ(getSupportedServerVersion(1), -1);
    EXPECT_EQ(getSupportedServerVersion(2), 0);
    // Selectors outside 0 to 2 give -1, the same as selector 1, so -1 alone does not reveal an
    // unknown selector.
    for (int32_t which : {3, 4, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(getSupportedServerVersion(which), -1) << "selector " << which;
    }
}

struct ServerCase {
    OptionalText options;  // "ZXOPTIONS", nullopt: unset
    int32_t major;
    int32_t minor;
    // An integer, 1 for supported and 0 for not, compared exactly: another non-zero result would
    // fail.
    int32_t supported;
};

void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << "options " << (c.options ? "\"" + *c.options + "\"" : std::string("unset")) << ", version " << c.major
         << "." << c.minor;
}

class SupportedServerTest : public ServerDefaultsTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(SupportedServerTest, AcceptsMajorVersionNineAndLaterUnlessTheTestIsOff) {
    const ServerCase& param = GetParam();
    // Set or removed before the call because the option string can switch the version test off.
    setHostOption("ZXOPTIONS", param.options);
    EXPECT_EQ(isSupportedServer(param.major, param.minor), param.supported);
}

// Only the major version counts: 9 passes even with INT_MIN as minor, and 8 fails with 5. The
// switch needs the exact value "off" in either case and a closing blank or ")", so "offf" and the
// unclosed "srvverchk=off" leave the test on.
INSTANTIATE_TEST_SUITE_P(
    Versions, SupportedServerTest,
    ::testing::Values(ServerCase{std::nullopt, 8, 5, 0},
                      ServerCase{std::nullopt, 8, -1, 0},
                      ServerCase{std::nullopt, 9, -1, 1},
                      ServerCase{std::nullopt, 9, 0, 1},
                      ServerCase{std::nullopt, 10, 3, 1},
                      ServerCase{std::nullopt, 0, 0, 0},
                      ServerCase{std::nullopt, -1, 0, 0},
                      ServerCase{std::nullopt, 9, INT_MIN, 1},
                      ServerCase{std::nullopt, INT_MAX, INT_MAX, 1},
                      // Switched off: every version passes.
                      ServerCase{"(srvverchk=off)", 1, 0, 1},
                      ServerCase{"(SRVVERCHK=OFF)", 8, 5, 1},
                      ServerCase{"(srvverchk=off)", INT_MIN, INT_MIN, 1},
                      // Any other value leaves the test on.
                      ServerCase{"(srvverchk=on)", 1, 0, 0},
                      ServerCase{"(srvverchk=on)", 9, 0, 1},
                      ServerCase{"(srvverchk=offf)", 1, 0, 0},
                      ServerCase{"(srvverchk=of)", 1, 0, 0},
                      ServerCase{"(srvverchk=no)", 8, 5, 0},
                      ServerCase{"(srvverchk=)", 8, 5, 0},
                      // Not closed by a blank or ")": absent.
                      ServerCase{"srvverchk=off", 8, 5, 0}));

}  // namespace
