// What every built-in service shares: its inputs bound by name, its macros,
// the reply built row by row, and the reading and writing of value texts
// (lenient in what is read, strict in what is written).
#ifndef ZXSERVER_SERVICE_SUPPORT_H
#define ZXSERVER_SERVICE_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "server/service.h"

namespace zxserver {

// The request's values seen through the service's input fields: value(row, 2)
// is the block's value for the service's third input, wherever the caller
// put it.
class BlockInputs {
public:
    // False with a 422 refusal naming the first input field the block lacks.
    bool bind(const zxprotocol::ServiceDescription& service, const zxprotocol::RunRequest& request,
              Refusal& refusal);

    std::size_t rows() const noexcept { return table_ == nullptr ? 0 : table_->rows(); }
    // The value's text; nothing for no value and for the empty text.
    std::optional<std::string_view> value(std::size_t row, std::size_t field) const;
    // The value's text exactly as received; nothing for no value.
    std::optional<std::string_view> raw(std::size_t row, std::size_t field) const;

private:
    const zxprotocol::ValueTable* table_ = nullptr;
    std::vector<std::size_t> columns_;
};

// The value a macro is given (names compare without regard to case; the
// last assignment wins); nothing when the macro is absent or empty.
std::optional<std::string_view> macroValue(const std::vector<zxprotocol::Macro>& macros, std::string_view name);
// The 400 refusal for a macro value a service does not take.
Refusal badMacroValue(std::string_view service, std::string_view macro, std::string_view value,
                      std::string_view expected);

// The reply's rows, one value per output field of the service, built in
// the reply given (the room it has is kept, and room for the rows expected
// is made at once). Texts are cut to their field's length (at a character
// boundary).
class ReplyBuilder {
public:
    ReplyBuilder(const zxprotocol::ServiceDescription& service, zxprotocol::RunReply& reply, std::size_t expectedRows);

    void addRow();
    void set(std::size_t field, std::string_view text);
    void set(std::size_t field, const std::optional<std::string>& text);
    void setBoolean(std::size_t field, bool value);

private:
    const zxprotocol::ServiceDescription& service_;
    zxprotocol::RunReply& reply_;
};

// ---- Value texts ----

std::string_view trimBlanks(std::string_view text) noexcept;
bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept;
// ASCII letters only; other bytes are left as they are.
std::string asciiLower(std::string_view text);

// A finite real: optional sign, digits, fraction, exponent; blanks around it.
std::optional<double> readReal(std::string_view text);
// A 64-bit integer: optional sign and decimal digits; blanks around it.
std::optional<int64_t> readInteger(std::string_view text);
// true/false, also 1/0, yes/no, t/f and y/n, in any case; blanks around it.
std::optional<bool> readBoolean(std::string_view text);
// The shortest text that reads back to the same double.
std::string formatReal(double value);
std::string formatInteger(int64_t value);
std::string_view booleanText(bool value) noexcept;

// The longest prefix of text of at most bytes bytes that does not split a
// UTF-8 sequence.
std::string_view cutToLength(std::string_view text, std::size_t bytes) noexcept;

}  // namespace zxserver

#endif
