// The module hands numbers, booleans and datetimes to the connector as texts
// padded with blanks to the formatter's width (32 characters); the protocol's
// forms of them hold no blanks (docs/protocol.md, "Values"). A value of an
// input field of those types therefore travels without its leading and
// trailing blanks, which would only lengthen every request. Values of the
// text types travel exactly as the module gave them: their blanks may be
// part of the value.
#ifndef ZXCONNECTORS_LEAN_VALUES_H
#define ZXCONNECTORS_LEAN_VALUES_H

#include <cstdint>
#include <string_view>

namespace zxconnectors {

// Whether values of the field type travel without their blanks.
bool travelsWithoutBlanks(int32_t fieldType) noexcept;

// The value as it travels in a field of the type.
std::string_view leanValue(int32_t fieldType, std::string_view value) noexcept;

}  // namespace zxconnectors

#endif
