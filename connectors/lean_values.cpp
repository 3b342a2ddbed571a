/*
 * Strips the outer blanks from values of four field types; the result is a view into the caller's
 * text, which must outlive it.
 */
#include "connectors/lean_values.h"

#include "protocol/messages.h"

namespace zxconnectors {

bool travelsWithoutBlanks(int32_t fieldType) noexcept {
    return fieldType == zxprotocol::typeBoolean || fieldType == zxprotocol::typeInteger ||
           fieldType == zxprotocol::typeReal || fieldType == zxprotocol::typeDateTime;
}

std::string_view leanValue(int32_t fieldType, std::string_view value) noexcept {
    if (!travelsWithoutBlanks(fieldType)) return value;
    std::size_t first = value.find_first_not_of(' ');
    // For blanks alone, substr would throw inside this noexcept function.
    if (first == std::string_view::npos) return {};
    std::size_t last = value.find_last_not_of(' ');
    return value.substr(first, last - first + 1);
}

}  // namespace zxconnectors
