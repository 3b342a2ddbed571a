// getZxOption and getTranscodingOption against the stand-in host's
// "ZXOPTIONS" option.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/messages.h"
#include "tests/support/module_fixture.h"
#include "zxsrv.h"

namespace {

constexpr char guardByte = '#';
// Applied on each side of the buffer, so a capacity of 6 gives 6 + 2 * 16 = 38 bytes of storage. A
// stray write further than 16 bytes away would not be noticed by the guard check.
constexpr int32_t guardBytes = 16;

// What one getZxOption call delivered into a buffer with guard bytes on
// both sides of the offered capacity.
struct Reading {
    // 0 when the key was found, 1 when it is absent or malformed, otherwise the host's own status
    // passed through.
    int32_t status = 0;
    // Holds the capacity before the call. After a successful call it is the full length of the
    // value, which can be larger than the capacity.
    int32_t length = 0;
    std::string copied;   // the bytes before the first untouched one, at most the capacity
    bool guardsIntact = true;
    bool tailUntouched = true;  // the buffer after the copied bytes, up to the capacity
};

class OptionReaderTest : public zxtest::ModuleTest {
protected:
    // Fills the storage with the marker, calls getZxOption on the middle part and then classifies
    // each byte by whether the marker survived. A value that itself contained '#' would be
    // reported as touched correctly only outside the tail, so the option strings used here avoid
    // that character.
    Reading read(const std::string& key, int32_t keyLength, int32_t capacity) {
        std::vector<char> storage(static_cast<size_t>(capacity + 2 * guardBytes), guardByte);
        char* buffer = storage.data() + guardBytes;
        Reading reading;
        // The length argument works in both directions: getZxOption reads the capacity from it and
        // overwrites it with the value's length.
        reading.length = capacity;
        reading.status = getZxOption(key.c_str(), keyLength, buffer, &reading.length);
        for (int32_t index = 0; index < guardBytes; ++index) {
            if (storage[static_cast<size_t>(index)] != guardByte) reading.guardsIntact = false;
            // Counts from the end of the capacity, so index 0 is the first byte that must not be
            // written, where a terminator would land after a value that fills the buffer.
            if (buffer[capacity + index] != guardByte) reading.guardsIntact = false;
        }
        if (reading.status == 0) {
            // The reported length can exceed what was written: "ignored" with capacity 6 reports
            // 7, but only 6 bytes may be taken from the buffer.
            int32_t copied = std::min(reading.length, capacity);
            // A negative length would turn into a huge size_t in the cast, so it is raised to 0
            // first and the test fails on its expectations instead of reading out of bounds.
            reading.copied.assign(buffer, static_cast<size_t>(std::max(copied, 0)));
            for (int32_t index = std::max(copied, 0); index < capacity; ++index) {
                if (buffer[index] != guardByte) reading.tailUntouched = false;
            }
        } else {
            // Without a value nothing may be delivered, so the whole capacity is checked here
            // rather than just the part behind the copied bytes.
            for (int32_t index = 0; index < capacity; ++index) {
                if (buffer[index] != guardByte) reading.tailUntouched = false;
            }
        }
        return reading;
    }

    // Searches for the whole key. Mind the argument count: read("tran", 8) means capacity 8, while
    // read("transcode", 4, 8) means key length 4 and capacity 8.
    Reading read(const std::string& key, int32_t capacity = 32) {
        return read(key, static_cast<int32_t>(key.size()), capacity);
    }

