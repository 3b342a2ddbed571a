/*
 * Turns the protocol's messages into JSON text and back. Encoding writes straight through a
 * RapidJSON writer into a buffer sized beforehand by an estimate. Decoding funnels the overloads
 * into decodeBody(), which checks the encoding, points a BodyReader at the message and lets the
 * parser drive it token by token. The reader routes a token by the innermost open container, and
 * checks required members when a container closes. A failed decode can leave the message partly
 * filled.
 */
#include "protocol/json_codec.h"

// First: it sets up RapidJSON's SIMD scans before RapidJSON is included.
#include "protocol/json_streams.h"

#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/utf8_check.h"

namespace zxprotocol {

namespace {

using Writer = rapidjson::Writer<TextOutput>;

void writeString(Writer& writer, std::string_view text) {
    // The length is passed explicitly, so a NUL inside the text is written as an escape instead of
    // ending it.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void writeFields(Writer& writer, const std::vector<Field>& fields) {
    writer.StartArray();
    for (const Field& field : fields) {
        writer.StartObject();
        writer.Key("name");
        writeString(writer, field.name);
        writer.Key("type");
        writer.Int(field.type);
        writer.Key("length");
        writer.Int(field.length);
        writer.EndObject();
    }
    writer.EndArray();
}

// What a message's encoding will about take, so that the text is grown
// rarely, if at all: the texts, their quotes and separators, and a little
// for names and numbers. Escapes may make it longer.
std::size_t expectedBytes(const std::vector<Field>& fields) {
    // Forty bytes a field stand for the member names, punctuation and two numbers. One field with
    // a four-letter name is estimated at 2 + 4 + 40 = 46 bytes.
    std::size_t bytes = 2;
    for (const Field& field : fields) bytes += field.name.size() + 40;
    return bytes;
}
std::size_t expectedBytes(const ValueTable& rows) {
    // Four bytes a value cover quotes and a comma, three a row cover brackets and a comma. Ten
    // rows of three columns with 200 bytes of text give 200 + 10 * 15 + 2 = 352.
    return rows.textBytes() + rows.rows() * (rows.columns() * 4 + 3) + 2;
}

void writeRows(Writer& writer, const ValueTable& rows) {
    writer.StartArray();
    for (std::size_t row = 0; row < rows.rows(); ++row) {
        writer.StartArray();
        for (std::size_t column = 0; column < rows.columns(); ++column) {
            // An absent value becomes null and so stays distinct from an empty text, which is
            // written as "".
            if (rows.present(row, column)) {
                writeString(writer, rows.view(row, column));
            } else {
                writer.Null();
            }
        }
        writer.EndArray();
    }
    writer.EndArray();
}

// ---- Decoding ----
//
// The body is read by RapidJSON's SAX reader, straight from the caller's
// bytes (no copy of the body, no document): a BodyReader receives each token
// and builds the message as it goes, keeping a stack of the places it is in.
// Every limit is checked at the token that would pass it, and the reader
// stops there, so what a body can make the decoder hold is bounded by the
// limits and not by the body.

enum class MessageKind { version, description, request, reply, error };

// Where a token stands.
enum class Place : uint8_t {
    body,     // the body's object
    skipped,  // within a member nobody reads, at any depth
    fields,   // an array of fields ("inputs", "outputs" of a description)
    field,    // one field's object
    names,    // the reply's output names
    rows,     // the array of rows
    row,      // one row's values
    macros,   // the array of macros
    macro,    // one macro's object
    error,    // the error reply's inner object
};

// The members the messages have; any other is skipped.
enum class Member : uint8_t {
    unknown,
    major,
    minor,
    name,
    type,
    length,
    value,
    inputs,
    outputs,
    rows,
    macros,
    error,
    message,
    detail,
    oneRowPerInputRow,
};

// One JSON token in a uniform shape, so that the handlers below can share one path through
// value(). The fields besides kind have meaning just for their own kind, and integer may be used
// only when fitsInt32 is true. The text is a view of what the parser passed in and is consumed
// within that call.
struct Token {
    enum class Kind { null, boolean, integer, number, text, object, array };
    Kind kind = Kind::null;
    bool truth = false;
    bool fitsInt32 = false;
    int32_t integer = 0;
    std::string_view text{};

    bool container() const noexcept { return kind == Kind::object || kind == Kind::array; }
};

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }
// Indexes count from zero: entry("inputs", 2) gives inputs[2].
std::string entry(std::string_view list, std::size_t index) {
    return std::string(list) + "[" + std::to_string(index) + "]";
}

// Builds one message from one body. Call the target() that matches the kind once before parsing:
// the handlers follow the chosen pointers without testing them. Counters, frames and the width of
// the rows are not reset afterwards, so a new body needs a new reader.
class BodyReader {
public:
    // stream: the body being read, whose position tells how far the rows
    // have come.
    BodyReader(MessageKind kind, const DecodeLimits& limits, bool checkTexts, const BodyStream& stream)
        : kind_(kind), limits_(limits), checkTexts_(checkTexts), stream_(stream) {}

