/*
 * Runs the name_standardize service on small in-memory blocks and checks the rows it returns, then
 * checks the Soundex function behind its match codes on its own. The table-driven test wraps each
 * text in a one-row, one-column block, adds a CASE macro when the case names one, and compares the
 * whole reply row. Separate tests cover what the table cannot hold: missing values, texts longer
 * than an output field, and a refused macro value. No state is shared between tests beyond the
 * constant input field and the constant for a missing value.
 */
#include <gtest/gtest.h>

#include "server/services/builtin_services.h"
#include "tests/server/service_blocks.h"
#include "tests/support/named_cases.h"

namespace {

using zxtest::Row;
using zxtest::Value;
using zxtest::PrintTo;

// The services take their inputs by field name, so each block built here must carry a column
// called NAME.
const std::vector<zxprotocol::Field> nameInput = {{"NAME", zxprotocol::typeString, 400}};
// A missing value, which is not the same as an empty text: as a Value it compares unequal to "".
const Value none;

// The expected row is compared as a whole, so a change in the number or order of the service's
// outputs fails each case here, not just those about the changed output.
struct NameCase {
    const char* name;
    const char* text;
    const char* macroCase;  // null: no CASE macro
    Row expected;           // NAME_STD, GIVEN, FAMILY, MATCH_CODE
};

class NameStandardizeTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameStandardizeTest, StandardizesOneName) {
    const NameCase& row = GetParam();
    std::vector<zxprotocol::Macro> macros;
    if (row.macroCase != nullptr) macros.emplace_back("CASE", row.macroCase);
    // The std::string makes the cell a value that is present even when it is blank. A missing
    // value cannot be written in this table and has its own test below.
    auto rows = zxtest::runRows("name_standardize", zxtest::makeBlock(nameInput, {{std::string(row.text)}}, macros));
    // Stops the test here on a wrong row count, since indexing an empty vector on the next line
    // would be undefined.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], row.expected);
}

// The last column is the Soundex key of the family name without its particles: "Public" gives P,
// then b=1, l=4, c=2, so P142, and "van Beethoven" is keyed from the B, giving B315. The title
// disappears from all outputs, while a suffix such as Jr. stays in the first output only.
INSTANTIATE_TEST_SUITE_P(
    Names, NameStandardizeTest,
    ::testing::Values(
        NameCase{"GivenFamily", "john smith", nullptr, {"John Smith", "John", "Smith", "S530"}},
        NameCase{"BlanksAndCapitals", "  JOHN    SMITH  ", nullptr, {"John Smith", "John", "Smith", "S530"}},
        NameCase{"FamilyCommaGiven", "Smith, John", nullptr, {"John Smith", "John", "Smith", "S530"}},
        NameCase{"TitleDroppedInitialKept", "Dr. jane q. public", nullptr,
                 {"Jane Q. Public", "Jane Q.", "Public", "P142"}},
        NameCase{"ParticleJoinsFamily", "ludwig VAN beethoven", nullptr,
                 {"Ludwig van Beethoven", "Ludwig", "van Beethoven", "B315"}},
        NameCase{"ParticleInCommaForm", "van Beethoven, Ludwig", nullptr,
                 {"Ludwig van Beethoven", "Ludwig", "van Beethoven", "B315"}},
        NameCase{"TwoParticles", "Juan de la Cruz", nullptr, {"Juan de la Cruz", "Juan", "de la Cruz", "C620"}},
        NameCase{"SuffixKeptInStandardOnly", "martin luther king jr", nullptr,
                 {"Martin Luther King Jr.", "Martin Luther", "King", "K520"}},
        NameCase{"SuffixAfterComma", "King, Martin Luther, Jr.", nullptr,
                 {"Martin Luther King Jr.", "Martin Luther", "King", "K520"}},
        NameCase{"HyphenAndApostrophe", "mary-ann o'brien", nullptr,
                 {"Mary-Ann O'Brien", "Mary-Ann", "O'Brien", "O165"}},
        NameCase{"McPrefix", "MCDONALD, RONALD", nullptr, {"Ronald McDonald", "Ronald", "McDonald", "M235"}},
        NameCase{"SingleWordIsFamily", "madonna", nullptr, {"Madonna", none, "Madonna", "M350"}},
        NameCase{"LatinOneLetters", "JOSÉ GARCÍA", nullptr, {"José García", "José", "García", "G620"}},
        NameCase{"UpperCase", "ludwig van beethoven", "upper",
                 {"LUDWIG VAN BEETHOVEN", "LUDWIG", "VAN BEETHOVEN", "B315"}},
        NameCase{"UpperCaseLatinOne", "josé garcía jr", "UPPER", {"JOSÉ GARCÍA JR.", "JOSÉ", "GARCÍA", "G620"}},
        NameCase{"ProperNamedExplicitly", "ANN LEE", "Proper", {"Ann Lee", "Ann", "Lee", "L000"}},
        NameCase{"FamilyWithoutLetters", "Ann 123", nullptr, {"Ann 123", "Ann", "123", none}},
        NameCase{"BlankIsNoName", "    ", nullptr, {none, none, none, none}}));

