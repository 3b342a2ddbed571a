// The text utilities on fixed-length, blank-padded fields and on arrays of
// 32-bit characters. Fields that a routine writes sit between guard bytes,
// so a write past the field's length shows up as a changed guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "zxsrv.h"

namespace {

using namespace std::string_literals;

// A writable field of fixed length with guard bytes on both sides.
class GuardedField {
public:
    // The length is the size of the given text, so a caller sets the field's width through its
    // initial content. A std::string argument keeps NUL bytes inside it, while a plain char
    // pointer ends at its first NUL.
    explicit GuardedField(std::string_view initial)
        : length_(static_cast<int32_t>(initial.size())),
          bytes_(std::string(guardSize, guard) + std::string(initial) + std::string(guardSize, guard)) {}

    // Points just past the front guard. With a field of length 0 this is already the first byte of
    // the back guard, so even a single byte written there is noticed.
    char* data() { return bytes_.data() + guardSize; }
    int32_t length() const { return length_; }
    // Returns a copy without the guards, exactly length_ bytes long. NUL bytes stay in it, so a
    // comparison with a std::string covers the full width.
    std::string content() const { return bytes_.substr(guardSize, static_cast<size_t>(length_)); }
    // Compares the eight bytes before and the eight bytes after the field with their initial
    // value. Reads outside the field leave no trace here, and neither does a stray write of the
    // guard byte itself.
    bool guardsIntact() const {
        return bytes_.compare(0, guardSize, std::string(guardSize, guard)) == 0 &&
               bytes_.compare(guardSize + static_cast<size_t>(length_), guardSize, std::string(guardSize, guard)) == 0;
    }

private:
    static constexpr size_t guardSize = 8;
    // Must differ from what the routines write into a field, such as blanks, asterisks and digits,
    // or a stray write would look like an untouched guard.
    static constexpr char guard = '\x7f';
    int32_t length_;
    std::string bytes_;
};

// ---- jwzstrp ---------------------------------------------------------

struct TrimCase {
    const char* name;
    std::u32string characters;
    // The count up to and including the last character that is not a blank, so leading and inner
    // blanks are part of it: the eight characters of "  a b   " give 5.
    int64_t expected;
};

// Only the full 32-bit value 0x20 counts as a blank. The rows with 0x120 and 0x20000020 would come
// out one too low if just the low byte or the low half were compared.
TEST(TextUtilitiesTest, JwzstrpCountsWithoutTrailingBlanks) {
    const std::vector<TrimCase> cases = {
        {"empty", U"", 0},
        {"three blanks", U"   ", 0},
        {"one trailing blank", U"ab ", 2},
        {"trailing tab remains", U"ab\t", 3},
        {"leading and inner blanks remain", U"  a b   ", 5},
        {"no blanks", U"abc", 3},
        {"no-break space is not blank", U"ab\u00a0", 3},
        {"code whose low byte is 0x20 is not blank", U"ab\u0120", 3},
        {"code 0x20 above the low byte is not blank", std::u32string{U'a', char32_t{0x20000020}}, 2},
        {"trailing NUL code is not blank", std::u32string{U'a', U' ', char32_t{0}}, 3},
    };
    for (const TrimCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Copies the char32_t codes into the unsigned 32-bit elements that jwzstrp is called with.
        // For the empty row data() may be null, and the count is then 0.
        std::vector<uint32_t> characters(row.characters.begin(), row.characters.end());
        // Kept so that the test can show that jwzstrp only counts and does not change the array.
        const std::vector<uint32_t> before = characters;
        EXPECT_EQ(jwzstrp(characters.data(), static_cast<int64_t>(characters.size())), row.expected);
        EXPECT_EQ(characters, before);
    }
}

TEST(TextUtilitiesTest, JwzstrpLooksOnlyAtTheGivenCount) {
    // The 'b' lies just past the count of 3 used below. Looking at it would give 4 instead of 1.
    const std::vector<uint32_t> characters = {'a', ' ', ' ', 'b'};
    EXPECT_EQ(jwzstrp(characters.data(), 3), 1);
    EXPECT_EQ(jwzstrp(characters.data(), 0), 0);
}

// ---- vzmp ------------------------------------------------------------

struct MoveCase {
    const char* name;
    std::string source;
    // May be smaller than the size of source: "abcdef" with length 2 must deliver "ab" and then
    // blanks, although more text follows.
    int32_t sourceLength;
    int32_t targetLength;
    std::string expected;
};

// The smaller of the two lengths is copied and the rest of the target is blanked. With source
// length 3 and target length 6, "abc" fills positions 0 to 2 and blanks fill 3 to 5.
TEST(TextUtilitiesTest, VzmpCopiesAndBlankPads) {
    const std::vector<MoveCase> cases = {
        {"empty source blanks the whole target", "abc", 0, 5, "     "},
        {"shorter source is blank-padded", "abc", 3, 6, "abc   "},
        {"equal lengths", "abcd", 4, 4, "abcd"},
        {"longer source is cut with no blank added", "abcdef", 6, 4, "abcd"},
        {"source length counts, not the terminator", "abcdef", 2, 4, "ab  "},
        {"NUL bytes are copied like any other", "a\0b"s, 3, 4, "a\0b "s},
        {"high bytes are copied unchanged", "\xe9\xff", 2, 3, "\xe9\xff "},
        {"zero target length writes nothing", "abc", 3, 0, ""},
    };
    for (const MoveCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The X bytes make a skipped position visible, as a target that began blank would hide
        // missing padding.
        GuardedField target(std::string(static_cast<size_t>(row.targetLength), 'X'));
        vzmp(row.source.data(), row.sourceLength, target.data(), row.targetLength);
        EXPECT_EQ(target.content(), row.expected);
        EXPECT_TRUE(target.guardsIntact());
    }
}

TEST(TextUtilitiesTest, VzmpNullSourceWithZeroLengthBlanksTheTarget) {
    GuardedField target("XXXX");
    vzmp(nullptr, 0, target.data(), target.length());
    EXPECT_EQ(target.content(), "    ");
    EXPECT_TRUE(target.guardsIntact());
}

struct OverlapCase {
    const char* name;
    // Both offsets count from the start of the same eight-byte buffer "abcdefgh", which is how
    // source and target come to overlap.
    int32_t sourceOffset;
    int32_t sourceLength;
    int32_t targetOffset;
    int32_t targetLength;
    std::string expected;  // the whole buffer afterwards
};

// The rows rule out simple copy loops. With source 0 to 4 and target from 2, a forward byte loop
// would read its own output and leave "abababa " instead of "ababcde ". With source 2 to 6 and
// target from 0, a backward loop fails in the same way, and the padding blank at position 5 must
// not be written before the 'f' there has been copied.
TEST(TextUtilitiesTest, VzmpOverlapBehavesLikeACopyThroughATemporary) {
    const std::vector<OverlapCase> cases = {
        {"target starts inside the source", 0, 5, 2, 6, "ababcde "},
        {"target starts inside the source, source cut", 0, 6, 3, 5, "abcabcde"},
        {"source starts inside the target", 2, 5, 0, 6, "cdefg gh"},
        {"source and target are the same", 1, 4, 1, 4, "abcdefgh"},
    };
    for (const OverlapCase& row : cases) {
        SCOPED_TRACE(row.name);
        GuardedField buffer("abcdefgh");
        vzmp(buffer.data() + row.sourceOffset, row.sourceLength, buffer.data() + row.targetOffset, row.targetLength);
        EXPECT_EQ(buffer.content(), row.expected);
        // The guards enclose the whole buffer, so writes between the target's end and the buffer's
        // end show up in the content comparison instead.
        EXPECT_TRUE(buffer.guardsIntact());
    }
}

// ---- wzbjls ----------------------------------------------------------

struct JustifyCase {
    const char* name;
    std::string field;
    char code;
    char fill;
    std::string expected;
    // Position of the content after the move, counted from 0. For a code that moves nothing it is
    // where the content already stood, as in the 'x' row with 2.
    int32_t start;
    int32_t contentLength;
};

// Content runs from the first to the last byte that is not fill, and centring starts it at half
// the free space, rounded down. For "abc" in ten bytes that is (10 - 3) / 2 = 3, which leaves
// three blanks on the left and four on the right.
TEST(TextUtilitiesTest, WzbjlsRealignsTheContent) {
    const std::vector<JustifyCase> cases = {
        {"centre", "  ab      ", 'C', ' ', "    ab    ", 4, 2},
        {"right", "  ab      ", 'R', ' ', "        ab", 8, 2},
        {"left", "  ab      ", 'L', ' ', "ab        ", 0, 2},
        {"lower-case centre", "  ab      ", 'c', ' ', "    ab    ", 4, 2},
        {"lower-case right", "  ab      ", 'r', ' ', "        ab", 8, 2},
        {"lower-case left", "  ab      ", 'l', ' ', "ab        ", 0, 2},
        {"centre rounds down, odd fill byte goes right", "abc       ", 'C', ' ', "   abc    ", 3, 3},
        {"centre of a right-aligned odd field", "      abc", 'C', ' ', "   abc   ", 3, 3},
        {"centre moves left when the content sits right", "       abc", 'c', ' ', "   abc    ", 3, 3},
        {"other code leaves the field unchanged", "  ab      ", 'x', ' ', "  ab      ", 2, 2},
        {"NUL code counts as other", "   ab ", '\0', ' ', "   ab ", 3, 2},
        {"fill inside the content belongs to it", " a b    ", 'R', ' ', "     a b", 5, 3},
        {"full field does not move", "abcd", 'C', ' ', "abcd", 0, 4},
        {"other fill byte", "**ab*", 'R', '*', "***ab", 3, 2},
        {"blank is content when the fill is another byte", "* a *", 'L', '*', " a **", 0, 3},
        {"high fill byte", "\xe9q\xe9\xe9", 'R', '\xe9', "\xe9\xe9\xe9q", 3, 1},
        {"tab is not the blank fill", "\tab  ", 'R', ' ', "  \tab", 2, 3},
    };
    for (const JustifyCase& row : cases) {
        SCOPED_TRACE(row.name);
        GuardedField field(row.field);
        // No row expects a negative value, so -7 would reveal an output that was not set,
        // including in the rows where the field does not move.
        int32_t start = -7;
        int32_t contentLength = -7;
        // The content length is passed before the start, while the rows of the table list the
        // start first. Both are int32_t pointers, so the compiler would not notice a swap.
        wzbjls(field.data(), field.length(), row.code, &contentLength, &start, row.fill);
        EXPECT_EQ(field.content(), row.expected);
        EXPECT_EQ(start, row.start);
        EXPECT_EQ(contentLength, row.contentLength);
        EXPECT_TRUE(field.guardsIntact());
    }
}

TEST(TextUtilitiesTest, WzbjlsFieldWithoutContentStaysUnchangedAndReportsZero) {
    const std::vector<std::string> fields = {"", "     ", "\xe9\xe9"};
    for (const std::string& text : fields) {
        SCOPED_TRACE(text);
        // Taking the fill from the text's own first byte makes the whole field fill. The empty
        // text has no such byte and uses a blank.
        const char fill = text.empty() ? ' ' : text[0];
        GuardedField field(text);
        // Starts away from 0, since 0 is the expected answer and an output left unset would
        // otherwise pass.
        int32_t start = 99;
        int32_t contentLength = 99;
        wzbjls(field.data(), field.length(), 'R', &contentLength, &start, fill);
        EXPECT_EQ(field.content(), text);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(contentLength, 0);
        EXPECT_TRUE(field.guardsIntact());
    }
}

// Either output pointer may be null. The second field holds only blanks, so the case without
// content is also run with nowhere to report its zeros.
TEST(TextUtilitiesTest, WzbjlsWithoutOutArgumentsStillRealigns) {
    GuardedField field("  ab      ");
    wzbjls(field.data(), field.length(), 'R', nullptr, nullptr, ' ');
    EXPECT_EQ(field.content(), "        ab");
    EXPECT_TRUE(field.guardsIntact());

    GuardedField empty("    ");
    wzbjls(empty.data(), empty.length(), 'L', nullptr, nullptr, ' ');
    EXPECT_EQ(empty.content(), "    ");
}

TEST(TextUtilitiesTest, WzbjlsOnlyOneOutArgument) {
    GuardedField field(" ab ");
    int32_t start = -1;
    wzbjls(field.data(), field.length(), 'L', nullptr, &start, ' ');
    EXPECT_EQ(start, 0);
    int32_t contentLength = -1;
    // Works on the field as the call above left it: " ab " became "ab  " and now becomes "  ab".
    // The content check at the end therefore depends on the order of the two calls.
    wzbjls(field.data(), field.length(), 'R', &contentLength, nullptr, ' ');
    EXPECT_EQ(contentLength, 2);
    EXPECT_EQ(field.content(), "  ab");
}

// ---- wzbndx and wzstndx ----------------------------------------------

struct SearchCase {
    const char* name;
    std::string text;
    int32_t textLength;
    std::string part;
    // Counts bytes of part and may be less than its size: "bcX" with length 2 matches "bc" at
    // position 1. The rows with a negative value go to wzstndx only.
    int32_t partLength;
    int32_t expected;
};

// Cases with explicit part lengths; both searches must agree on them.
std::vector<SearchCase> explicitLengthSearches() {
    // A part of length 0 is found at position 0, even in an empty text. Texts with an inner NUL
    // need the s suffix, because a std::string built from a plain literal would end at that NUL.
    return {
        {"part length 0 in an empty text", "", 0, "a", 0, 0},
        {"part length 0 in a text", "abc", 3, "x", 0, 0},
        {"empty text", "", 0, "a", 1, -1},
        {"middle", "abcabc", 6, "ca", 2, 2},
        {"first of several", "abcabc", 6, "bc", 2, 1},
        {"at the very end", "abc", 3, "bc", 2, 1},
        {"at the start", "abc", 3, "ab", 2, 0},
        {"part equals text", "abc", 3, "abc", 3, 0},
        {"part longer than text", "ab", 2, "abc", 3, -1},
        {"not present", "abcabc", 6, "cb", 2, -1},
        {"overlapping prefix", "aaab", 4, "aab", 3, 1},
        {"case-sensitive", "abc", 3, "B", 1, -1},
        {"high byte", "a\xe9z", 3, "\xe9z", 2, 1},
        {"NUL bytes are ordinary", "a\0b"s, 3, "\0b"s, 2, 1},
        {"only the given text length is searched", "abcabc", 3, "ca", 2, -1},
        {"only the given part length is compared", "abcd", 4, "bcX", 2, 1},
    };
}

TEST(TextUtilitiesTest, WzbndxFindsTheLowestPosition) {
    for (const SearchCase& row : explicitLengthSearches()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wzbndx(row.text.data(), row.textLength, row.part.data(), row.partLength), row.expected);
    }
}

