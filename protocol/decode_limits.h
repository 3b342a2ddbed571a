// What a decoder accepts before it refuses a message as beyond a limit.
// Every limit is checked as the message is read, before the rows or
// fields it counts are built, so that a hostile peer cannot make a decoder
// hold more than these allow.
#ifndef ZXPROTOCOL_DECODE_LIMITS_H
#define ZXPROTOCOL_DECODE_LIMITS_H

#include <cstddef>
#include <string>
#include <utility>

namespace zxprotocol {

struct DecodeLimits {
    std::size_t nestingDepth = 16;       // arrays and objects inside one another
    std::size_t rows = 1000000;          // rows of one block or reply
    std::size_t values = 16000000;       // values of one block or reply (rows times columns)
    std::size_t fields = 4096;           // fields of a description, inputs of a block, outputs of a reply
    std::size_t textBytes = 1u << 20;    // one text: a value, a name, a message
    std::size_t macros = 4096;           // macro assignments of one block
};

enum class DecodeOutcome {
    decoded,
    malformed,    // not a message of the protocol: the reason says why
    beyondLimit,  // well-formed so far, but beyond a limit: the reason names it
};

// The limit a message is beyond, so that a server can choose its refusal.
enum class DecodeLimit { none, nestingDepth, rows, values, fields, textBytes, macros };

struct DecodeResult {
    DecodeOutcome outcome = DecodeOutcome::decoded;
    std::string reason;
    DecodeLimit limit = DecodeLimit::none;  // for beyondLimit

    explicit operator bool() const noexcept { return outcome == DecodeOutcome::decoded; }

    static DecodeResult malformed(std::string reason) { return {DecodeOutcome::malformed, std::move(reason)}; }
    static DecodeResult beyond(DecodeLimit limit, std::string reason) {
        return {DecodeOutcome::beyondLimit, std::move(reason), limit};
    }
};

}  // namespace zxprotocol

#endif
