// name_standardize: a personal name in standard form, split into given and
// family names, with a phonetic key of the family name.
#include <array>
#include <vector>

#include "server/service_support.h"
#include "server/services/builtin_services.h"

namespace zxserver {

namespace {

// Splits a personal name into given names, family name and suffixes, rewrites them in proper or
// upper case, and derives a four-character Soundex key from the family name. splitName works on
// views into the input text and recognizes titles, particles and suffixes through the tables here,
// comparing lower-case keys without dots. standardizeName joins the pieces again and computes the
// key from the joined family name. The service reads the wanted case from a macro, then processes
// the rows one by one.
constexpr std::array<std::string_view, 10> titles = {"mr", "mrs", "ms", "miss", "mx", "dr", "prof", "sir", "dame", "rev"};
// Particles directly before the last word are drawn into the family name. They are written in
// lower case in proper style and left out of the phonetic key.
constexpr std::array<std::string_view, 14> particles = {"van", "von", "der", "den", "de",  "del", "della",
                                                        "di",  "da",  "du",  "la",  "le",  "ter", "ten"};

struct Suffix {
    std::string_view key;       // lower case, without dots
    std::string_view standard;  // as written in proper case
};
constexpr std::array<Suffix, 8> suffixes = {{{"jr", "Jr."},
                                             {"sr", "Sr."},
                                             {"ii", "II"},
                                             {"iii", "III"},
                                             {"iv", "IV"},
                                             {"phd", "PhD"},
                                             {"md", "MD"},
                                             {"esq", "Esq."}}};

// ---- Letters: ASCII and the Latin-1 letters (UTF-8 C3 80 to C3 BF) ----

constexpr unsigned char latinLead = 0xC3;

// 0x97 is the multiplication sign, not a letter. The range stops before 0x9F, the sharp s, which
// has no lower-case partner 0x20 higher.
bool isLatinUpper(unsigned char second) { return second >= 0x80 && second <= 0x9E && second != 0x97; }
// 0xB7 is the division sign. 0xBF, the y with diaeresis, is left out because its capital lies
// outside this block.
bool isLatinLower(unsigned char second) { return second >= 0xA0 && second <= 0xBE && second != 0xB7; }

// Appends the character at text[index] in the case asked for, and returns
// the index after it.
std::size_t appendInCase(std::string_view text, std::size_t index, bool upper, std::string& out) {
    auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) {
        char character = text[index];
        if (upper && character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
        if (!upper && character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
        out += character;
        return index + 1;
    }
    // A lead byte at the very end of the text has no second byte and falls through to the plain
    // copy below.
    if (byte == latinLead && index + 1 < text.size()) {
        auto second = static_cast<unsigned char>(text[index + 1]);
        // The two cases lie 0x20 apart in the second byte: é is C3 A9 and É is C3 89.
        if (upper && isLatinLower(second)) second = static_cast<unsigned char>(second - 0x20);
        if (!upper && isLatinUpper(second)) second = static_cast<unsigned char>(second + 0x20);
        out += static_cast<char>(byte);
        out += static_cast<char>(second);
        return index + 2;
    }
    // Any other sequence is copied as it is.
    std::size_t end = index + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.append(text.substr(index, end - index));
    return end;
}

std::string inCase(std::string_view text, bool upper) {
    std::string out;
    for (std::size_t index = 0; index < text.size();) index = appendInCase(text, index, upper, out);
    return out;
}

// Capital letter at the start of the word and after "-", "'" and a leading "Mc".
std::string properWord(std::string_view word) {
    std::string out;
    bool startOfPart = true;
    for (std::size_t index = 0; index < word.size();) {
        // The test looks at the output, where the case is already settled, so "MCDONALD" and
        // "mcdonald" both become "McDonald". It holds only at index 2, so a "Mc" after a hyphen
        // gets no second capital.
        bool mcPrefix = index == 2 && out.size() == 2 && out == "Mc" && word.size() > 2;
        index = appendInCase(word, index, startOfPart || mcPrefix, out);
        // out is not empty here, because appendInCase adds at least one byte. The last byte of a
        // multi-byte character is above 0x7F and cannot be mistaken for a hyphen or an apostrophe.
        char last = out.back();
        startOfPart = last == '-' || last == '\'';
    }
    return out;
}

// ---- Words ----

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t index = 0;
    while (index < text.size()) {
        while (index < text.size() && (text[index] == ' ' || text[index] == '\t')) ++index;
        std::size_t start = index;
        while (index < text.size() && text[index] != ' ' && text[index] != '\t') ++index;
        if (index > start) words.push_back(text.substr(start, index - start));
    }
    return words;
}

// The word in lower case without its dots, for comparing with the lists.
std::string wordKey(std::string_view word) {
    // Dropping every dot lets "Ph.D." and "PhD" share the key "phd".
    std::string key;
    for (char character : asciiLower(word)) {
        if (character != '.') key += character;
    }
    return key;
}

template <std::size_t count>
bool listed(const std::array<std::string_view, count>& list, std::string_view word) {
    std::string key = wordKey(word);
    for (std::string_view entry : list) {
        if (key == entry) return true;
    }
    return false;
}

// The pointer refers to the constant table, so it stays valid for as long as the program runs.
const Suffix* findSuffix(std::string_view word) {
    std::string key = wordKey(word);
    for (const Suffix& suffix : suffixes) {
        if (key == suffix.key) return &suffix;
    }
    return nullptr;
}

bool isParticle(std::string_view word) { return listed(particles, word); }

// Several titles in a row are removed, but the last word always stays: a name that is just "Dr"
// keeps it as the family name.
void dropTitles(std::vector<std::string_view>& words) {
    while (words.size() > 1 && listed(titles, words.front())) words.erase(words.begin());
}

// Takes the suffixes off the end of words, keeping one word at least.
void takeSuffixes(std::vector<std::string_view>& words, std::vector<const Suffix*>& taken) {
    std::vector<const Suffix*> found;
    while (words.size() > 1 && findSuffix(words.back()) != nullptr) {
        // The words are taken from the end backwards, so each goes to the front to restore the
        // written order: "Smith Jr. MD" yields Jr. and then MD.
        found.insert(found.begin(), findSuffix(words.back()));
        words.pop_back();
    }
    // Suffixes beside the name stand before those already taken from later comma parts, as in
    // "John Smith Jr., MD".
    taken.insert(taken.begin(), found.begin(), found.end());
}

std::string_view trimmedPart(std::string_view part) {
    part = trimBlanks(part);
    while (!part.empty() && part.back() == ',') part.remove_suffix(1);
    return trimBlanks(part);
}

std::vector<std::string_view> splitAtCommas(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view part = trimmedPart(text.substr(start, comma - start));
        // Empty pieces are dropped, so "Smith,, John" still has two parts.
        if (!part.empty()) parts.push_back(part);
        start = comma + 1;
    }
    return parts;
}

bool allSuffixes(std::string_view part) {
    std::vector<std::string_view> words = splitWords(part);
    for (std::string_view word : words) {
        if (findSuffix(word) == nullptr) return false;
    }
    return !words.empty();
}

// The given and family words are views into the text passed to splitName, which must outlive this
// value.
struct NameParts {
    std::vector<std::string_view> given;
    std::vector<std::string_view> family;
    std::vector<const Suffix*> suffixes;
};

NameParts splitName(std::string_view text) {
    NameParts name;
    std::vector<std::string_view> parts = splitAtCommas(text);
    // Parts made up of suffixes alone are removed first; otherwise the comma in "John Smith, Jr."
    // would make "John Smith" the family name and "Jr." the given name. The first part is kept in
    // any case.
    while (parts.size() > 1 && allSuffixes(parts.back())) {
        std::vector<std::string_view> words = splitWords(parts.back());
        // Going backwards while inserting at the front keeps the written order, both within a part
        // and between parts.
        for (auto word = words.rbegin(); word != words.rend(); ++word) name.suffixes.insert(name.suffixes.begin(), findSuffix(*word));
        parts.pop_back();
    }
    if (parts.size() > 1) {  // "Family, Given"
        name.family = splitWords(parts[0]);
        // Handles a suffix written before the comma, as in "Smith Jr., John".
        takeSuffixes(name.family, name.suffixes);
        for (std::size_t index = 1; index < parts.size(); ++index) {
            for (std::string_view word : splitWords(parts[index])) name.given.push_back(word);
        }
        dropTitles(name.given);
        // dropTitles keeps one word, so "Smith, Mr." still has the title here. It can go, since
        // the family name is already known.
        if (name.given.size() == 1 && listed(titles, name.given.front())) name.given.clear();
        return name;
    }
    std::vector<std::string_view> words = splitWords(parts.empty() ? std::string_view() : parts[0]);
    dropTitles(words);
    takeSuffixes(words, name.suffixes);
    // Besides having nothing to split, an empty list would make size() - 1 below wrap around.
    if (words.empty()) return name;
    // The last word starts the family name, and particles before it extend it to the left. For
    // "Jan van der Berg" the index goes from 3 to 1, giving "Jan" and "van der Berg".
    std::size_t familyStart = words.size() - 1;
    while (familyStart > 0 && isParticle(words[familyStart - 1])) --familyStart;
    name.given.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(familyStart));
    name.family.assign(words.begin() + static_cast<std::ptrdiff_t>(familyStart), words.end());
    return name;
}