// Uses the same table as the wzbndx test, so a row added there must hold for both searches.
TEST(TextUtilitiesTest, WzstndxAgreesWithWzbndxOnExplicitLengths) {
    for (const SearchCase& row : explicitLengthSearches()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wzstndx(row.text.data(), row.textLength, row.part.data(), row.partLength), row.expected);
    }
}

// A negative length applies to the part alone, which is then measured up to its NUL. The text
// keeps its explicit length, so "bc" is not found in "abcd" when only two bytes may be searched.
TEST(TextUtilitiesTest, WzstndxNegativePartLengthMeansNulTerminated) {
    const std::vector<SearchCase> cases = {
        {"found", "abcd", 4, "bc", -1, 1},
        {"any negative length", "abcd", 4, "cd", -5, 2},
        {"empty part", "abcd", 4, "", -1, 0},
        {"empty part in an empty text", "", 0, "", -1, 0},
        {"not present", "abd", 3, "bc", -1, -1},
        {"in an empty text", "", 0, "a", -1, -1},
        {"measured part longer than the text", "ab", 2, "abc", -1, -1},
        {"text length still limits the search", "abcd", 2, "bc", -1, -1},
    };
    for (const SearchCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wzstndx(row.text.data(), row.textLength, row.part.c_str(), row.partLength), row.expected);
    }
}

