/*
 * Maps a service's field positions to the columns of a block, reads the block's texts as typed
 * values and writes typed results back as text. BlockInputs looks the names up once, so later
 * reads are plain index lookups; bind must have succeeded before values are read. The readers
 * answer nothing for text they cannot take and leave the decision to the caller. ReplyBuilder
 * takes a row's values by field position after addRow, cutting texts on the way.
 */
#include "server/service_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace zxserver {

Refusal makeRefusal(int status, std::string message, std::string detail) {
    Refusal refusal;
    refusal.status = status;
    refusal.error.message = std::move(message);
    refusal.error.detail = std::move(detail);
    return refusal;
}

// ---- Inputs ----

bool BlockInputs::bind(const zxprotocol::ServiceDescription& service, const zxprotocol::RunRequest& request,
                       Refusal& refusal) {
    // Only a pointer to the request's rows is kept, so the request must outlive the reads made
    // through this object.
    table_ = &request.rows;
    columns_.clear();
    for (const zxprotocol::Field& field : service.inputs) {
        std::size_t column = 0;
        // The first column with a matching name wins when the block repeats one, and columns no
        // field asks for are passed over. Inputs A, B, C and fields C, A give columns 2 and 0.
        while (column < request.inputs.size() && !equalIgnoringCase(request.inputs[column].name, field.name)) {
            ++column;
        }
        if (column == request.inputs.size()) {
            refusal = makeRefusal(422, "Inputs do not match",
                                  "the service " + service.name + " needs the input " + field.name +
                                      ", which the block does not have");
            return false;
        }
        columns_.push_back(column);
    }
    return true;
}

std::optional<std::string_view> BlockInputs::raw(std::size_t row, std::size_t field) const {
    // The field is not range-checked here: it must be below the number of input fields of the
    // service last bound.
    std::size_t column = columns_[field];
    if (!table_->present(row, column)) return std::nullopt;
    return table_->view(row, column);
}