    void target(ServerVersion& version) { version_ = &version; }
    // The lists are emptied because their size serves as the index of the next entry, in the limit
    // checks and in the reasons. Leftover entries would shift both. The flag is reset because the
    // body may leave it out; the name is required and needs no reset.
    void target(ServiceDescription& description) {
        description_ = &description;
        description.inputs.clear();
        description.outputs.clear();
        description.oneRowPerInputRow = false;
    }
    // The macros are optional, so without the clearing here a reused request would keep its old
    // ones.
    void target(RunRequest& request) {
        request_ = &request;
        request.inputs.clear();
        request.rows.reset(0);
        request.macros.clear();
        table_ = &request.rows;
    }
    void target(RunReply& reply) {
        reply_ = &reply;
        reply.outputs.clear();
        reply.rows.reset(0);
        table_ = &reply.rows;
    }
    // The detail is optional and may be ignored when it is unusable; clearing it first makes that
    // case read as empty.
    void target(ErrorReply& error) {
        error_ = &error;
        error.detail.clear();
    }

    // Tells a refusal made by this reader from a syntax error found by the parser, since both end
    // the parse with an error.
    bool stopped() const noexcept { return stopped_; }
    const DecodeResult& result() const noexcept { return result_; }

    // ---- The SAX handler ----
    bool Null() { return value(Token{Token::Kind::null}); }
    bool Bool(bool truth) {
        Token token{Token::Kind::boolean};
        token.truth = truth;
        return value(token);
    }
    bool Int(int number) { return integer(true, number); }
    // RapidJSON reports non-negative integers here and negative ones through Int(). For 3000000000
    // the test fails, and the converted number is then never used because readInt() looks at
    // fitsInt32 first.
    bool Uint(unsigned number) { return integer(number <= INT32_MAX, static_cast<int32_t>(number)); }
    // Integers too wide for 32 bits still pass through value() as tokens: in a member nobody reads
    // they are skipped, and only a member that needs an integer refuses them.
    bool Int64(int64_t) { return integer(false, 0); }
    bool Uint64(uint64_t) { return integer(false, 0); }
    // A number with a fraction or exponent comes here even if its value is whole, so 1.0 is
    // refused where an integer is needed.
    bool Double(double) { return value(Token{Token::Kind::number}); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return value(Token{Token::Kind::number}); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        Token token{Token::Kind::text};
        token.text = std::string_view(text, length);
        return value(token);
    }
    // The depth is tested before the token is placed, so no frame is pushed beyond the limit. A
    // container that is accepted pushes exactly one frame, which its end event pops again.
    bool StartObject() { return deeper() && value(Token{Token::Kind::object}); }
    bool StartArray() { return deeper() && value(Token{Token::Kind::array}); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        // A key comes only inside an object, and an accepted object has pushed its frame, so there
        // is one to look at.
        Frame& frame = frames_.back();
        Member member = memberOf(frame.place, std::string_view(text, length));
        // Each member has the bit of its enumerator: name is 3, so its bit is 8. The enumerators
        // must stay below 32 to fit in seen.
        auto bit = 1u << static_cast<unsigned>(member);
        // A member given twice: the first one counts, as in a lookup.
        if ((frame.seen & bit) != 0) member = Member::unknown;
        frame.seen |= bit;
        // Kept for the value that follows, which arrives as a separate event. A repeated member
        // was turned into unknown above, so its value is skipped, even a nested one.
        frame.member = member;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

private:
    // An open array or object. For an object, member is the key read last and tells where the next
    // value goes; in arrays it stays unknown.
    struct Frame {
        Place place;
        Member member = Member::unknown;
        uint32_t seen = 0;  // a bit per member met

        // The bit is set at the key, before its value is seen. As a bad value of a required member
        // stops the parse, a set bit at the closing brace means that the member was read.
        bool has(Member wanted) const noexcept { return (seen & (1u << static_cast<unsigned>(wanted))) != 0; }
    };

    // ---- Outcomes ----
    bool malformed(std::string reason) {
        // Returning false makes RapidJSON stop at once, so the first fault found is the one
        // reported.
        result_ = DecodeResult::malformed(std::move(reason));
        stopped_ = true;
        return false;
    }
    // Stops the parse as malformed() does, but also records which limit was passed so that the
    // caller can tell them apart.
    bool beyond(DecodeLimit limit, std::string reason) {
        result_ = DecodeResult::beyond(limit, std::move(reason));
        stopped_ = true;
        return false;
    }
    bool beyondText(const std::string& what, std::size_t length) {
        return beyond(DecodeLimit::textBytes, what + " has " + std::to_string(length) + " bytes, beyond the limit of " +
                                                  std::to_string(limits_.textBytes) + " bytes per text");
    }
    // What a block is called in a reason.
    const char* blockNoun() const noexcept { return kind_ == MessageKind::reply ? "the reply" : "the block"; }

    // ---- Places ----
    bool deeper() {
        // There is one frame per open container, so the size is the current depth. With a limit of
        // 16, the sixteenth nested container is accepted and the seventeenth refused.
        if (frames_.size() < limits_.nestingDepth) return true;
        return beyond(DecodeLimit::nestingDepth, "the body nests arrays and objects more than " +
                                                     std::to_string(limits_.nestingDepth) + " deep, beyond the limit of " +
                                                     std::to_string(limits_.nestingDepth) + " levels");
    }
    bool enter(Place place) {
        // Returns true so that a handler can end with it.
        frames_.push_back(Frame{place});
        return true;
    }
    // A scalar is simply dropped. A container gets a frame of its own, under which everything is
    // skipped in turn until its end pops it.
    bool skip(const Token& token) { return token.container() ? enter(Place::skipped) : true; }

    // The same key can mean different things, or nothing, in different places, so the innermost
    // container decides. Arrays and skipped objects know no members.
    Member memberOf(Place place, std::string_view key) const {
        switch (place) {
            case Place::body: return bodyMemberOf(key);
            case Place::field:
                if (key == "name") return Member::name;
                if (key == "type") return Member::type;
                if (key == "length") return Member::length;
                break;
            case Place::macro:
                if (key == "name") return Member::name;
                if (key == "value") return Member::value;
                break;
            case Place::error:
                if (key == "message") return Member::message;
                if (key == "detail") return Member::detail;
                break;
            default: break;
        }
        return Member::unknown;
    }
    // Knowing only the members of this kind is what keeps bodyValue() from following an unset
    // target: "major" in a reply is unknown and gets skipped, while version_ is null.
    Member bodyMemberOf(std::string_view key) const {
        switch (kind_) {
            case MessageKind::version:
                if (key == "major") return Member::major;
                if (key == "minor") return Member::minor;
                break;
            case MessageKind::description:
                if (key == "name") return Member::name;
                if (key == "inputs") return Member::inputs;
                if (key == "outputs") return Member::outputs;
                if (key == "oneRowPerInputRow") return Member::oneRowPerInputRow;
                break;
            case MessageKind::request:
                if (key == "inputs") return Member::inputs;
                if (key == "rows") return Member::rows;
                if (key == "macros") return Member::macros;
                break;
            case MessageKind::reply:
                if (key == "outputs") return Member::outputs;
                if (key == "rows") return Member::rows;
                break;
            case MessageKind::error:
                if (key == "error") return Member::error;
                break;
        }
        return Member::unknown;
    }

    bool integer(bool fits, int32_t number) {
        Token token{Token::Kind::integer};
        token.fitsInt32 = fits;
        token.integer = number;
        return value(token);
    }

    bool value(const Token& token) {
        // No open container means that this is the outermost value, which must be an object.
        if (frames_.empty()) {
            if (token.kind != Token::Kind::object) return malformed("the body is not a JSON object");
            return enter(Place::body);
        }
        // Entering a container can move the vector's storage and leave this reference dangling.
        // The handlers are therefore given the member by value and never the frame itself.
        Frame& frame = frames_.back();
        switch (frame.place) {
            case Place::body: return bodyValue(frame.member, token);
            case Place::skipped: return skip(token);
            case Place::fields: return fieldEntry(token);
            case Place::field: return fieldValue(frame.member, token);
            case Place::names: return outputName(token);
            case Place::rows: return rowEntry(token);
            case Place::row: return rowValue(token);
            case Place::macros: return macroEntry(token);
            case Place::macro: return macroValue(frame.member, token);
            case Place::error: return errorValue(frame.member, token);
        }
        return skip(token);
    }

    // The frame is copied and popped before the finishing step, which may need to ask which
    // members were seen. Arrays of rows or macros and skipped containers have nothing left to
    // check at their end.
    bool leave() {
        Frame frame = frames_.back();
        frames_.pop_back();
        switch (frame.place) {
            case Place::body: return finishBody(frame);
            case Place::fields: return finishFields();
            case Place::field: return finishField(frame);
            case Place::names: return finishNames();
            case Place::row: return finishRow();
            case Place::macro: return finishMacro(frame);
            case Place::error: return finishError(frame);
            default: return true;
        }
    }

    // ---- Scalars ----
    bool readInt(const Token& token, const std::string& prefix, const char* name, int32_t& out) {
        // Covers wrong types, fractions and integers outside 32 bits with one wording, which
        // finishBody() and finishField() repeat for a member that never came.
        if (token.kind != Token::Kind::integer || !token.fitsInt32) {
            return malformed(prefix + quoted(name) + " is missing or not a 32-bit integer");
        }
        out = token.integer;
        return true;
    }
    // A text within the limit; what names it in a reason beyond the limit.
    bool readText(const Token& token, const std::string& prefix, const char* name, std::string& out) {
        if (token.kind != Token::Kind::text) return malformed(prefix + quoted(name) + " is missing or not a text");
        // The size is tested before the text is scanned or copied. By default, a text of 1048576
        // bytes passes and one of 1048577 is refused.
        if (token.text.size() > limits_.textBytes) return beyondText(prefix + quoted(name), token.text.size());
        if (!wellFormed(token.text)) return malformed(prefix + quoted(name) + " is not well-formed UTF-8");
        out.assign(token.text);
        return true;
    }
    // Escapes such as a lone surrogate decode to no character and make the
    // text ill-formed; a body without \u escapes has none (its own bytes
    // were checked as a whole).
    bool wellFormed(std::string_view text) const { return !checkTexts_ || isWellFormedUtf8(text); }

    // ---- The body's members ----
    bool bodyValue(Member member, const Token& token) {
        // Dispatches on members that bodyMemberOf() has already limited to this kind of message,
        // so the pointer used in each case is the one set by target().
        switch (member) {
            case Member::major: return readInt(token, "", "major", version_->major);
            case Member::minor: return readInt(token, "", "minor", version_->minor);
            case Member::name: return readText(token, "", "name", description_->name);
            case Member::inputs:
                // Descriptions and requests both carry input fields in the same form; only the
                // destination differs.
                return startFields(token, kind_ == MessageKind::request ? request_->inputs : description_->inputs,
                                   "inputs");
            case Member::outputs:
                // A reply lists its outputs as plain names, while a description lists them as
                // field objects.
                if (kind_ == MessageKind::reply) return startNames(token);
                return startFields(token, description_->outputs, "outputs");
            case Member::rows: return startRows(token);
            case Member::macros:
                if (token.kind != Token::Kind::array) return malformed("\"macros\" is not an array");
                return enter(Place::macros);
            case Member::error:
                if (token.kind != Token::Kind::object) return malformed("\"error\" is missing or not an object");
                return enter(Place::error);
            case Member::oneRowPerInputRow:
                if (token.kind != Token::Kind::boolean) return malformed("\"oneRowPerInputRow\" is not true or false");
                description_->oneRowPerInputRow = token.truth;
                return true;
            // Reached for unknown and repeated members, which may hold a value of any type.
            default: return skip(token);
        }
    }

    bool finishBody(const Frame& frame) {
        // malformed() returns false, so the lambda records the reason and fails in one expression.
        auto require = [&](Member member, const char* what) {
            return frame.has(member) || malformed(std::string(what));
        };
        // The checks run in order and stop at the first failure, so the rows are compared with the
        // width only once both lists are known to have come. "macros" and "oneRowPerInputRow" are
        // not required here; they keep what target() set.
        switch (kind_) {
            case MessageKind::version:
                return require(Member::major, "\"major\" is missing or not a 32-bit integer") &&
                       require(Member::minor, "\"minor\" is missing or not a 32-bit integer");
            case MessageKind::description:
                return require(Member::name, "\"name\" is missing or not a text") &&
                       require(Member::inputs, "\"inputs\" is missing or not an array") &&
                       require(Member::outputs, "\"outputs\" is missing or not an array");
            case MessageKind::request:
                return require(Member::inputs, "\"inputs\" is missing or not an array") &&
                       require(Member::rows, "\"rows\" is missing or not an array") &&
                       rowsMatch(request_->inputs.size());
            case MessageKind::reply:
                return require(Member::outputs, "\"outputs\" is missing or not an array") &&
                       require(Member::rows, "\"rows\" is missing or not an array") &&
                       rowsMatch(reply_->outputs.size());
            case MessageKind::error: return require(Member::error, "\"error\" is missing or not an object");
        }
        return true;
    }

    // ---- Fields ----
    bool startFields(const Token& token, std::vector<Field>& fields, const char* name) {
        if (token.kind != Token::Kind::array) return malformed(quoted(name) + " is missing or not an array");
        // Points into the message itself, so entries land there directly. The name is kept
        // alongside for the reasons given by later steps.
        fields_ = &fields;
        fieldsName_ = name;
        return enter(Place::fields);
    }
    bool fieldEntry(const Token& token) {
        // A field is appended only when its object closes, so the current size is the index of the
        // entry now starting.
        std::size_t index = fields_->size();
        if (token.kind != Token::Kind::object) {
            return malformed(entry(fieldsName_, index) + ": an entry of " + quoted(fieldsName_) + " is not an object");
        }
        // With a limit of 4096, index 4095 is the last one accepted. The test comes before the
        // entry is entered, so nothing of the extra field is stored.
        if (index >= limits_.fields) {
            return beyond(DecodeLimit::fields, quoted(fieldsName_) + " holds more than " +
                                                   std::to_string(limits_.fields) + " fields, beyond the limit of " +
                                                   std::to_string(limits_.fields) + " fields");
        }
        // Starts from an empty field, so nothing carries over from the entry before.
        field_ = Field{};
        return enter(Place::field);
    }
    bool fieldValue(Member member, const Token& token) {
        // Makes a reason point at the entry, as in: inputs[2]: "type" is missing or not a 32-bit
        // integer.
        std::string prefix = entry(fieldsName_, fields_->size()) + ": ";
        switch (member) {
            case Member::name: return readText(token, prefix, "name", field_.name);
            case Member::type: return readInt(token, prefix, "type", field_.type);
            case Member::length: return readInt(token, prefix, "length", field_.length);
            default: return skip(token);
        }
    }
    // Appends the field once its three members have been read, whatever their order in the object.
    bool finishField(const Frame& frame) {
        std::string prefix = entry(fieldsName_, fields_->size()) + ": ";
        if (!frame.has(Member::name)) return malformed(prefix + "\"name\" is missing or not a text");
        if (!frame.has(Member::type)) return malformed(prefix + "\"type\" is missing or not a 32-bit integer");
        if (!frame.has(Member::length)) return malformed(prefix + "\"length\" is missing or not a 32-bit integer");
        fields_->push_back(std::move(field_));
        return true;
    }
    bool finishFields() {
        // Only the inputs of a request set the width of rows. The lists of a description have no
        // rows to go with them.
        if (kind_ == MessageKind::request && fields_ == &request_->inputs) widthIs(fields_->size());
        return true;
    }

    // ---- The reply's output names ----
    bool startNames(const Token& token) {
        if (token.kind != Token::Kind::array) return malformed("\"outputs\" is missing or not an array");
        return enter(Place::names);
    }
    bool outputName(const Token& token) {
        std::vector<std::string>& names = reply_->outputs;
        // The type, the count, the size and then the encoding are tested, and the name is stored
        // last, so a refused name never enters the list.
        if (token.kind != Token::Kind::text) return malformed("an output name is not a well-formed text");
        if (names.size() >= limits_.fields) {
            return beyond(DecodeLimit::fields, "\"outputs\" holds more than " + std::to_string(limits_.fields) +
                                                   " names, beyond the limit of " + std::to_string(limits_.fields) +
                                                   " fields");
        }
        if (token.text.size() > limits_.textBytes) return beyondText(entry("outputs", names.size()), token.text.size());
        if (!wellFormed(token.text)) return malformed("an output name is not a well-formed text");
        names.emplace_back(token.text);
        return true;
    }
    bool finishNames() {
        // For a reply, the number of output names plays the part that the number of inputs plays
        // for a request.
        widthIs(reply_->outputs.size());
        return true;
    }

    // ---- Rows ----
    // The width of the rows is the number of inputs (outputs) when those
    // come first, as they do from every encoder here; rows that come first
    // take the width of their first row, checked against the inputs at the
    // end.
    void widthIs(std::size_t width) {
        // Rows that have already started keep the width taken from their first row; rowsMatch()
        // compares it with the real one when the body closes.
        if (rowsStarted_) return;
        width_ = width;
        widthKnown_ = true;
    }
    bool startRows(const Token& token) {
        if (token.kind != Token::Kind::array) return malformed("\"rows\" is missing or not an array");
        rowsStarted_ = true;
        // Remembered so that reserveRows() can measure how many bytes of the body the first row
        // took.
        rowsStart_ = stream_.Tell();
        // Without a known width the table gets no columns yet; finishRow() or rowsMatch() sets
        // them later.
        table_->reset(widthKnown_ ? width_ : 0);
        return enter(Place::rows);
    }
    bool rowEntry(const Token& token) {
        if (token.kind != Token::Kind::array) {
            // With the width known, the reason can say how many values were expected; before that
            // it can only say that an array was.
            if (widthKnown_) return malformed(rowDoesNotHold(rowIndex_));
            return malformed("row " + std::to_string(rowIndex_) + " is not an array of values");
        }
        if (rowIndex_ >= limits_.rows) {
            std::string rows = std::to_string(limits_.rows);
            return beyond(DecodeLimit::rows, std::string(blockNoun()) + " holds more than " + rows +
                                                 " rows, beyond the limit of " + rows + " rows per block");
        }
        // Divides instead of multiplying, so a large row count cannot overflow. With 16000000
        // values and a width of 100, the row with index 159999 is the last accepted. The test for
        // a width above zero avoids a division by zero.
        if (widthKnown_ && width_ > 0 && rowIndex_ + 1 > limits_.values / width_) return beyondValues();
        column_ = 0;
        // A row of unknown width has no place in the table yet; its values gather in firstRow_
        // instead.
        if (widthKnown_) table_->addRow();
        return enter(Place::row);
    }
    bool rowValue(const Token& token) {
        // Numbers, booleans and nested containers are refused, so a row never has a container
        // inside it.
        if (token.kind != Token::Kind::text && token.kind != Token::Kind::null) {
            return malformed(valueAt() + " is neither a text nor null");
        }
        // Refuses the surplus value before it is stored, which keeps the column passed to set()
        // below the width.
        if (widthKnown_ && column_ >= width_) return malformed(rowDoesNotHold(rowIndex_));
        if (!widthKnown_) {
            // Until the width is known nothing else bounds the row. Its values will become
            // columns, so the limit on fields applies, and the limit on values is tested one value
            // at a time.
            if (column_ >= limits_.fields) {
                return beyond(DecodeLimit::fields, "row " + std::to_string(rowIndex_) + " holds more than " +
                                                       std::to_string(limits_.fields) + " values, beyond the limit of " +
                                                       std::to_string(limits_.fields) + " fields");
            }
            if (column_ >= limits_.values) return beyondValues();
        }
        if (token.kind == Token::Kind::text) {
            if (token.text.size() > limits_.textBytes) {
                return beyondText("the value of " + columnName(column_) + " in row " + std::to_string(rowIndex_ + 1),
                                  token.text.size());
            }
            if (!wellFormed(token.text)) return malformed(valueAt() + " is not well-formed UTF-8");
            if (widthKnown_) {
                // Writes into the row that rowEntry() added. A null stores nothing on this path
                // and relies on that row starting with its values absent.
                table_->set(column_, token.text);
            } else {
                firstRow_.emplace_back(std::string(token.text));
            }
        } else if (!widthKnown_) {
            // The null must be recorded here, since the number of entries becomes the width.
            firstRow_.emplace_back(std::nullopt);
        }
        // Counts nulls as well as texts, so at the end of the row it is the number of values read.
        ++column_;
        return true;
    }
    bool finishRow() {
        // For a body that starts with rows [["a",null]], two values were gathered: the width
        // becomes 2, the table is reset to two columns and the row is added whole. Later rows then
        // take the direct path.
        if (!widthKnown_) {
            // The first row, before the inputs: it sets the width.
            width_ = column_;
            widthKnown_ = true;
            table_->reset(width_);
            table_->appendRow(firstRow_);
            firstRow_.clear();
        } else if (column_ != width_) {
            // Only a row that is too short gets here, because rowValue() has already refused one
            // that is too long.
            return malformed(rowDoesNotHold(rowIndex_));
        }
        // Done once, when the first row is in the table and gives a size to estimate from.
        if (rowIndex_ == 0) reserveRows();
        ++rowIndex_;
        return true;
    }
    // After the first row: room for as many rows as the rest of the body
    // would hold if they were like it, within the limits. The text a table
    // holds (NULs included) is never longer than the body that carried it.
    void reserveRows() {
        // The lower bound of 1 keeps the division below valid.
        std::size_t rowBytes = std::max<std::size_t>(stream_.Tell() - rowsStart_, 1);
        std::size_t bodyBytes = static_cast<std::size_t>(stream_.end_ - stream_.begin_);
        // If the rows start at 50, the first one ends at 150 and the body has 10050 bytes, a row
        // takes 100 bytes and 1 + 9900 / 100 = 100 rows are expected.
        std::size_t rows = 1 + (bodyBytes - stream_.Tell()) / rowBytes;
        rows = std::min(rows, limits_.rows);
        // The limit on values also bounds the rows, but never below the one row that the table
        // already holds.
        if (width_ > 0) rows = std::min(rows, std::max<std::size_t>(limits_.values / width_, 1));
        std::size_t textBytes = table_->textBytes() * rows;
        // An eighth is added for rows longer than the first. If that row held 60 bytes of text,
        // 100 rows give 6000 + 750 = 6750 bytes, capped at the size of the body.
        table_->reserve(rows, std::min(textBytes + textBytes / 8, bodyBytes));
    }
    // Rows that came before the inputs (outputs) must hold one value per input.
    bool rowsMatch(std::size_t width) {
        // With no rows there is nothing to compare, but the table still takes the proper number of
        // columns, even if the rows came first.
        if (table_->rows() == 0) {
            table_->reset(width);
            return true;
        }
        if (table_->columns() != width) {
            // The reason reports width_, so it is set to the expected number first. With three
            // inputs and rows of two values, it says that row 0 does not hold 3 values.
            width_ = width;
            return malformed(rowDoesNotHold(0));
        }
        return true;
    }
    bool beyondValues() {
        // Shared by the check per row, used when the width is known, and the check per value
        // within a first row of unknown width.
        std::string values = std::to_string(limits_.values);
        return beyond(DecodeLimit::values, std::string(blockNoun()) + " holds more than " + values +
                                               " values, beyond the limit of " + values + " values per block");
    }
    std::string rowDoesNotHold(std::size_t row) const {
        return "row " + std::to_string(row) + " does not hold " + std::to_string(width_) + " values";
    }
    // Both numbers count from zero: the second value of the third row is "row 2, value 1".
    std::string valueAt() const { return "row " + std::to_string(rowIndex_) + ", value " + std::to_string(column_); }
    // Falls back to the column's number when the rows come before the names, since the list is
    // then still empty.
    std::string columnName(std::size_t column) const {
        if (kind_ == MessageKind::request && column < request_->inputs.size()) return request_->inputs[column].name;
        if (kind_ == MessageKind::reply && column < reply_->outputs.size()) return reply_->outputs[column];
        return "column " + std::to_string(column);
    }

    // ---- Macros ----
    bool macroEntry(const Token& token) {
        std::size_t index = request_->macros.size();
        if (token.kind != Token::Kind::object) return malformed(entry("macros", index) + " is not a name and a value");
        // The index is the number of macros finished so far, so exactly limits_.macros entries are
        // accepted.
        if (index >= limits_.macros) {
            std::string macros = std::to_string(limits_.macros);
            return beyond(DecodeLimit::macros,
                          "\"macros\" holds more than " + macros + " macros, beyond the limit of " + macros + " macros");
        }
        macro_ = Macro{};
        return enter(Place::macro);
    }
    bool macroValue(Member member, const Token& token) {
        // Other members are skipped before the checks for text, so they may have any type.
        if (member != Member::name && member != Member::value) return skip(token);
        std::string& out = member == Member::name ? macro_.first : macro_.second;
        std::string what = entry("macros", request_->macros.size());
        // Tested before the general check, so that an overlong text is reported as beyond a limit
        // and not as malformed.
        if (token.kind == Token::Kind::text && token.text.size() > limits_.textBytes) {
            return beyondText(what + (member == Member::name ? "'s name" : "'s value"), token.text.size());
        }
        if (token.kind != Token::Kind::text || !wellFormed(token.text)) return malformed(what + " is not a name and a value");
        out.assign(token.text);
        return true;
    }
    bool finishMacro(const Frame& frame) {
        // An empty text is accepted for either part; what counts is that both members were given.
        if (!frame.has(Member::name) || !frame.has(Member::value)) {
            return malformed(entry("macros", request_->macros.size()) + " is not a name and a value");
        }
        request_->macros.push_back(std::move(macro_));
        return true;
    }

    // ---- The error reply ----
    bool errorValue(Member member, const Token& token) {
        switch (member) {
            case Member::message: return readText(token, "", "message", error_->message);
            case Member::detail:
                // A detail that is not a text is no detail.
                if (token.kind != Token::Kind::text) return skip(token);
                // Unlike a wrong type or a bad encoding, which leave the detail empty, an overlong
                // detail refuses the whole reply.
                if (token.text.size() > limits_.textBytes) return beyondText("\"detail\"", token.text.size());
                // An ill-formed detail is dropped without failing, so that the message, which is
                // required, still gets through.
                if (wellFormed(token.text)) error_->detail.assign(token.text);
                return true;
            default: return skip(token);
        }
    }
    bool finishError(const Frame& frame) {
        return frame.has(Member::message) || malformed("\"message\" is missing or not a text");
    }

    const MessageKind kind_;
    // Held by reference, as is the stream, so both must outlive the reader. decodeBody() declares
    // the stream before the reader for this reason.
    const DecodeLimits& limits_;
    const bool checkTexts_;
    const BodyStream& stream_;
    DecodeResult result_;
    bool stopped_ = false;
    // The open containers from the body inwards; the last one decides what the next token means.
    // Empty before the body's object opens and after it closes.
    std::vector<Frame> frames_;

    // One of these five is set by target() and the rest stay null.
    ServerVersion* version_ = nullptr;
    ServiceDescription* description_ = nullptr;
    RunRequest* request_ = nullptr;
    RunReply* reply_ = nullptr;
    ErrorReply* error_ = nullptr;

    // The list being read, inside the message. It is set when its array opens and used until that
    // array closes.
    std::vector<Field>* fields_ = nullptr;
    const char* fieldsName_ = "";
    // The entry in progress, for fields here and for macros below; moved into the message when its
    // object closes.
    Field field_;
    Macro macro_;

    // The rows of the request or reply. It stays null for the other kinds, which have no member
    // that leads to rows.
    ValueTable* table_ = nullptr;
    bool rowsStarted_ = false;
    std::size_t rowsStart_ = 0;  // where the array of rows starts in the body
    // True once the inputs, the output names or the first row have given a width. A width of zero
    // is a valid one, so width_ alone could not tell.
    bool widthKnown_ = false;
    std::size_t width_ = 0;
    // The number of rows finished, which is also the index of the row being read.
    std::size_t rowIndex_ = 0;
    std::size_t column_ = 0;
    // Holds the first row only while the width is unknown; nullopt stands for null.
    std::vector<std::optional<std::string>> firstRow_;
};

// The flags are a template argument because RapidJSON selects its parsing code at compile time.
template <unsigned flags>
rapidjson::ParseResult parseWith(BodyStream& stream, BodyReader& handler) {
    rapidjson::Reader reader;
    return reader.Parse<flags | rapidjson::kParseIterativeFlag>(stream, handler);
}

// Iterative parsing: however a limit is set, nesting cannot exhaust the
// stack. A body that is well-formed UTF-8 as a whole (nearly every one)
// needs no check of each text's encoding as it is read; any other is read
// with that check, which finds and names the fault.
template <class Message>
DecodeResult decodeBody(std::string_view body, Message& message, MessageKind kind, const DecodeLimits& limits) {
    // Checking the body once in advance lets the common case do without a check of each text.
    bool wellFormedBody = isWellFormedUtf8(body);
    BodyStream stream(body.data(), body.size());
    BodyReader handler(kind, limits, !wellFormedBody || body.find("\\u") != std::string_view::npos, stream);
    handler.target(message);
    rapidjson::ParseResult parsed = wellFormedBody ? parseWith<0>(stream, handler)
                                                   : parseWith<rapidjson::kParseValidateEncodingFlag>(stream, handler);
    // Must come before the parser's own error: a handler that returns false also shows up there,
    // as a generic termination that would hide the real reason.
    if (handler.stopped()) return handler.result();
    if (parsed.IsError()) {
        return DecodeResult::malformed(std::string("not JSON: ") + rapidjson::GetParseError_En(parsed.Code()) +
                                       " at offset " + std::to_string(parsed.Offset()));
    }
    // The stream reads a NUL byte as the end of the body.
    if (stream.Tell() != body.size()) {
        return DecodeResult::malformed("not JSON: a NUL byte at offset " + std::to_string(stream.Tell()));
    }
    return handler.result();
}

template <class Message>
bool decodedWithDefaultLimits(std::string_view body, Message& message, std::string& reason) {
    DecodeResult result = decodeJson(body, message, DecodeLimits{});
    // The reason is written only on failure. Moving it out does not affect the conversion below,
    // which looks at the outcome alone.
    if (!result) reason = std::move(result.reason);
    return static_cast<bool>(result);
}

}  // namespace

std::string encodeJson(const ServerVersion& version) {
    // Room for the usual case: with one-digit numbers the text takes 21 bytes.
    TextOutput out(32);
    Writer writer(out);
    writer.StartObject();
    writer.Key("major");
    writer.Int(version.major);
    writer.Key("minor");
    writer.Int(version.minor);
    writer.EndObject();
    return out.take();
}

std::string encodeJson(const ServiceDescription& description) {
    // The 64 extra bytes are for the member names, the flag and the punctuation around the lists.
    TextOutput out(description.name.size() + expectedBytes(description.inputs) + expectedBytes(description.outputs) +
                   64);
    Writer writer(out);
    writer.StartObject();
    writer.Key("name");
    writeString(writer, description.name);
    writer.Key("inputs");
    writeFields(writer, description.inputs);
    writer.Key("outputs");
    writeFields(writer, description.outputs);
    writer.Key("oneRowPerInputRow");
    writer.Bool(description.oneRowPerInputRow);
    writer.EndObject();
    return out.take();
}

std::string encodeJson(const RunRequest& request) {
    std::size_t macroBytes = 0;
    // An empty macro takes 22 bytes of braces, names and quotes, and a comma makes 23.
    for (const Macro& macro : request.macros) macroBytes += macro.first.size() + macro.second.size() + 24;
    TextOutput out(expectedBytes(request.inputs) + expectedBytes(request.rows) + macroBytes + 40);
    Writer writer(out);
    writer.StartObject();
    // The inputs are written before the rows so that a decoder knows the width when the first row
    // arrives and can store values directly. The other order still decodes, but through the slower
    // path for a first row.
    writer.Key("inputs");
    writeFields(writer, request.inputs);
    writer.Key("rows");
    writeRows(writer, request.rows);
    writer.Key("macros");
    writer.StartArray();
    for (const Macro& macro : request.macros) {
        writer.StartObject();
        writer.Key("name");
        writeString(writer, macro.first);
        writer.Key("value");
        writeString(writer, macro.second);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return out.take();
}

std::string encodeJson(const RunReply& reply) {
    std::size_t nameBytes = 0;
    // Three bytes a name for its two quotes and a comma.
    for (const std::string& name : reply.outputs) nameBytes += name.size() + 3;
    TextOutput out(nameBytes + expectedBytes(reply.rows) + 32);
    Writer writer(out);
    writer.StartObject();
    // Written ahead of the rows for the same reason as the inputs of a request.
    writer.Key("outputs");
    writer.StartArray();
    for (const std::string& name : reply.outputs) writeString(writer, name);
    writer.EndArray();
    writer.Key("rows");
    writeRows(writer, reply.rows);
    writer.EndObject();
    return out.take();
}

std::string encodeJson(const ErrorReply& error) {
    TextOutput out(error.message.size() + error.detail.size() + 48);
    Writer writer(out);
    writer.StartObject();
    writer.Key("error");
    writer.StartObject();
    writer.Key("message");
    writeString(writer, error.message);
    // Written even when empty, which decodes to the same result as leaving it out.
    writer.Key("detail");
    writeString(writer, error.detail);
    writer.EndObject();
    writer.EndObject();
    return out.take();
}

// This and the four overloads below pair a message type with its kind. The two must agree, because
// the kind selects the members and so the target pointer that is followed.
DecodeResult decodeJson(std::string_view body, ServerVersion& version, const DecodeLimits& limits) {
    return decodeBody(body, version, MessageKind::version, limits);
}

DecodeResult decodeJson(std::string_view body, ServiceDescription& description, const DecodeLimits& limits) {
    return decodeBody(body, description, MessageKind::description, limits);
}

DecodeResult decodeJson(std::string_view body, RunRequest& request, const DecodeLimits& limits) {
    return decodeBody(body, request, MessageKind::request, limits);
}

DecodeResult decodeJson(std::string_view body, RunReply& reply, const DecodeLimits& limits) {
    return decodeBody(body, reply, MessageKind::reply, limits);
}

DecodeResult decodeJson(std::string_view body, ErrorReply& error, const DecodeLimits& limits) {
    return decodeBody(body, error, MessageKind::error, limits);
}

// These shorter forms apply the default limits and reduce the outcome to true or false, so a
// caller that must tell a passed limit from a malformed body needs the forms above.
bool decodeJson(std::string_view body, ServerVersion& version, std::string& reason) {
    return decodedWithDefaultLimits(body, version, reason);
}

bool decodeJson(std::string_view body, ServiceDescription& description, std::string& reason) {
    return decodedWithDefaultLimits(body, description, reason);
}

bool decodeJson(std::string_view body, RunRequest& request, std::string& reason) {
    return decodedWithDefaultLimits(body, request, reason);
}

bool decodeJson(std::string_view body, RunReply& reply, std::string& reason) {
    return decodedWithDefaultLimits(body, reply, reason);
}

bool decodeJson(std::string_view body, ErrorReply& error, std::string& reason) {
    return decodedWithDefaultLimits(body, error, reason);
}

}  // namespace zxprotocol
