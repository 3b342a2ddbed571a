// Internal readers of single keys of the option string.
#ifndef ZXSRV_SETTINGS_OPTIONS_H
#define ZXSRV_SETTINGS_OPTIONS_H

#include <cstdint>
#include <string_view>

#include "platform/text_literal.h"

namespace zxsrv {

// A key's value as one reader sees it: at most the reader's capacity of
// characters, with the value's full length.
struct OptionValue {
    bool found = false;
    int32_t length = 0;  // full length of the value, also beyond the capacity
    char text[8] = {};

    // Exact in length and characters; a value cut to the capacity never matches.
    bool is(std::string_view word) const noexcept {
        return found && length == static_cast<int32_t>(word.size()) &&
               std::string_view(text, word.size()) == word;
    }
};

// Reads the first keyLength characters of key with a value capacity of at
// most 8 characters.
OptionValue readOption(const char* key, int32_t keyLength, int32_t capacity) noexcept;

// Reads the whole key.
inline OptionValue readOption(TextLiteral key, int32_t capacity) noexcept {
    return readOption(key.text, key.length, capacity);
}

// The "zxsrvprotocol" key, as every reader of the protocol sees it.
inline OptionValue readProtocolOption() noexcept { return readOption("zxsrvprotocol", 8); }

}  // namespace zxsrv

#endif