std::optional<std::string_view> BlockInputs::value(std::size_t row, std::size_t field) const {
    auto text = raw(row, field);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// ---- Macros ----

std::optional<std::string_view> macroValue(const std::vector<zxprotocol::Macro>& macros, std::string_view name) {
    std::optional<std::string_view> found;
    for (const zxprotocol::Macro& macro : macros) {
        // The loop goes on after a match, so a later assignment replaces an earlier one even when
        // it is blank: LIMIT given as 5 and then as blank ends as nothing.
        if (equalIgnoringCase(trimBlanks(macro.first), name)) found = trimBlanks(macro.second);
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

Refusal badMacroValue(std::string_view service, std::string_view macro, std::string_view value,
                      std::string_view expected) {
    return makeRefusal(400, "Bad macro value",
                       "the macro " + std::string(macro) + " of " + std::string(service) + " is " +
                           std::string(expected) + ", not \"" + std::string(cutToLength(value, 64)) + "\"");
}

// ---- Reply ----

namespace {

// About what a value of the field takes in the reply, its NUL included:
// numbers, booleans and datetimes are short; texts are taken as half their
// length, as most texts are shorter than their field.
std::size_t expectedValueBytes(const zxprotocol::Field& field) {
    bool isText = field.type == zxprotocol::typeString || field.type == zxprotocol::typeOtherText;
    // A negative length would become a huge size in the cast, so it is raised to 0 first. A text
    // of length 100 is then taken as 51 bytes, one of 1000 as 257.
    auto length = static_cast<std::size_t>(std::max<int32_t>(field.length, 0));
    return isText ? std::min<std::size_t>(length / 2, 256) + 1 : 24;
}

}  // namespace

ReplyBuilder::ReplyBuilder(const zxprotocol::ServiceDescription& service, zxprotocol::RunReply& reply,
                           std::size_t expectedRows)
    : service_(service), reply_(reply) {
    reply_.outputs.clear();
    std::size_t rowBytes = 0;
    for (const zxprotocol::Field& field : service.outputs) {
        reply_.outputs.push_back(field.name);
        rowBytes += expectedValueBytes(field);
    }
    reply_.rows.reset(service.outputs.size());
    reply_.rows.reserve(expectedRows, expectedRows * rowBytes);
}

void ReplyBuilder::addRow() { reply_.rows.addRow(); }

void ReplyBuilder::set(std::size_t field, std::string_view text) {
    const zxprotocol::Field& output = service_.outputs[field];
    bool isText = output.type == zxprotocol::typeString || output.type == zxprotocol::typeOtherText;
    // A length of 0 or less sets no limit. Fields of other types are never cut, as a shortened
    // number would be a different number.
    if (isText && output.length > 0) text = cutToLength(text, static_cast<std::size_t>(output.length));
    reply_.rows.set(field, text);
}

void ReplyBuilder::set(std::size_t field, const std::optional<std::string>& text) {
    // The view is made explicitly because a std::string converts equally well to either overload,
    // and the bare call would be ambiguous.
    if (text) {
        set(field, std::string_view(*text));
    } else {
        reply_.rows.setAbsent(field);
    }
}

void ReplyBuilder::setBoolean(std::size_t field, bool value) { set(field, booleanText(value)); }


// ---- Value texts ----

namespace {

bool isBlank(char character) noexcept {
    return character == ' ' || (character >= '\t' && character <= '\r');  // tab, line feed, VT, form feed, CR
}

// Clients pad values to their field's width: runs of spaces are skipped
// eight bytes at a time.
constexpr uint64_t eightSpaces = 0x2020202020202020ULL;

bool eightSpacesAt(const char* bytes) noexcept {
    uint64_t word = 0;
    // Copying avoids a misaligned read, and as all eight bytes are equal the comparison holds in
    // any byte order. The caller makes sure that eight bytes are there.
    std::memcpy(&word, bytes, sizeof word);
    return word == eightSpaces;
}

char lowerAscii(char character) noexcept {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}
// A leading "+" is read as no sign ("+-1" stays malformed).
std::string_view withoutPlus(std::string_view text) noexcept {
    // std::from_chars refuses a leading plus, hence the removal: +5 becomes 5. A lone + is kept
    // and fails to parse later.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

}  // namespace

// Each end is trimmed in steps of eight, then byte by byte, which also takes tabs and line ends:
// nineteen leading spaces go as 8, 8 and 3 single ones. The length check before each step keeps
// the read inside the text. A text of blanks only comes out empty.
std::string_view trimBlanks(std::string_view text) noexcept {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (last - first >= 8 && eightSpacesAt(text.data() + first)) first += 8;
    while (first < last && isBlank(text[first])) ++first;
    while (last - first >= 8 && eightSpacesAt(text.data() + last - 8)) last -= 8;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (lowerAscii(a[index]) != lowerAscii(b[index])) return false;
    }
    return true;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& character : out) character = lowerAscii(character);
    return out;
}

std::optional<double> readReal(std::string_view text) {
    text = withoutPlus(trimBlanks(text));
    if (text.empty()) return std::nullopt;
    // Only decimal forms: from_chars would also take "inf" and "nan".
    for (char character : text) {
        bool allowed = (character >= '0' && character <= '9') || character == '-' || character == '.' ||
                       character == 'e' || character == 'E' || character == '+';
        if (!allowed) return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The filter above checks characters, not their order: 1-2 passes it, but parsing stops at the
    // minus and the leftover refuses the text. 1e999 is refused as out of range.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int64_t> readInteger(std::string_view text) {
    text = withoutPlus(trimBlanks(text));
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Neither 42.0, where parsing stops at the point, nor a number beyond 64 bits is rounded or
    // clamped; both give nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> readBoolean(std::string_view text) {
    std::string word = asciiLower(trimBlanks(text));
    if (word == "true" || word == "1" || word == "yes" || word == "t" || word == "y") return true;
    if (word == "false" || word == "0" || word == "no" || word == "f" || word == "n") return false;
    return std::nullopt;
}

std::string formatReal(double value) {
    char buffer[64];
    // The shortest form may have an exponent, 100000 being written as 1e+05, which readReal takes
    // back.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;  // 64 characters hold any double
    return std::string(buffer, end);
}

std::string formatInteger(int64_t value) { return std::to_string(value); }

std::string_view booleanText(bool value) noexcept { return value ? "true" : "false"; }

std::string_view cutToLength(std::string_view text, std::size_t bytes) noexcept {
    if (text.size() <= bytes) return text;
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. With a 1-byte letter before a 2-byte one, a cut at 2 lands on a continuation byte and
    // moves back to 1.
    std::size_t end = bytes;
    // Step back over continuation bytes to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace zxserver