std::string joinWords(const std::vector<std::string_view>& words, NameCase nameCase, bool family) {
    std::string out;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (!out.empty()) out += ' ';
        // The last family word is never treated as a particle, so a family name that is just "Le"
        // keeps its capital.
        bool lowerParticle = family && index + 1 < words.size() && isParticle(words[index]);
        if (nameCase == NameCase::upper) {
            out += inCase(words[index], true);
        } else if (lowerParticle) {
            out += inCase(words[index], false);
        } else {
            out += properWord(words[index]);
        }
    }
    return out;
}

std::string familyKeyText(const std::vector<std::string_view>& family) {
    std::string text;
    for (std::size_t index = 0; index < family.size(); ++index) {
        // Particles before the last word are left out and the rest is joined without blanks: "van
        // der Berg" gives "Berg". The last word always counts, so the text is not empty for a
        // family of one particle.
        bool particle = index + 1 < family.size() && isParticle(family[index]);
        if (!particle) text.append(family[index]);
    }
    return text;
}

// ---- Soundex ----

// The base letters of a character: ASCII letters in upper case, Latin-1
// letters without their accents; nothing for anything else.
std::string_view baseLetters(std::string_view text, std::size_t& index) {
    static constexpr std::array<std::string_view, 32> latin = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
        "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "SS"};
    static constexpr std::string_view asciiUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x80) {
        ++index;
        if (byte >= 'a' && byte <= 'z') return asciiUpper.substr(byte - 'a', 1);
        if (byte >= 'A' && byte <= 'Z') return asciiUpper.substr(byte - 'A', 1);
        return {};
    }
    if (byte == latinLead && index + 1 < text.size()) {
        auto second = static_cast<unsigned char>(text[index + 1]);
        index += 2;
        // Must come before the table: 0xBF would land on entry 31, which belongs to the sharp s at
        // 0x9F.
        if (second == 0xBF) return "Y";  // ÿ
        // Upper and lower case share an entry through the remainder: É (0x89) and é (0xA9) both
        // reach entry 9, "E".
        if (second >= 0x80 && second <= 0xBF) return latin[(second - 0x80) % 32];
        return {};
    }
    ++index;
    while (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) ++index;
    return {};
}

