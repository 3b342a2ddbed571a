// The stand-in host's encodings: the GCB's locale block with its four
// transcoders, and the kernel handle's encoding service, for a UTF-8 host
// and a Latin-1 host.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_statuses.h"
#include "host/utf8.h"
#include "tests/host/value_services.h"

namespace zxtest {
namespace {

using zxhost::HostEncoding;
using zxhost::HostSettings;

// Gives the four bytes of each character in the machine's own byte order, with no terminator, so
// U"ab" becomes 8 bytes. The tests use it both as the wide source and as the expected wide result.
std::string wideBytes(const std::u32string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 4);
}

// What one transcode call reported, kept together so that a test can check the status and the
// partial output of the same call.
struct Conversion {
    int32_t status;
    int64_t produced;
    std::string bytes;  // the produced bytes
};

// One transcode call as the module makes it, into a target of capacity
// bytes between guards; nothing past the produced bytes may change.
Conversion convert(HostTranscoder* transcoder, const std::string& source, int64_t capacity) {
    // The capacity must not be negative here: the cast to an unsigned size would turn -4 into a
    // huge number. The test of a negative capacity therefore calls the transcoder directly.
    GuardedBuffer target(static_cast<std::size_t>(capacity));
    // Starts at a value that no correct call leaves behind, so a transcoder that forgets to store
    // its count fails the check for at least 0.
    int64_t produced = -1;
    // Starts nonzero and must still be 1 after the call, which shows that the transcoder leaves
    // the flags as the caller set them.
    int32_t flags = 1;
    int32_t status = transcoder->transcode(transcoder, source.data(), static_cast<int64_t>(source.size()),
                                           target.data(), capacity, &produced, &flags);
    EXPECT_GE(produced, 0);
    EXPECT_LE(produced, capacity);
    // The expectations above report a wrong count but do not stop the test. Clamping the count to
    // 0..capacity keeps the two reads of the target below inside the buffer.
    produced = std::max<int64_t>(0, std::min(produced, capacity));
    EXPECT_TRUE(target.untouchedFrom(static_cast<std::size_t>(produced))) << "wrote past the produced bytes";
    EXPECT_EQ(flags, 1);
    return {status, produced, target.text(static_cast<std::size_t>(produced))};
}

// Offers more room than a conversion here can need. The largest growth is one source byte to one
// four-byte wide character, so 5 source bytes need at most 20 bytes and get 28. A test that uses
// this form is therefore not about a full target.
Conversion convert(HostTranscoder* transcoder, const std::string& source) {
    return convert(transcoder, source, static_cast<int64_t>(source.size()) * 4 + 8);
}

// Holds one host for each encoding, built anew for every test. The two references point into the
// GCB of their host, so the hosts must stay declared before them: members are initialised in the
// order of declaration.
class EncodingsTest : public ::testing::Test {
protected:
    zxhost::Host utf8Host{HostSettings{HostEncoding::utf8}};
    zxhost::Host latin1Host{HostSettings{HostEncoding::latin1}};
    HostLocale& utf8 = *utf8Host.gcb()->locale;
    HostLocale& latin1 = *latin1Host.gcb()->locale;
};

TEST_F(EncodingsTest, EachHostHasItsOwnLocale) {
    EXPECT_EQ(utf8.encoding, encodingUtf8);
    EXPECT_EQ(latin1.encoding, static_cast<int32_t>(HostEncoding::latin1));
    // The temporary host lives until the end of the whole statement, so its locale can still be
    // read here.
    EXPECT_EQ(zxhost::Host().gcb()->locale->encoding, encodingUtf8);  // the default
    for (HostLocale* locale : {&utf8, &latin1}) {
        // These stop the test on a null transcoder, since the conversions below would call through
        // it.
        ASSERT_NE(locale->hostToWide, nullptr);
        ASSERT_NE(locale->wideToHost, nullptr);
        ASSERT_NE(locale->hostToUtf8, nullptr);
        ASSERT_NE(locale->utf8ToHost, nullptr);
    }
    // The same character, two host forms.
    EXPECT_EQ(convert(utf8.utf8ToHost, "caf\xC3\xA9").bytes, "caf\xC3\xA9");
    // U+00E9 is the two bytes C3 A9 in UTF-8 and the single byte E9 in Latin-1, so the same call
    // gives a different result for each locale.
    EXPECT_EQ(convert(latin1.utf8ToHost, "caf\xC3\xA9").bytes, "caf\xE9");
}

TEST_F(EncodingsTest, Utf8HostConvertsEveryCharacter) {
    // One character of each UTF-8 length, 1 + 2 + 3 + 4 = 10 bytes, which become four wide
    // characters of 16 bytes.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const std::u32string wide = U"a\u00E9\u20AC\U0001F600";
    Conversion toWide = convert(utf8.hostToWide, text);
    EXPECT_EQ(toWide.status, 0);
    EXPECT_EQ(toWide.bytes, wideBytes(wide));
    Conversion fromWide = convert(utf8.wideToHost, wideBytes(wide));
    EXPECT_EQ(fromWide.status, 0);
    EXPECT_EQ(fromWide.bytes, text);
    // The host form is UTF-8 already, so both of these conversions must give the source back byte
    // for byte.
    EXPECT_EQ(convert(utf8.hostToUtf8, text).bytes, text);
    EXPECT_EQ(convert(utf8.utf8ToHost, text).bytes, text);
}

// Latin-1 codes equal the first 256 code points, so one loop can build the same text in three
// forms: 256 host bytes, 128 + 2 * 128 = 384 bytes of UTF-8, and 1024 wide bytes.
TEST_F(EncodingsTest, Latin1HostMapsTheFirst256Characters) {
    std::string every;
    std::string everyInUtf8;
    std::u32string everyWide;
    for (int code = 0; code < 256; ++code) {
        // Code 0 is included, so the text begins with a zero byte. The conversions have to go by
        // the given length and not stop at a terminator.
        every += static_cast<char>(code);
        zxhost::appendUtf8(everyInUtf8, static_cast<char32_t>(code));
        everyWide += static_cast<char32_t>(code);
    }
    EXPECT_EQ(convert(latin1.hostToUtf8, every).bytes, everyInUtf8);
    EXPECT_EQ(convert(latin1.utf8ToHost, everyInUtf8).bytes, every);
    EXPECT_EQ(convert(latin1.hostToWide, every).bytes, wideBytes(everyWide));
    EXPECT_EQ(convert(latin1.wideToHost, wideBytes(everyWide)).bytes, every);
}

// A valid prefix, then a source the transcoder must refuse: the prefix is
// converted and reported.
TEST_F(EncodingsTest, InvalidInputStopsAfterTheValidPrefix) {
    // None of these literals contains a zero byte, so building the strings from plain literals
    // does not shorten them.
    const std::vector<std::string> badUtf8 = {
        "\x80",              // a continuation byte first
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong
        "\xE0\x80\x80",      // overlong
        "\xF0\x80\x80\x80",  // overlong
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xC3",  // cut short at the end
        "\xE2\x82",
        "\xE2\x28\xA1",  // a continuation byte missing
    };
    for (const std::string& bad : badUtf8) {
        std::string source = "ab" + bad;
        // These three read UTF-8 and write "ab" as the same two bytes, so they share one
        // expectation. The hostToWide case is checked apart because its prefix is 8 wide bytes.
        // The Latin-1 host's own host-side readers are left out, since every byte is a character
        // there.
        for (HostTranscoder* transcoder : {utf8.utf8ToHost, utf8.hostToUtf8, latin1.utf8ToHost}) {
            Conversion result = convert(transcoder, source);
            EXPECT_EQ(result.status, hostTranscodeInvalidInput);
            EXPECT_EQ(result.bytes, "ab");
        }
        Conversion toWide = convert(utf8.hostToWide, source);
        EXPECT_EQ(toWide.status, hostTranscodeInvalidInput);
        EXPECT_EQ(toWide.bytes, wideBytes(U"ab"));
    }
    const std::vector<std::string> badWide = {
        wideBytes(U"ab") + wideBytes(std::u32string(1, char32_t{0xD800})),
        wideBytes(U"ab") + wideBytes(std::u32string(1, char32_t{0xDFFF})),
        wideBytes(U"ab") + wideBytes(std::u32string(1, char32_t{0x110000})),
        wideBytes(U"ab") + wideBytes(std::u32string(1, char32_t{0xFFFFFFFF})),
        wideBytes(U"ab") + std::string("c\0", 2),  // half a character
    };
    for (const std::string& source : badWide) {
        // The Latin-1 host could not hold these values either, yet it must report them as invalid
        // input and not as unmappable: validity is decided first.
        for (HostTranscoder* transcoder : {utf8.wideToHost, latin1.wideToHost}) {
            Conversion result = convert(transcoder, source);
            EXPECT_EQ(result.status, hostTranscodeInvalidInput);
            EXPECT_EQ(result.bytes, "ab");
        }
    }
    // A null source that claims 4 bytes is invalid input, while a null source of length 0 is a
    // valid empty text. The count must still be stored, as 0.
    int64_t produced = -1;
    int32_t flags = 1;
    char target[8];
    EXPECT_EQ(utf8.hostToWide->transcode(utf8.hostToWide, nullptr, 4, target, 8, &produced, &flags),
              hostTranscodeInvalidInput);
    EXPECT_EQ(produced, 0);
}

TEST_F(EncodingsTest, UnmappableCharactersStopTheLatin1Conversion) {
    // The literal is split because a \x escape takes every hex digit that follows, and the b would
    // become part of it. The conversion writes a and E9, stops at the euro sign U+20AC, and does
    // not go on to the b.
    Conversion euro = convert(latin1.utf8ToHost,
                              "a\xC3\xA9\xE2\x82\xAC"
                              "b");
    EXPECT_EQ(euro.status, hostTranscodeUnmappable);
    EXPECT_EQ(euro.bytes, "a\xE9");
    // U+0100 is the first code point past the 256 that Latin-1 holds, so this checks the boundary
    // itself.
    Conversion wide = convert(latin1.wideToHost, wideBytes(U"x\u0100"));
    EXPECT_EQ(wide.status, hostTranscodeUnmappable);
    EXPECT_EQ(wide.bytes, "x");
    // The same text is no problem for a UTF-8 host.
    EXPECT_EQ(convert(utf8.utf8ToHost, "a\xE2\x82\xAC").status, 0);
}

// The next character must fit whole; what fitted before it is reported.
TEST_F(EncodingsTest, TargetFullNeverWritesHalfACharacter) {
    // One call with a chosen capacity, and the status and bytes it must give.
    struct Case {
        HostTranscoder* transcoder;
        std::string source;
        int64_t capacity;
        int32_t status;
        std::string produced;
    };
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // 1 + 2 + 3 bytes
    // The characters of the text end at bytes 1, 3 and 6. With capacity 5, two bytes are left
    // after the second character and the third needs three, so 3 bytes are reported. In wide form
    // they end at 4, 8 and 12, so capacity 11 gives 8 bytes. An exact fit, 6 or 12, is a success.
    const std::vector<Case> cases = {
        {utf8.utf8ToHost, text, 6, 0, text},
        {utf8.utf8ToHost, text, 5, hostTranscodeTargetFull, "a\xC3\xA9"},
        {utf8.utf8ToHost, text, 4, hostTranscodeTargetFull, "a\xC3\xA9"},
        {utf8.utf8ToHost, text, 2, hostTranscodeTargetFull, "a"},
        {utf8.utf8ToHost, text, 0, hostTranscodeTargetFull, ""},
        {utf8.hostToWide, text, 11, hostTranscodeTargetFull, wideBytes(U"a\u00E9")},
        {utf8.hostToWide, text, 12, 0, wideBytes(U"a\u00E9\u20AC")},
        {utf8.wideToHost, wideBytes(U"a\u20AC"), 3, hostTranscodeTargetFull, "a"},
        {latin1.hostToUtf8, "\xE9\xE9", 3, hostTranscodeTargetFull, "\xC3\xA9"},
        {latin1.utf8ToHost, "\xC3\xA9\xC3\xA9", 1, hostTranscodeTargetFull, "\xE9"},
        {latin1.hostToWide, "abc", 7, hostTranscodeTargetFull, wideBytes(U"a")},
    };
    for (const Case& entry : cases) {
        Conversion result = convert(entry.transcoder, entry.source, entry.capacity);
        EXPECT_EQ(result.status, entry.status) << "capacity " << entry.capacity;
        EXPECT_EQ(result.bytes, entry.produced) << "capacity " << entry.capacity;
    }
    // A negative capacity is no room at all.
    GuardedBuffer target(0);
    // Called directly because the convert helper cannot take a negative capacity. The count must
    // come back as 0, not as the negative capacity.
    int64_t produced = -1;
    int32_t flags = 1;
    EXPECT_EQ(utf8.utf8ToHost->transcode(utf8.utf8ToHost, "a", 1, target.data(), -4, &produced, &flags),
              hostTranscodeTargetFull);
    EXPECT_EQ(produced, 0);
    EXPECT_TRUE(target.guardsIntact());
}

// With nothing to convert, null pointers and a capacity of 0 are accepted and the status is 0, not
// a full target. The count is still written over the -1.
TEST_F(EncodingsTest, EmptySourceConvertsToNothing) {
    for (HostLocale* locale : {&utf8, &latin1}) {
        for (HostTranscoder* transcoder :
             {locale->hostToWide, locale->wideToHost, locale->hostToUtf8, locale->utf8ToHost}) {
            int64_t produced = -1;
            int32_t flags = 1;
            EXPECT_EQ(transcoder->transcode(transcoder, nullptr, 0, nullptr, 0, &produced, &flags), 0);
            EXPECT_EQ(produced, 0);
        }
    }
}

// Random text the host encoding can hold: utf8ToHost then hostToUtf8 is
// the identity, and so is hostToWide then wideToHost.
TEST_F(EncodingsTest, RandomTextRoundTripsForBothEncodings) {
    // The fixed seed makes a failing text come back on the next run with the same standard
    // library.
    std::mt19937 random(32);
    // Picks one of the four ranges below, which match the UTF-8 lengths 1 to 4. Drawing straight
    // from 0..0x10FFFF would give four-byte characters nearly every time.
    std::uniform_int_distribution<uint32_t> plane(0, 3);
    auto anyCharacter = [&]() -> char32_t {
        static const uint32_t ranges[4][2] = {{0, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
        uint32_t which = plane(random);
        // Only the third range contains surrogates, 2048 of its 63488 values. Such a draw is
        // thrown away and repeated within the same range.
        for (;;) {
            uint32_t code = std::uniform_int_distribution<uint32_t>(ranges[which][0], ranges[which][1])(random);
            if (code < 0xD800 || code > 0xDFFF) return static_cast<char32_t>(code);
        }
    };
    auto latin1Character = [&]() {
        return static_cast<char32_t>(std::uniform_int_distribution<uint32_t>(0, 255)(random));
    };

    // A locale with a source of characters it can hold, and the most host bytes one of them can
    // take.
    struct Subject {
        HostLocale* locale;
        std::function<char32_t()> character;
        std::size_t bytesPerCharacter;
    };
    // Both generators capture the random engine by reference, so the second subject goes on in the
    // sequence where the first one stopped.
    for (const Subject& subject : {Subject{&utf8, anyCharacter, 4}, Subject{&latin1, latin1Character, 1}}) {
        for (int index = 0; index < 400; ++index) {
            std::u32string wide;
            // Length 0 is possible, so empty texts are part of the round trip.
            std::size_t length = std::uniform_int_distribution<std::size_t>(0, 40)(random);
            for (std::size_t count = 0; count < length; ++count) wide += subject.character();
            std::string text = zxhost::toUtf8(wide);

            // For Latin-1 this capacity is exactly the size needed; for UTF-8 it is the upper
            // bound of four bytes for each character.
            Conversion host =
                convert(subject.locale->utf8ToHost, text, static_cast<int64_t>(length * subject.bytesPerCharacter));
            ASSERT_EQ(host.status, 0);
            // From here on the target has exactly the size of the expected result, so a transcoder
            // that asks for spare room would fail.
            Conversion back = convert(subject.locale->hostToUtf8, host.bytes, static_cast<int64_t>(text.size()));
            ASSERT_EQ(back.status, 0);
            ASSERT_EQ(back.bytes, text);

            Conversion toWide = convert(subject.locale->hostToWide, host.bytes, static_cast<int64_t>(length * 4));
            ASSERT_EQ(toWide.status, 0);
            ASSERT_EQ(toWide.bytes, wideBytes(wide));
            Conversion fromWide =
                convert(subject.locale->wideToHost, toWide.bytes, static_cast<int64_t>(host.bytes.size()));
            ASSERT_EQ(fromWide.status, 0);
            ASSERT_EQ(fromWide.bytes, host.bytes);
            // An empty text would make the capacity below -1, which the convert helper cannot
            // take.
            if (!host.bytes.empty()) {
                // One byte less than needed is a full target, never a cut character.
                Conversion tight =
                    convert(subject.locale->hostToUtf8, host.bytes, static_cast<int64_t>(text.size()) - 1);
                ASSERT_EQ(tight.status, hostTranscodeTargetFull);
                ASSERT_EQ(tight.bytes, text.substr(0, tight.bytes.size()));
            }
        }
    }
}

// Each encoding is asked for by its number, and the utf8 host's service describes Latin-1 as well,
// so the answer does not depend on the host's own encoding.
TEST_F(EncodingsTest, EncodingServiceKnowsBothEncodings) {
    HostEncodingService* service = utf8Host.gcb()->kernel->encodingService;
    ASSERT_NE(service, nullptr);
    HostEncodingInfo info{0, 0};
    ASSERT_EQ(service->encodingInfo(service, encodingUtf8, &info), 0);
    EXPECT_EQ(info.maxBytesPerCharacter, 4);
    EXPECT_EQ(info.minBytesPerCharacter, 1);
    ASSERT_EQ(service->encodingInfo(service, static_cast<int32_t>(HostEncoding::latin1), &info), 0);
    EXPECT_EQ(info.maxBytesPerCharacter, 1);
    EXPECT_EQ(info.minBytesPerCharacter, 1);
    // A refused number must leave the caller's record alone. The 9 is a value that neither known
    // encoding reports, so a write would show.
    for (int32_t unknown : {0, -1, 999}) {
        HostEncodingInfo untouched{9, 9};
        EXPECT_EQ(service->encodingInfo(service, unknown, &untouched), zxhost::hostStatusUnknownEncoding);
        EXPECT_EQ(untouched.maxBytesPerCharacter, 9);
    }

    HostEncodingService* latin1Service = latin1Host.gcb()->kernel->encodingService;
    ASSERT_NE(latin1Service, nullptr);
    // The result is 0 when both encodings are the same and nonzero when they differ. The test does
    // not fix which nonzero value is given.
    EXPECT_EQ(service->encodingDiffers(service, utf8.encoding, encodingUtf8, 0), 0);
    EXPECT_NE(latin1Service->encodingDiffers(latin1Service, latin1.encoding, encodingUtf8, 0), 0);
    EXPECT_EQ(latin1Service->encodingDiffers(latin1Service, latin1.encoding, latin1.encoding, 0), 0);
}

}  // namespace
}  // namespace zxtest