// A null part with a negative length is treated like an empty part and so is found at position 0.
TEST(TextUtilitiesTest, WzstndxNullPartWithNegativeLengthGivesZero) {
    EXPECT_EQ(wzstndx("abc", 3, nullptr, -1), 0);
}

// ---- wzclchr ---------------------------------------------------------

struct NumberCase {
    const char* name;
    int64_t value;
    int32_t width;
    std::string expected;
    int32_t result;
};

// The sign takes up width like a digit: -45 needs 3 bytes, and in width 2 the whole field becomes
// asterisks. The lowest value needs 20 bytes and has no positive counterpart in 64 bits, so plain
// negation would overflow. Width 0 has no room for asterisks but still reports hostStatusTooWide.
TEST(TextUtilitiesTest, WzclchrWritesRightAlignedDigits) {
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    const int64_t highest = std::numeric_limits<int64_t>::max();
    const std::vector<NumberCase> cases = {
        {"padded", 123, 5, "  123", 0},
        {"exact width", 123, 3, "123", 0},
        {"negative exact width", -45, 3, "-45", 0},
        {"negative padded", -45, 6, "   -45", 0},
        {"sign does not fit", -45, 2, "**", hostStatusTooWide},
        {"zero in width 1", 0, 1, "0", 0},
        {"zero padded", 0, 4, "   0", 0},
        {"one digit too many", 100, 2, "**", hostStatusTooWide},
        {"ten in width 1", 10, 1, "*", hostStatusTooWide},
        {"minus one in width 1", -1, 1, "*", hostStatusTooWide},
        {"minus one in width 2", -1, 2, "-1", 0},
        {"inner zeros kept", 1000000, 8, " 1000000", 0},
        {"largest value", highest, 19, "9223372036854775807", 0},
        {"largest value one short", highest, 18, std::string(18, '*'), hostStatusTooWide},
        {"most negative value", lowest, 20, "-9223372036854775808", 0},
        {"most negative value padded", lowest, 22, "  -9223372036854775808", 0},
        {"most negative value one short", lowest, 19, std::string(19, '*'), hostStatusTooWide},
        {"most negative value plus one", lowest + 1, 20, "-9223372036854775807", 0},
        {"width 0 writes nothing", 5, 0, "", hostStatusTooWide},
    };
    for (const NumberCase& row : cases) {
        SCOPED_TRACE(row.name);
        GuardedField field(std::string(static_cast<size_t>(row.width), 'X'));
        EXPECT_EQ(wzclchr(row.value, field.data(), row.width), row.result);
        EXPECT_EQ(field.content(), row.expected);
        EXPECT_TRUE(field.guardsIntact());
    }
}