char soundexCode(char letter) {
    switch (letter) {
        case 'B': case 'F': case 'P': case 'V': return '1';
        case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return '2';
        case 'D': case 'T': return '3';
        case 'L': return '4';
        case 'M': case 'N': return '5';
        case 'R': return '6';
        case 'H': case 'W': return 'h';  // no code, and no separation
        default: return '0';             // vowels and Y separate equal codes
    }
}

}  // namespace

std::string soundexKey(std::string_view familyName) {
    std::vector<std::string_view> words = splitWords(familyName);
    std::string letters;
    std::string text = familyKeyText(words);
    for (std::size_t index = 0; index < text.size();) letters.append(baseLetters(text, index));
    // A name without a single ASCII or Latin-1 letter has no key.
    if (letters.empty()) return {};
    std::string key(1, letters[0]);
    // The first letter's code counts as the previous one, so the f in "Pfister" adds nothing and
    // the key is P236.
    char previous = soundexCode(letters[0]);
    for (std::size_t index = 1; index < letters.size() && key.size() < 4; ++index) {
        char code = soundexCode(letters[index]);
        // Skipped without touching previous, so equal codes around an h or w merge: in "Ashcraft"
        // the c repeats the s, giving A261.
        if (code == 'h') continue;
        if (code != '0' && code != previous) key += code;
        // A vowel is stored here as '0', so the same code after it counts again: "Tymczak" gives
        // T522, with the k coded after the a.
        previous = code;
    }
    // Short keys are padded with zeros: "Lee" gives L000.
    key.resize(4, '0');
    return key;
}

