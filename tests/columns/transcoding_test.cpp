// Conversions between the host's encoding and UTF-8 (toUTF8, fromUTF8) and
// the encoding facts (getMaxStringSize, isTranscodingNeeded), on a UTF-8 and
// on a Latin-1 stand-in host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/columns/conversion_support.h"
#include "tests/support/module_fixture.h"
#include "zxsrv.h"

namespace zxtest {
namespace {

using namespace conversion;

using zxhost::HostEncoding;
constexpr HostEncoding utf8 = HostEncoding::utf8;
constexpr HostEncoding latin1 = HostEncoding::latin1;

const char* encodingName(HostEncoding encoding) { return encoding == latin1 ? "Latin1" : "Utf8"; }

// A bare HostEncoding picks this plain function, because overload resolution prefers a
// non-template on an equal match. A case struct falls to the template below, which needs a member
// called encoding. EncodedHostTest can therefore take either kind of parameter.
HostEncoding encodingOf(HostEncoding encoding) { return encoding; }
template <class Case>
HostEncoding encodingOf(const Case& given) {
    return given.encoding;
}

// A stand-in host of the encoding the parameter names, anchored in the
// module for the test; the pools are empty at the end.
template <class Param>
class EncodedHostTest : public ::testing::TestWithParam<Param> {
protected:
    // The host is built here rather than in an initialiser, since its settings come from the test
    // parameter. It must exist before mcn_main is given its gcb.
    void SetUp() override {
        host.emplace(zxhost::HostSettings{encodingOf(this->GetParam())});
        mcn_main(host->gcb(), &secondAnchor);
    }
    // The order matters. The pools are read while the host still exists, then the anchor is
    // replaced by null, and the host is destroyed last, so the module is not left anchored to a
    // destroyed host.
    void TearDown() override {
        EXPECT_EQ(host->pool().blocksInUse(), 0) << host->pool().leakReport();
        EXPECT_EQ(host->alternatePool().blocksInUse(), 0) << host->alternatePool().leakReport();
        mcn_main(nullptr, nullptr);
        host.reset();
    }

    // Empty until SetUp and again after TearDown, so a test body may dereference it without a
    // check, but a constructor may not.
    std::optional<zxhost::Host> host;
    int secondAnchor = 0;
};

// A Latin-1 host, otherwise as ModuleTest.
class Latin1HostTest : public ::testing::Test {
protected:
    // The encoding is fixed here, so the host can be a plain member. It outlives TearDown and is
    // destroyed with the fixture, after the module has let go of its gcb.
    void SetUp() override { mcn_main(host.gcb(), &secondAnchor); }
    void TearDown() override {
        EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
        EXPECT_EQ(host.alternatePool().blocksInUse(), 0) << host.alternatePool().leakReport();
        mcn_main(nullptr, nullptr);
    }