    // Counts only the malformed-option message; other log entries do not affect the result.
    size_t malformedMessages() { return host.log().withNumber(messageOptionMalformed).size(); }
};

// ---- Keys that are found ----------------------------------------------------

struct FoundCase {
    std::string options;
    std::string key;
    // May be shorter than the key: "transcode" with 4 searches for "tran", which is why
    // "translate" matches too.
    int32_t keyLength;
    // Expected in lower case, whatever the case in the option string. Its size is also the
    // expected reported length.
    std::string value;
};

void PrintTo(const FoundCase& c, std::ostream* out) { *out << "options \"" << c.options << "\", key " << c.key; }

// OptionReaderTest already brings the GoogleTest base class, so only the parameter interface is
// added. TestWithParam would bring in a second copy of that base.
class FoundValueTest : public OptionReaderTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(FoundValueTest, DeliversTheValueOfTheFirstOccurrence) {
    const FoundCase& param = GetParam();
    setOptionString(param.options);
    // Capacity 32 is longer than any value in the table, so truncation plays no part and the
    // untouched tail can be checked.
    Reading reading = read(param.key, param.keyLength, 32);
    EXPECT_EQ(reading.status, 0);
    EXPECT_EQ(reading.length, static_cast<int32_t>(param.value.size()));
    EXPECT_EQ(reading.copied, param.value);
    EXPECT_TRUE(reading.tailUntouched) << "no terminator or padding is written after the value";
    EXPECT_TRUE(reading.guardsIntact);
    EXPECT_TRUE(host.log().entries().empty());
}

// The value starts after the first "=" that follows the key's first occurrence. In
// "(zxsrvprotocol=kiwa iwa=yes)" that occurrence lies inside "kiwa", the next "=" stands after the
// second "iwa", and the result is "yes".
INSTANTIATE_TEST_SUITE_P(
    OptionStrings, FoundValueTest,
    ::testing::Values(
        FoundCase{"(zxsrvprotocol=soap)", "zxsrvprotocol", 13, "soap"},
        FoundCase{"(zxsrvprotocol=wireline transcode=ignore)", "transcode", 4, "ignore"},
        FoundCase{"(zxsrvprotocol=wireline transcode=ignore)", "zxsrvprotocol", 13, "wireline"},
        // Upper case in the option string; the value comes back lower-cased.
        FoundCase{"(ZXSRVPROTOCOL=WireLine)", "zxsrvprotocol", 13, "wireline"},
        FoundCase{"(TRANSCODE=IGNORE)", "transcode", 4, "ignore"},
        // The key may stand inside another word.
        FoundCase{"(kiwa=1)", "iwa", 3, "1"},
        // Only the first keyLength characters of the key are searched for.
        FoundCase{"(translate=warn)", "transcode", 4, "warn"},
        FoundCase{"(tran=warn)", "transcode", 4, "warn"},
        FoundCase{"(srvverchk=off)", "srvverchkXYZ", 9, "off"},
        // A key without its own "=" takes the next key's value.
        FoundCase{"(iwa zxsrvprotocol=soap)", "iwa", 3, "soap"},
        FoundCase{"(srvverchk = off)", "srvverchk", 9, "off"},
        // The key inside another key's value: the first occurrence decides.
        FoundCase{"(zxsrvprotocol=kiwa iwa=yes)", "iwa", 3, "yes"},
        FoundCase{"(transcode=warn transcode=ignore)", "transcode", 4, "warn"},
        FoundCase{"(xtran=ignore transcode=warn)", "transcode", 4, "ignore"},
        // Blanks after "=" are skipped; only the space counts as blank.
        FoundCase{"(transcode=   warn)", "transcode", 4, "warn"},
        FoundCase{"(transcode=\twarn)", "transcode", 4, "\twarn"},
        // A value ends at a blank or ")", whichever comes first.
        FoundCase{"(transcode=warn srvverchk=off)", "transcode", 4, "warn"},
        FoundCase{"transcode=warn ", "transcode", 4, "warn"},
        FoundCase{"(transcode=warn)trailing", "transcode", 4, "warn"},
        FoundCase{"(transcode=a=b)", "transcode", 4, "a=b"},
        FoundCase{"(srvverchk=(off))", "srvverchk", 9, "(off"},
        // Found and empty.
        FoundCase{"(transcode=)", "transcode", 4, ""},
        FoundCase{"(transcode=  )", "transcode", 4, ""},
        FoundCase{"(transcode= zxsrvprotocol=soap)", "transcode", 4, "zxsrvprotocol=soap"},
        FoundCase{"transcode=   ", "transcode", 4, ""}));

// ---- Keys that are absent or malformed ----------------------------------------

struct MissingCase {
    std::string options;
    std::string key;
    // Separates the two reasons for status 1, which the return value alone cannot tell apart.
    bool malformed;  // message 138 is logged once
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << "options \"" << c.options << "\", key " << c.key; }

class MissingValueTest : public OptionReaderTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingValueTest, ReturnsOneAndLogsOnlyWhenMalformed) {
    const MissingCase& param = GetParam();
    setOptionString(param.options);
    // Uses the key's full size, so "transcode" is searched for with all 9 characters here, not
    // with the 4 used in the table of found keys.
    Reading reading = read(param.key, 32);
    EXPECT_EQ(reading.status, 1);
    EXPECT_TRUE(reading.tailUntouched) << "nothing is delivered";
    EXPECT_TRUE(reading.guardsIntact);
    if (param.malformed) {
        // Must be an ASSERT: front() on an empty log would be undefined behaviour, so the test has
        // to stop here if nothing was logged.
        ASSERT_EQ(host.log().entries().size(), 1u);
        const zxhost::LogEntry& entry = host.log().entries().front();
        EXPECT_EQ(entry.set, messageSet);
        EXPECT_EQ(entry.number, messageOptionMalformed);
        EXPECT_TRUE(entry.inserts.empty());
    } else {
        EXPECT_TRUE(host.log().entries().empty());
    }
}