// ---- wzstcom ---------------------------------------------------------

struct CompareCase {
    const char* name;
    // Plain pointers rather than std::string, because some rows pass null. A null text counts as
    // empty whatever length comes with it.
    const char* a;
    int32_t aLength;
    const char* b;
    int32_t bLength;
    // The sign tells which text is greater, and the size is the position, counted from 1, of the
    // first byte that differs. Zero means equal.
    int32_t expected;
};

// The shorter text is compared as if blanks followed it. "ab" against "ab" plus a tab differs at
// the third byte, where blank 0x20 stands above tab 0x09, so the result is 3. Bytes compare
// unsigned, which puts 0xE9 above 'a'.
TEST(TextUtilitiesTest, WzstcomComparesAsBlankPaddedTexts) {
    const std::vector<CompareCase> cases = {
        {"trailing blanks do not count", "abc", 3, "abc  ", 5, 0},
        {"trailing blanks do not count, reversed", "abc  ", 5, "abc", 3, 0},
        {"last byte below", "abc", 3, "abd", 3, -3},
        {"last byte above", "abd", 3, "abc", 3, 3},
        {"first byte differs", "xbc", 3, "abc", 3, 1},
        {"shorter a: blank below c", "ab", 2, "abc", 3, -3},
        {"shorter b: c above blank", "abc", 3, "ab", 2, 3},
        {"blank above tab", "ab", 2, "ab\t", 3, 3},
        {"NUL below blank", "a\0", 2, "a", 1, -2},
        {"bytes compare unsigned: 0xE9 above a", "\xe9", 1, "a", 1, 1},
        {"bytes compare unsigned: a below 0xE9", "a", 1, "\xe9", 1, -1},
        {"bytes compare unsigned: 0xE9 above the padding blank", "ab\xe9", 3, "ab", 2, 3},
        {"bytes compare unsigned: padding blank below 0xFF", "ab", 2, "ab\xff", 3, -3},
        {"case-sensitive", "abc", 3, "aBc", 3, 2},
        {"only the given lengths are compared", "abcX", 3, "abcY", 3, 0},
        {"both empty", "", 0, "", 0, 0},
        {"empty against blanks", "", 0, "   ", 3, 0},
        {"empty against text", "", 0, "  a", 3, -3},
        {"null a against three blanks", nullptr, 0, "   ", 3, 0},
        {"null a even with a length", nullptr, 4, "a", 1, -1},
        {"null b against text", "a", 1, nullptr, 0, 1},
        {"both null", nullptr, 5, nullptr, 5, 0},
        {"negative length counts as empty", "abc", -1, "", 0, 0},
        {"negative length against text", "abc", -2, "a", 1, -1},
        {"negative length on b", "  b", 3, "zzz", -3, 3},
    };
    for (const CompareCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wzstcom(row.a, row.aLength, row.b, row.bLength), row.expected);
    }
}