    zxhost::Host host{zxhost::HostSettings{latin1}};
    int secondAnchor = 0;
};

class TranscodingTest : public ModuleTest {};

// ---- toUTF8 and fromUTF8 through the host's transcoders ---------------------

struct TranscodeCase {
    const char* name;
    HostEncoding encoding;
    std::string source;
    int32_t size;         // toUTF8: the capacity; fromUTF8: the width
    std::string written;  // the leading bytes that change; the rest keep the sentinel
    // 0 is success, 1 invalid input, 2 target full, 3 a character the target encoding lacks, and 4
    // any other status or no transcoder at all.
    int32_t result;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in messages instead
// of dumping the struct.
void PrintTo(const TranscodeCase& given, std::ostream* out) { *out << given.name; }

// GoogleTest requires unique names within a suite. The encoding prefix lets both encodings have a
// TargetFull case: they become Utf8TargetFull and Latin1TargetFull.
std::string transcodeCaseName(const ::testing::TestParamInfo<TranscodeCase>& info) {
    return std::string(encodingName(info.param.encoding)) + info.param.name;
}

using ToUtf8Test = EncodedHostTest<TranscodeCase>;

// The capacity does not count the NUL. In ExactCapacity six bytes fill a capacity of 6 and the NUL
// becomes the seventh byte, so a caller must provide capacity plus one.
TEST_P(ToUtf8Test, WritesANulAfterTheBytesProduced) {
    const TranscodeCase& given = GetParam();
    GuardedBuffer buffer(given.size);
    EXPECT_EQ(toUTF8(buffer.data(), given.size, given.source.data(), static_cast<int32_t>(given.source.size())),
              given.result);
    // The whole buffer is compared, not just the text, so a byte written beyond the expected ones
    // shows up as a lost sentinel.
    EXPECT_EQ(buffer.bytes(), buffer.after(given.written));
}

// On failure the characters converted so far stay and are terminated. With capacity 2, "h" fits
// but the two-byte character after it does not, so it is dropped whole rather than split. The
// Latin-1 TargetFull case is the same: three bytes are written, one is left, and 0xE9 needs two. A
// surrogate encoded as ED A0 80 counts as invalid input and leaves just the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToUtf8Test,
    ::testing::Values(
        TranscodeCase{"Copies", utf8, "h\xC3\xA9llo", 16, std::string("h\xC3\xA9llo") + '\0', 0},
        TranscodeCase{"ExactCapacity", utf8, "h\xC3\xA9llo", 6, std::string("h\xC3\xA9llo") + '\0', 0},
        TranscodeCase{"TargetFull", utf8, "h\xC3\xA9llo", 2, std::string("h") + '\0', 2},
        TranscodeCase{"TruncatedSequence", utf8, "ab\xC3", 8, std::string("ab") + '\0', 1},
        TranscodeCase{"Surrogate", utf8, "\xED\xA0\x80", 8, std::string(1, '\0'), 1},
        TranscodeCase{"Empty", utf8, "", 4, std::string(1, '\0'), 0},
        TranscodeCase{"Widens", latin1, "caf\xE9", 8, std::string("caf\xC3\xA9") + '\0', 0},
        TranscodeCase{"WidensHighest", latin1, "\xFF", 2, std::string("\xC3\xBF") + '\0', 0},
        TranscodeCase{"TargetFull", latin1, "caf\xE9", 4, std::string("caf") + '\0', 2}),
    transcodeCaseName);

using FromUtf8Test = EncodedHostTest<TranscodeCase>;

// Unlike toUTF8, this direction stays inside the given width and pads it with blanks, whether the
// conversion succeeds or stops early.
TEST_P(FromUtf8Test, BlankFillsTheWidthWithoutNul) {
    const TranscodeCase& given = GetParam();
    GuardedBuffer buffer(given.size);
    EXPECT_EQ(fromUTF8(buffer.data(), given.size, given.source.data(), static_cast<int32_t>(given.source.size())),
              given.result);
    EXPECT_EQ(buffer.bytes(), buffer.after(given.written));
}

// Conversion stops at the first character that cannot be converted. In EuroSignFirst the "5" would
// have a Latin-1 form, yet the result is four blanks and 3. Its literal is written in two pieces
// because a hex escape would otherwise take the 5 as one more digit. Narrows shows the length
// shrinking: five UTF-8 bytes become four, and two blanks complete the width of 6.
INSTANTIATE_TEST_SUITE_P(
    Texts, FromUtf8Test,
    ::testing::Values(TranscodeCase{"ShortTextSevenBlanks", utf8, "abc", 10, "abc       ", 0},
                      TranscodeCase{"ExactWidth", utf8, "\xE2\x82\xAC", 3, "\xE2\x82\xAC", 0},
                      TranscodeCase{"TargetFull", utf8, "h\xC3\xA9", 2, "h ", 2},
                      TranscodeCase{"InvalidInput", utf8, "a\xFF", 4, "a   ", 1},
                      TranscodeCase{"Empty", utf8, "", 3, "   ", 0},
                      TranscodeCase{"Narrows", latin1, "caf\xC3\xA9", 6, "caf\xE9  ", 0},
                      TranscodeCase{"EuroSign", latin1, "a\xE2\x82\xAC", 4, "a   ", 3},
                      TranscodeCase{"EuroSignFirst", latin1, "\xE2\x82\xAC" "5", 4, "    ", 3},
                      TranscodeCase{"InvalidInput", latin1, "a\xC3", 3, "a  ", 1},
                      TranscodeCase{"TargetFull", latin1, "abcd", 2, "ab", 2}),
    transcodeCaseName);

// Even with no conversion possible the target is left well defined: an empty terminated text from
// toUTF8, and a field of blanks from fromUTF8.
TEST_F(TranscodingTest, WithoutATranscoderTheResultIsFour) {
    struct Case {
        const char* name;
        void (*remove)(GCB* gcb);
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Case.
    const Case cases[] = {
        {"no locale", [](GCB* gcb) { gcb->locale = nullptr; }},
        {"no transcoders", [](GCB* gcb) { gcb->locale->hostToUtf8 = gcb->locale->utf8ToHost = nullptr; }},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        zxhost::Host bare;  // the newest host is the one that answers; this one loses its transcoders
        mcn_main(bare.gcb(), &secondAnchor);
        // The pointers are cleared after anchoring, and only in the temporary host, so the
        // fixture's own host keeps its transcoders.
        given.remove(bare.gcb());
        GuardedBuffer toBuffer(6);
        EXPECT_EQ(toUTF8(toBuffer.data(), 6, "abc", 3), 4);
        EXPECT_EQ(toBuffer.bytes(), toBuffer.after(std::string(1, '\0')));
        GuardedBuffer fromBuffer(5);
        EXPECT_EQ(fromUTF8(fromBuffer.data(), 5, "abc", 3), 4);
        EXPECT_EQ(fromBuffer.bytes(), fromBuffer.after("     "));
        // The fixture's host is anchored again before bare goes out of scope at the end of the
        // pass. Otherwise the module would stay anchored to a destroyed host.
        mcn_main(host.gcb(), &secondAnchor);
    }
}

// ---- the mapping of transcoder statuses, with a scripted transcoder ---------

// A transcoder that answers every conversion with a chosen status, output
// and produced count; its routine reaches the script made last.
struct ScriptedTranscoder {
    // The static routine finds its script through current, so one script at a time can be in use.
    // A second one alive at the same moment would take over, and its destruction would leave
    // current null.
    ScriptedTranscoder() { current = this; }
    ~ScriptedTranscoder() { current = nullptr; }

    // The tests put this member's address into the host's locale, so the script must stay alive
    // for as long as conversions are made.
    HostTranscoder transcoder{&transcode};
    int32_t status = 0;
    std::string output;          // written into the target (within the capacity)
    // Just -1 has the special meaning. Another negative value, such as -3, is passed on as it is,
    // which lets a test report an impossible count.
    int64_t reported = -1;       // the produced count it reports; -1 reports the bytes written
    std::vector<int32_t> flags;  // the flags word of every call, as received
    std::vector<int64_t> capacities;

    static inline ScriptedTranscoder* current = nullptr;

    static int32_t transcode(HostTranscoder*, const void*, int64_t, void* target, int64_t capacity, int64_t* produced,
                             int32_t* flagsWord) {
        ScriptedTranscoder& scripted = *current;
        // A missing flags word is recorded as -1, so it fails the later comparison with 1 instead
        // of being dereferenced.
        scripted.flags.push_back(flagsWord != nullptr ? *flagsWord : -1);
        scripted.capacities.push_back(capacity);
        // The copy is limited by the capacity, so a long output cannot overrun the target. For
        // output "ab" and capacity 6, room is 2.
        std::size_t room = std::min<std::size_t>(scripted.output.size(), static_cast<std::size_t>(capacity));
        if (room > 0) std::memcpy(target, scripted.output.data(), room);
        *produced = scripted.reported >= 0 || scripted.reported < -1 ? scripted.reported : static_cast<int64_t>(room);
        return scripted.status;
    }
};

// The script writes "ab" whatever status it returns, so this also checks that bytes produced
// before a failure are kept, then terminated or padded just as on success.
TEST_F(TranscodingTest, TranscoderStatusesMapToOneTwoThreeAndFour) {
    struct Case {
        int32_t status;
        int32_t result;
    };
    // The last three entries are statuses with no mapping of their own, a small positive one and
    // two negative ones. They all become 4, so a caller never sees the transcoder's raw status.
    const Case cases[] = {{0, 0},
                          {hostTranscodeInvalidInput, 1},
                          {hostTranscodeTargetFull, 2},
                          {hostTranscodeUnmappable, 3},
                          {static_cast<int32_t>(0x803FE809), 4},
                          {1, 4},
                          {-1, 4}};
    ScriptedTranscoder scripted;
    scripted.output = "ab";
    host.gcb()->locale->hostToUtf8 = &scripted.transcoder;
    host.gcb()->locale->utf8ToHost = &scripted.transcoder;
    for (const Case& given : cases) {
        SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << given.status);
        scripted.status = given.status;
        GuardedBuffer toBuffer(6);
        EXPECT_EQ(toUTF8(toBuffer.data(), 6, "xyz", 3), given.result);
        EXPECT_EQ(toBuffer.bytes(), toBuffer.after(std::string("ab") + '\0'));
        GuardedBuffer fromBuffer(5);
        EXPECT_EQ(fromUTF8(fromBuffer.data(), 5, "xyz", 3), given.result);
        EXPECT_EQ(fromBuffer.bytes(), fromBuffer.after("ab   "));
    }
    // Seven cases with one call in each direction give 14 entries, and each must be 1. The
    // parentheses matter: they build a vector of that many ones, where braces would mean a list of
    // two elements.
    EXPECT_EQ(scripted.flags, std::vector<int32_t>(2 * std::size(cases), 1)) << "the flags word is set to 1";
    // The loop calls toUTF8 first, so the even entries belong to it and the odd ones to fromUTF8.
    // The 6 shows that toUTF8 passes on its full capacity without setting a byte aside for the
    // NUL.
    EXPECT_EQ(scripted.capacities.front(), 6);
    EXPECT_EQ(scripted.capacities[1], 5);
}

TEST_F(TranscodingTest, ProducedCountsOutsideTheTargetStayWithinIt) {
    struct Case {
        const char* name;
        int64_t reported;
        std::string toWritten;    // toUTF8 into capacity 4
        std::string fromWritten;  // fromUTF8 into width 4
    };
    // The script's output is empty, so no text is written and the sentinels show where the module
    // puts its own bytes. A count of 54 is held at 4: the NUL lands at index 4, and fromUTF8 finds
    // no room left to pad. A count of -3 is taken as 0: the NUL lands at index 0, and all four
    // columns are blanked.
    const Case cases[] = {
        {"beyond the capacity", 54, std::string(4, GuardedBuffer::sentinel) + '\0', ""},
        {"negative", -3, std::string(1, '\0'), "    "},
    };
    ScriptedTranscoder scripted;
    scripted.status = hostTranscodeTargetFull;
    host.gcb()->locale->hostToUtf8 = &scripted.transcoder;
    host.gcb()->locale->utf8ToHost = &scripted.transcoder;
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        scripted.reported = given.reported;
        GuardedBuffer toBuffer(4);
        EXPECT_EQ(toUTF8(toBuffer.data(), 4, "abcdef", 6), 2);
        EXPECT_EQ(toBuffer.bytes(), toBuffer.after(given.toWritten));
        GuardedBuffer fromBuffer(4);
        EXPECT_EQ(fromUTF8(fromBuffer.data(), 4, "abcdef", 6), 2);
        EXPECT_EQ(fromBuffer.bytes(), fromBuffer.after(given.fromWritten));
    }
}

// ---- round trip ------------------------------------------------------------

// Random texts the host encoding can hold, as UTF-8, with their length in
// the host encoding.
struct SampleText {
    std::string utf8;
    int32_t hostBytes;
};

// Each range adds one continuation byte carrying six bits. For 0xE9 the lead byte is 0xC0 | 3 =
// 0xC3 and the second is 0x80 | 0x29 = 0xA9. The code is not checked here, so callers must not
// pass surrogates or values above 0x10FFFF.
void appendUtf8(std::string& text, char32_t code) {
    auto value = static_cast<uint32_t>(code);
    if (value < 0x80) {
        text += static_cast<char>(value);
    } else if (value < 0x800) {
        text += static_cast<char>(0xC0 | (value >> 6));
        text += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        text += static_cast<char>(0xE0 | (value >> 12));
        text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (value >> 18));
        text += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// Latin-1 bytes equal the first 256 Unicode codes, so a number from 0 to 0xFF is a character that
// host can hold. This includes 0, so sample texts may contain NUL bytes.
char32_t randomCharacter(std::mt19937& random, HostEncoding encoding) {
    if (encoding == latin1) return std::uniform_int_distribution<uint32_t>(0, 0xFF)(random);
    // Every length of sequence about equally often; never a surrogate.
    static constexpr uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
    static constexpr uint32_t highest[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    // The sequence length is drawn first and the code within it second. A single draw over the
    // whole range would give four-byte characters nearly every time.
    std::size_t kind = std::uniform_int_distribution<std::size_t>(0, 3)(random);
    for (;;) {
        uint32_t code = std::uniform_int_distribution<uint32_t>(lowest[kind], highest[kind])(random);
        // Surrogates lie inside the three-byte range, so only that kind can need another draw.
        if (code < 0xD800 || code > 0xDFFF) return code;
    }
}

// The seed is fixed for each encoding, so a failure comes back when the same build runs again.
std::vector<SampleText> sampleTexts(HostEncoding encoding) {
    std::mt19937 random(encoding == latin1 ? 8859 : 3629);
    std::vector<SampleText> texts;
    // The empty text is added by hand because the random ones have at least one character. It
    // counts towards the 2000.
    texts.push_back(SampleText{"", 0});
    while (texts.size() < 2000) {
        SampleText text{"", 0};
        int32_t characters = std::uniform_int_distribution<int32_t>(1, 40)(random);
        for (int32_t index = 0; index < characters; ++index) appendUtf8(text.utf8, randomCharacter(random, encoding));
        // A Latin-1 host uses one byte per character, while on a UTF-8 host the text keeps its
        // length.
        text.hostBytes = encoding == latin1 ? characters : static_cast<int32_t>(text.utf8.size());
        texts.push_back(text);
    }
    return texts;
}

class TranscodingRoundTripTest : public EncodedHostTest<HostEncoding> {};

// The host field is exactly as wide as the converted text, so fromUTF8 adds no blanks that would
// come back as extra characters. The comparison uses std::string lengths and so also covers texts
// with NULs inside.
TEST_P(TranscodingRoundTripTest, FromUtf8ThenToUtf8IsTheIdentity) {
    int failures = 0;
    for (const SampleText& text : sampleTexts(GetParam())) {
        std::string hostText(static_cast<std::size_t>(text.hostBytes), '#');
        auto utf8Length = static_cast<int32_t>(text.utf8.size());
        int32_t narrowed = fromUTF8(hostText.data(), text.hostBytes, text.utf8.data(), utf8Length);
        // One byte more than the capacity passed below, for the NUL that toUTF8 writes after a
        // full target.
        std::string back(text.utf8.size() + 1, '#');
        // If narrowing failed, hostText is not worth converting back. The -1 then marks the second
        // step as not run.
        int32_t widened = narrowed == 0 ? toUTF8(back.data(), utf8Length, hostText.data(), text.hostBytes) : -1;
        if (narrowed != 0 || widened != 0 || back != text.utf8 + '\0') {
            ADD_FAILURE() << "'" << text.utf8 << "': fromUTF8 " << narrowed << ", toUTF8 " << widened;
            // Ten reports are enough to show a pattern, and a broken converter does not flood the
            // log with 2000 of them.
            if (++failures == 10) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, TranscodingRoundTripTest, ::testing::Values(utf8, latin1),
                         [](const ::testing::TestParamInfo<HostEncoding>& info) {
                             return std::string(encodingName(info.param));
                         });

// ---- encoding facts --------------------------------------------------------

struct SizeCase {
    const char* name;
    HostEncoding encoding;
    int32_t characters;
    int32_t bytes;
};
void PrintTo(const SizeCase& given, std::ostream* out) { *out << given.name; }

using MaxStringSizeTest = EncodedHostTest<SizeCase>;

TEST_P(MaxStringSizeTest, MultipliesByTheWidestCharacter) {
    EXPECT_EQ(getMaxStringSize(GetParam().characters), GetParam().bytes);
}

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

// The product is held within the 32-bit range instead of wrapping. 536870911 * 4 = 2147483644
// still fits, while 536870912 * 4 = 2147483648 is one too many and gives int32Max. Negative counts
// are multiplied in the same way and stop at int32Min.
INSTANTIATE_TEST_SUITE_P(
    Counts, MaxStringSizeTest,
    ::testing::Values(SizeCase{"TwentyFive", utf8, 25, 100}, SizeCase{"Zero", utf8, 0, 0},
                      SizeCase{"One", utf8, 1, 4}, SizeCase{"LastThatFits", utf8, 536870911, 2147483644},
                      SizeCase{"FirstThatOverflows", utf8, 536870912, int32Max},
                      SizeCase{"Largest", utf8, int32Max, int32Max}, SizeCase{"Negative", utf8, -25, -100},
                      SizeCase{"Lowest", utf8, int32Min, int32Min}, SizeCase{"TwentyFive", latin1, 25, 25},
                      SizeCase{"Largest", latin1, int32Max, int32Max}),
    [](const ::testing::TestParamInfo<SizeCase>& info) {
        return std::string(encodingName(info.param.encoding)) + info.param.name;
    });

// The ways a host can fail to say how wide its characters are.
struct Unknowable {
    const char* name;
    void (*hide)(GCB* gcb);
};
// The first entry clears a global, while the others change what the gcb points to.
// TranscodingIsNeededWhenTheHostCannotSay picks the first two by index, so the order must be kept.
const Unknowable unknowables[] = {
    {"no kernel handle", [](GCB*) { Exported_JWHandle = nullptr; }},
    {"no encoding service", [](GCB* gcb) { gcb->kernel->encodingService = nullptr; }},
    {"unknown encoding", [](GCB* gcb) { gcb->locale->encoding = 99; }},
};

void expectFourPerCharacterWhenUnknown(GCB* gcb, void* secondAnchor) {
    for (const Unknowable& unknowable : unknowables) {
        SCOPED_TRACE(unknowable.name);
        // The scratch host takes the encoding of the host active at that moment, so one helper
        // serves both the UTF-8 and the Latin-1 fixture.
        zxhost::Host scratch(zxhost::HostSettings{zxhost::Host::active().settings().encoding});
        mcn_main(scratch.gcb(), secondAnchor);
        unknowable.hide(scratch.gcb());
        EXPECT_EQ(getMaxStringSize(25), 100);
        EXPECT_EQ(getMaxStringSize(int32Max), int32Max);
    }
    // The last scratch host is already destroyed here, so the caller's host must be anchored again
    // before the module is used further.
    mcn_main(gcb, secondAnchor);
}

TEST_F(TranscodingTest, MaxStringSizeIsFourPerCharacterWhenTheHostCannotSay) {
    expectFourPerCharacterWhenUnknown(host.gcb(), &secondAnchor);
}

// On this host a known width would give 25 for 25 characters, so the expected 100 can only come
// from the fallback. On a UTF-8 host the two answers look the same.
TEST_F(Latin1HostTest, MaxStringSizeIsFourPerCharacterWhenTheHostCannotSay) {
    expectFourPerCharacterWhenUnknown(host.gcb(), &secondAnchor);
}

TEST_F(TranscodingTest, TranscodingIsNotNeededOnAUtf8Host) { EXPECT_EQ(isTranscodingNeeded(), 0); }

TEST_F(Latin1HostTest, TranscodingIsNeededOnALatin1Host) { EXPECT_EQ(isTranscodingNeeded(), 1); }

// Without an answer the module reports that transcoding is needed, so the text is converted rather
// than passed through unchanged.
TEST_F(TranscodingTest, TranscodingIsNeededWhenTheHostCannotSay) {
    const Unknowable cases[] = {unknowables[0], unknowables[1]};
    for (const Unknowable& unknowable : cases) {
        SCOPED_TRACE(unknowable.name);
        zxhost::Host scratch;
        mcn_main(scratch.gcb(), &secondAnchor);
        unknowable.hide(scratch.gcb());
        EXPECT_EQ(isTranscodingNeeded(), 1);
    }
    mcn_main(host.gcb(), &secondAnchor);
}

// An encoding service that records what it is asked.
struct RecordingEncodingService {
    RecordingEncodingService() { current = this; }
    ~RecordingEncodingService() { current = nullptr; }

    HostEncodingService service{&info, &differs};
    std::vector<int32_t> infoAsked;
    std::vector<std::vector<int64_t>> differsAsked;
    // Chosen to differ from both the Latin-1 width of 1 and the fallback of 4, so a result of 75
    // for 25 characters proves that this service was asked.
    int8_t widest = 3;
    int32_t difference = 0;

    static inline RecordingEncodingService* current = nullptr;

    static int32_t info(HostEncodingService*, int32_t encoding, HostEncodingInfo* out) {
        current->infoAsked.push_back(encoding);
        *out = HostEncodingInfo{current->widest, 1};
        return 0;
    }
    static int32_t differs(HostEncodingService*, int32_t encoding, int32_t other, int64_t zero) {
        // The three arguments are widened to 64 bits so that one row can hold them all.
        current->differsAsked.push_back({encoding, other, zero});
        return current->difference;
    }
};

TEST_F(Latin1HostTest, EncodingFactsComeFromTheKernelHandlesService) {
    RecordingEncodingService recording;
    // The handle is copied and the global pointed at the copy, so the encoding service is
    // exchanged without changing the host's own kernel handle.
    HostKernelHandle kernel = *Exported_JWHandle;
    kernel.encodingService = &recording.service;
    Exported_JWHandle = &kernel;

    EXPECT_EQ(getMaxStringSize(25), 75);
    EXPECT_EQ(recording.infoAsked, std::vector<int32_t>{1});
    // The service reports no difference, and that decides the answer even though the host is
    // Latin-1.
    EXPECT_EQ(isTranscodingNeeded(), 0);
    // Any non-zero difference counts, and the module turns it into exactly 1.
    recording.difference = 7;
    EXPECT_EQ(isTranscodingNeeded(), 1);
    const std::vector<int64_t> asked = {1, encodingUtf8, 0};
    // Two identical rows show that the service is asked again at each call and that its answer is
    // not remembered.
    EXPECT_EQ(recording.differsAsked, (std::vector<std::vector<int64_t>>{asked, asked}));
}

}  // namespace
}  // namespace zxtest