// A key that occurs is malformed when no "=" follows it or when its value reaches the end of the
// string without a blank or ")". In "(zxsrvprotocol=iwa)" the only "=" stands before "iwa", so
// none follows.
INSTANTIATE_TEST_SUITE_P(
    OptionStrings, MissingValueTest,
    ::testing::Values(
        // Absent: no message.
        MissingCase{"(zxsrvprotocol=soap)", "iwa", false},
        MissingCase{"(transcode=warn)", "srvverchk", false},
        MissingCase{"   ", "transcode", false},
        MissingCase{"()", "transcode", false},
        MissingCase{"(zxsrvprotocl=soap)", "zxsrvprotocol", false},
        // Present but malformed: message 138.
        MissingCase{"transcode=warn", "transcode", true},
        MissingCase{"(zxsrvprotocol=soap transcode=warn", "transcode", true},
        MissingCase{"(transcode=", "transcode", true},
        MissingCase{"(transcode)", "transcode", true},
        MissingCase{"(transcode srvverchk)", "transcode", true},
        MissingCase{"(zxsrvprotocol=soap) iwa", "iwa", true},
        // The first occurrence is judged, even inside another key's value.
        MissingCase{"(zxsrvprotocol=iwa)", "iwa", true}));

// ---- Length of the option string -------------------------------------------------

// An option string of exactly length characters, with setting standing at its end.
std::string paddedOptions(const std::string& setting, size_t length) {
    // The setting must not be longer than the requested length, because the unsigned subtraction
    // would wrap around. For 254 and the 18 characters of "(transcode=ignore)" it yields 236
    // blanks in front.
    return std::string(length - setting.size(), ' ') + setting;
}

TEST_F(OptionReaderTest, SearchesAString254CharactersLongToItsLastCharacter) {
    // The closing ")" is character 254 itself, so the value is found only if the search includes
    // the very last position.
    setOptionString(paddedOptions("(transcode=ignore)", 254));
    Reading reading = read("tran", 8);
    EXPECT_EQ(reading.status, 0);
    EXPECT_EQ(reading.copied, "ignore");
    EXPECT_EQ(reading.length, 6);
}

TEST_F(OptionReaderTest, JudgesAValueEndingAtCharacter254AsUnclosed) {
    // Same length as in the test before, but the last character is now the "e" of "ignore".
    // Nothing closes the value, so it is malformed rather than cut.
    setOptionString(paddedOptions("(transcode=ignore", 254));
    EXPECT_EQ(read("tran", 8).status, 1);
    EXPECT_EQ(malformedMessages(), 1u);
}