TEST(NameStandardizeBlock, NoValueGivesNoValuesAndOutputsAreCutToTheirLengths) {
    std::string longGiven(60, 'a');
    // Both rows go through one block, so this also shows that a row without a value neither shifts
    // nor empties the row after it.
    auto rows = zxtest::runRows("name_standardize", zxtest::makeBlock(nameInput, {{none}, {longGiven + " smith"}}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{none, none, none, none}));
    EXPECT_EQ(rows[1][0], "A" + std::string(59, 'a') + " Smith");  // 66 bytes fit NAME_STD's 100
    EXPECT_EQ(rows[1][1], "A" + std::string(49, 'a'));               // GIVEN holds 50
    EXPECT_EQ(rows[1][2], "Smith");
}

// This relies on the literal é being two bytes, that is, on UTF-8 source and execution character
// sets. In a one-byte encoding the given name would be exactly 50 bytes and nothing would be cut.
TEST(NameStandardizeBlock, CutNeverSplitsACharacter) {
    // 49 ASCII letters then "é" (2 bytes): 51 bytes, cut to 49 rather than 50.
    std::string given = std::string(49, 'a') + "é";
    auto rows = zxtest::runRows("name_standardize", zxtest::makeBlock(nameInput, {{given + " Smith"}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "A" + std::string(48, 'a'));
}

TEST(NameStandardizeBlock, UnknownCaseIsRefused) {
    zxserver::Refusal refusal =
        zxtest::refusalOf("name_standardize", zxtest::makeBlock(nameInput, {{"ann lee"}}, {{"CASE", "lower"}}));
    EXPECT_EQ(refusal.status, 400);
    // Only the macro's name and the offending value are looked for, so the wording of the detail
    // may change freely as long as it still mentions both.
    EXPECT_NE(refusal.error.detail.find("CASE"), std::string::npos) << refusal.error.detail;
    EXPECT_NE(refusal.error.detail.find("lower"), std::string::npos) << refusal.error.detail;
}

struct SoundexCase {
    const char* name;
    const char* family;
    const char* key;
};

class SoundexTest : public ::testing::TestWithParam<SoundexCase> {};

TEST_P(SoundexTest, KeysTheFamilyName) { EXPECT_EQ(zxserver::soundexKey(GetParam().family), GetParam().key); }

// Neighbours with equal codes count once, also across an h: in Ashcraft s and c are both 2,
// leaving 2, 6, 1. A vowel separates them: in Tymczak c and z merge, but k after the a counts
// again, giving 5, 2, 2. In Pfister the f is dropped because it shares its code with the first
// letter. A family without letters gives an empty key here, where the service's reply row has no
// value at all.
INSTANTIATE_TEST_SUITE_P(
    Keys, SoundexTest,
    ::testing::Values(SoundexCase{"Robert", "Robert", "R163"}, SoundexCase{"RupertSoundsTheSame", "Rupert", "R163"},
                      SoundexCase{"PaddedWithZeros", "Rubin", "R150"}, SoundexCase{"Lee", "Lee", "L000"},
                      SoundexCase{"EqualCodesAcrossH", "Ashcraft", "A261"},
                      SoundexCase{"EqualCodesAcrossVowel", "Tymczak", "T522"},
                      SoundexCase{"SecondLetterCodedLikeFirst", "Pfister", "P236"},
                      SoundexCase{"CutToFour", "Washington", "W252"}, SoundexCase{"Honeyman", "Honeyman", "H555"},
                      SoundexCase{"Gutierrez", "Gutierrez", "G362"}, SoundexCase{"LowerCase", "lloyd", "L300"},
                      SoundexCase{"AccentsFolded", "Müller", "M460"},
                      SoundexCase{"ParticlesLeftOut", "van Beethoven", "B315"},
                      SoundexCase{"HyphenSkipped", "Smith-Jones", "S532"}, SoundexCase{"NoLetters", "1234", ""},
                      SoundexCase{"Empty", "", ""}));

}  // namespace