std::optional<StandardName> standardizeName(std::string_view text, NameCase nameCase) {
    NameParts parts = splitName(trimBlanks(text));
    // Happens when nothing but blanks and commas was given.
    if (parts.family.empty()) return std::nullopt;
    StandardName name;
    name.given = joinWords(parts.given, nameCase, false);
    name.family = joinWords(parts.family, nameCase, true);
    name.standardized = name.given.empty() ? name.family : name.given + " " + name.family;
    // Suffixes are added to the full standardized name only, so neither the family field nor the
    // key contains them.
    for (const Suffix* suffix : parts.suffixes) {
        name.standardized += ' ';
        name.standardized += nameCase == NameCase::upper ? inCase(suffix->standard, true) : std::string(suffix->standard);
    }
    name.matchCode = soundexKey(name.family);
    return name;
}

namespace {

class NameStandardize final : public Service {
public:
    NameStandardize()
        : description_{"name_standardize",
                       {{"NAME", zxprotocol::typeString, 100}},
                       {{"NAME_STD", zxprotocol::typeString, 100},
                        {"GIVEN", zxprotocol::typeString, 50},
                        {"FAMILY", zxprotocol::typeString, 50},
                        {"MATCH_CODE", zxprotocol::typeString, 16}}} {
        description_.oneRowPerInputRow = true;  // a result row for each input row, in order
    }

    const zxprotocol::ServiceDescription& description() const override { return description_; }

    bool run(const zxprotocol::RunRequest& request, zxprotocol::RunReply& reply, Refusal& refusal) const override {
        BlockInputs inputs;
        if (!inputs.bind(description_, request, refusal)) return false;
        NameCase nameCase = NameCase::proper;
        // Without the macro the case is proper. Any word other than the two, in whatever case it
        // is written, refuses the whole request before a row is produced.
        if (auto value = macroValue(request.macros, "CASE")) {
            if (equalIgnoringCase(*value, "upper")) {
                nameCase = NameCase::upper;
            } else if (!equalIgnoringCase(*value, "proper")) {
                refusal = badMacroValue(description_.name, "CASE", *value, "upper or proper");
                return false;
            }
        }
        // One result row per input row.
        ReplyBuilder builder(description_, reply, inputs.rows());
        for (std::size_t row = 0; row < inputs.rows(); ++row) {
            builder.addRow();
            auto text = inputs.value(row, 0);
            std::optional<StandardName> name = text ? standardizeName(*text, nameCase) : std::nullopt;
            if (!name) continue;  // every output no value
            builder.set(0, std::string_view(name->standardized));
            // An absent given name or key is left as no value instead of an empty text.
            if (!name->given.empty()) builder.set(1, std::string_view(name->given));
            builder.set(2, std::string_view(name->family));
            if (!name->matchCode.empty()) builder.set(3, std::string_view(name->matchCode));
        }
        return true;
    }

private:
    zxprotocol::ServiceDescription description_;
};

}  // namespace

std::unique_ptr<Service> makeNameStandardize() { return std::make_unique<NameStandardize>(); }

}  // namespace zxserver