TEST_F(OptionReaderTest, DoesNotSearchAStringOf255OrMoreCharacters) {
    for (size_t length : {255u, 256u, 400u}) {
        SCOPED_TRACE(length);
        // The log is cleared for each length, so the check for an empty log at the end of the pass
        // concerns this pass alone.
        host.log().clear();
        // The setting stands at the start and 18 is its length, so the blanks fill up to the
        // wanted total. Searching just the first 254 characters would find it; status 1 shows that
        // an overlong string is rejected as a whole.
        std::string options = "(transcode=ignore)" + std::string(length - 18, ' ');
        setOptionString(options);
        Reading reading = read("tran", 8);
        EXPECT_EQ(reading.status, 1);
        EXPECT_TRUE(reading.tailUntouched);
        EXPECT_TRUE(host.log().entries().empty());
    }
}

// ---- The host's own result ---------------------------------------------------------

TEST_F(OptionReaderTest, PassesOnTheHostStatusForAnOptionNeverSet) {
    // The option is deliberately left unset. The expected result is the host's status, not the 1
    // used for a key that is absent from an existing string.
    Reading reading = read("transcode", 4, 8);
    EXPECT_EQ(reading.status, hostStatusNoValue);
    EXPECT_TRUE(reading.tailUntouched);
    EXPECT_TRUE(host.log().entries().empty());
}

TEST_F(OptionReaderTest, PassesOnTheHostStatusForAnEmptyOptionString) {
    setOptionString("");
    Reading reading = read("transcode", 4, 8);
    EXPECT_EQ(reading.status, hostStatusEmptyValue);
    EXPECT_TRUE(reading.tailUntouched);
    EXPECT_TRUE(host.log().entries().empty());
}

// ---- Delivery ------------------------------------------------------------------------

TEST_F(OptionReaderTest, CopiesALongValueToTheCapacityAndReportsItsFullLength) {
    setOptionString("(transcode=ignored)");
    // All three capacities are below the 7 characters of "ignored". Capacity 0 must copy nothing
    // and still report the length.
    for (int32_t capacity : {0, 1, 6}) {
        SCOPED_TRACE(capacity);
        Reading reading = read("transcode", 4, capacity);
        EXPECT_EQ(reading.status, 0);
        EXPECT_EQ(reading.length, 7);
        EXPECT_EQ(reading.copied, std::string("ignored").substr(0, static_cast<size_t>(capacity)));
        EXPECT_TRUE(reading.guardsIntact) << "no byte is written past the capacity";
    }
}

TEST_F(OptionReaderTest, CopiesAValueThatFillsTheCapacityExactly) {
    setOptionString("(transcode=ignore)");
    Reading reading = read("transcode", 4, 6);
    EXPECT_EQ(reading.status, 0);
    EXPECT_EQ(reading.length, 6);
    EXPECT_EQ(reading.copied, "ignore");
    EXPECT_TRUE(reading.guardsIntact) << "no terminator after a value that fills the buffer";
}

TEST_F(OptionReaderTest, DeliversOnlyThroughTheArgumentsGiven) {
    setOptionString("(transcode=ignore)");
    // Left uninitialised because each use refills it with the marker first; without the refill,
    // bytes from the previous call could pass for a new delivery.
    std::array<char, 8> buffer;

    buffer.fill(guardByte);
    int32_t length = 8;
    EXPECT_EQ(getZxOption("transcode", 4, buffer.data(), &length), 0);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(buffer.data(), 8), "ignore##");

    buffer.fill(guardByte);
    EXPECT_EQ(getZxOption("transcode", 4, buffer.data(), nullptr), 0);
    EXPECT_EQ(std::string(buffer.data(), 8), "########") << "without a length there is no capacity";

    length = 0;
    EXPECT_EQ(getZxOption("transcode", 4, nullptr, &length), 0);
    EXPECT_EQ(length, 6);
    // A claimed capacity of 99 with no buffer must not lead to a write. The incoming number is
    // simply replaced by the value's length, 6.
    length = 99;
    EXPECT_EQ(getZxOption("transcode", 4, nullptr, &length), 0);
    EXPECT_EQ(length, 6);

    EXPECT_EQ(getZxOption("transcode", 4, nullptr, nullptr), 0);
    EXPECT_EQ(getZxOption("srvverchk", 9, nullptr, nullptr), 1) << "the result still tells found from absent";
    EXPECT_TRUE(host.log().entries().empty());
}