// ---- wzstlen ---------------------------------------------------------

TEST(TextUtilitiesTest, WzstlenCountsBytesBeforeTheFirstNul) {
    struct LengthCase {
        const char* text;
        int32_t expected;
    };
    // The row with an inner NUL ends at 2, although its literal goes on with more letters. A null
    // pointer gives 0, like an empty text.
    const std::vector<LengthCase> cases = {
        {"abc", 3}, {"", 0}, {nullptr, 0}, {"ab\0cd", 2}, {"\xe9\xff", 2}, {"  ", 2},
    };
    for (const LengthCase& row : cases) {
        SCOPED_TRACE(row.text == nullptr ? "null" : row.text);
        EXPECT_EQ(wzstlen(row.text), row.expected);
    }
}

// ---- wzstnot and wzstpos ---------------------------------------------

struct ScanCase {
    const char* name;
    const char* text;
    int32_t length;
    char byte;
    int32_t firstDifferent;  // wzstnot
    int32_t firstEqual;      // wzstpos
};

// Both scans run on the same row and answer with a position from 0, or -1 when nothing qualifies.
// A null text, a zero length and a negative length give -1 for both. Only the length ends a scan,
// so in "a\0b" the 'b' behind the NUL is found at 2.
TEST(TextUtilitiesTest, WzstnotAndWzstposScanTheGivenBytes) {
    const std::vector<ScanCase> cases = {
        {"blanks then x", "   x", 4, ' ', 3, 0},
        {"only blanks", "    ", 4, ' ', -1, 0},
        {"byte at the end", "abc", 3, 'c', 0, 2},
        {"byte absent", "abc", 3, 'z', 0, -1},
        {"length limits the scan", "aab", 2, 'a', -1, 0},
        {"length hides the match", "bba", 2, 'a', 0, -1},
        {"NUL inside the text is scanned past", "a\0b", 3, 'b', 0, 2},
        {"NUL byte searched", "a\0b", 3, '\0', 0, 1},
        {"high byte", "\xe9\xe9z", 3, '\xe9', 2, 0},
        {"case-sensitive", "Aa", 2, 'a', 0, 1},
        {"length 0", "abc", 0, 'a', -1, -1},
        {"negative length", "abc", -1, 'a', -1, -1},
        {"null text", nullptr, 3, 'a', -1, -1},
    };
    for (const ScanCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wzstnot(row.text, row.length, row.byte), row.firstDifferent);
        EXPECT_EQ(wzstpos(row.text, row.length, row.byte), row.firstEqual);
    }
}

}  // namespace