TEST_F(OptionReaderTest, ReadsTheOptionAnewOnEveryCall) {
    setOptionString("(zxsrvprotocol=soap)");
    EXPECT_EQ(read("zxsrvprotocol", 8).copied, "soap");
    setOptionString("(zxsrvprotocol=wireline)");
    EXPECT_EQ(read("zxsrvprotocol", 8).copied, "wireline");
    // Removing the option must bring back the host's status, which a value remembered from the
    // earlier calls would hide.
    host.options().unset("ZXOPTIONS");
    EXPECT_EQ(read("zxsrvprotocol", 8).status, hostStatusNoValue);
    setOptionString("(zxsrvprotocol=soap)");
    EXPECT_EQ(read("zxsrvprotocol", 8).status, 0);
}

// ---- getTranscodingOption ----------------------------------------------------------

struct TranscodingCase {
    std::optional<std::string> options;  // nullopt: never set
    // 1 for "warn", 2 for "ignore", 0 for anything else, including a missing or malformed setting.
    int32_t result;
    bool malformed;
};

void PrintTo(const TranscodingCase& c, std::ostream* out) {
    *out << (c.options ? "options \"" + *c.options + "\"" : std::string("no option"));
}

class TranscodingOptionTest : public OptionReaderTest, public ::testing::WithParamInterface<TranscodingCase> {};

TEST_P(TranscodingOptionTest, MapsTheValueToItsMode) {
    const TranscodingCase& param = GetParam();
    // For nullopt the host option is never touched, which differs from setting it to an empty
    // string; both must give 0.
    if (param.options) setOptionString(*param.options);
    EXPECT_EQ(getTranscodingOption(), param.result);
    // The malformed message still has to be logged, although the mode falls back to 0 just as for
    // an absent key.
    EXPECT_EQ(malformedMessages(), param.malformed ? 1u : 0u);
}

// "(trans=warn transcode=ignore)" gives 1 because the short key "tran" already matches in "trans",
// and the first occurrence decides.
INSTANTIATE_TEST_SUITE_P(
    OptionStrings, TranscodingOptionTest,
    ::testing::Values(
        TranscodingCase{"(transcode=warn)", 1, false},
        TranscodingCase{"(transcode=ignore)", 2, false},
        TranscodingCase{"(TRANSCODE=IGNORE)", 2, false},
        TranscodingCase{"(Transcode=Warn)", 1, false},
        TranscodingCase{"(translate=warn)", 1, false},
        TranscodingCase{"(tran=warn)", 1, false},
        TranscodingCase{"(trans=warn transcode=ignore)", 1, false},
        TranscodingCase{"(zxsrvprotocol=soap transcode=ignore srvverchk=off)", 2, false},
        TranscodingCase{"(transcode= warn)", 1, false},
        // Exact in length and characters.
        TranscodingCase{"(transcode=war)", 0, false},
        TranscodingCase{"(transcode=warns)", 0, false},
        TranscodingCase{"(transcode=ignor)", 0, false},
        TranscodingCase{"(transcode=ignored)", 0, false},
        TranscodingCase{"(transcode=ignoreignore)", 0, false},
        TranscodingCase{"(transcode=1)", 0, false},
        TranscodingCase{"(transcode=)", 0, false},
        // Absent, unavailable or malformed: no setting.
        TranscodingCase{"(zxsrvprotocol=soap)", 0, false},
        TranscodingCase{std::nullopt, 0, false},
        TranscodingCase{"", 0, false},
        TranscodingCase{"transcode=warn", 0, true},
        TranscodingCase{"(transcode=", 0, true}));

TEST_F(OptionReaderTest, TranscodingModeFollowsEveryChangeOfTheOption) {
    setOptionString("(transcode=warn)");
    EXPECT_EQ(getTranscodingOption(), 1);
    setOptionString("(transcode=ignore)");
    EXPECT_EQ(getTranscodingOption(), 2);
    host.options().unset("ZXOPTIONS");
    EXPECT_EQ(getTranscodingOption(), 0);
}

}  // namespace
