/*
 * Turns messages into binary payloads and frames and back, with big-endian numbers and
 * length-prefixed texts. The encoders append to a PayloadWriter in a fixed order, and each decoder
 * reads the same order through a PayloadReader, so a change to one side needs the same change to
 * the other. Reads return false at the first failure and are chained with &&, while the reader
 * keeps the reason until finish hands it out. After a failed decode the output objects may be
 * partly filled and should not be used.
 */
#include "protocol/wireline.h"

#include <algorithm>

namespace zxprotocol {

namespace {

// ---- Writing ----

class PayloadWriter {
public:
    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    void u8(uint8_t value) { out_.push_back(static_cast<char>(value)); }
    // Most significant byte first whatever the machine's own order: 258 goes out as 0, 0, 1, 2.
    void u32(uint32_t value) {
        const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                               static_cast<char>(value >> 8), static_cast<char>(value)};
        out_.append(bytes, sizeof bytes);
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    // The length counts bytes, not characters, and no NUL is written after the text.
    void text(std::string_view value) {
        u32(static_cast<uint32_t>(value.size()));
        out_.append(value);
    }
    // An entry takes at least 12 bytes, a length for the name and two numbers;
    // PayloadReader::fields relies on that minimum.
    void fields(const std::vector<Field>& fields) {
        u32(static_cast<uint32_t>(fields.size()));
        for (const Field& field : fields) {
            text(field.name);
            i32(field.type);
            i32(field.length);
        }
    }
    // The parameter hides the method's name, hence the this->.
    void rows(const ValueTable& rows) { this->rows(rows, 0, rows.rows()); }
    // Rows [first, first + count) of the table, as a table of their own.
    void rows(const ValueTable& rows, std::size_t first, std::size_t count) {
        u32(static_cast<uint32_t>(count));
        u32(static_cast<uint32_t>(rows.columns()));
        // The row count is already written, so a table without columns still arrives with its
        // number of rows.
        if (rows.columns() == 0) return;
        for (std::size_t row = first; row < first + count; ++row) {
            for (std::size_t column = 0; column < rows.columns(); ++column) {
                bool present = rows.present(row, column);
                // The presence byte keeps an absent value apart from an empty one, which is a 1
                // followed by a length of 0.
                u8(present ? 1 : 0);
                if (present) text(rows.view(row, column));
            }
        }
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// The bytes the rows take on the wire: per value a presence byte, and for
// a present one a length and the text (textBytes counts a NUL per value).
std::size_t rowBytes(const ValueTable& rows) { return 8 + rows.textBytes() + 4 * rows.rows() * rows.columns(); }

// The same for count of the rows, taken as the table's average.
std::size_t rowBytes(const ValueTable& rows, std::size_t count) {
    // Avoids dividing by zero; the 8 bytes are the row and column counts.
    if (rows.rows() == 0) return 8;
    // An estimate for reserving only. A present value takes 5 bytes beside its text, one of them
    // matched by the NUL in textBytes, hence 4 more per value: 10 rows of 2 columns with 200 text
    // bytes give 8 + (20 + 8) * 5 = 148 for 5 rows.
    return 8 + (rows.textBytes() / rows.rows() + 4 * rows.columns()) * count;
}

// ---- Reading ----

// Reads a payload from the front. Every count is checked against what
// remains of the payload (a count that cannot fit is malformed), then
// against the limits (beyond a limit), before anything it counts is made.
class PayloadReader {
public:
    // Payload, limits and block name are referred to, not copied, and must outlive the reader.
    PayloadReader(std::string_view payload, const DecodeLimits& limits, const char* block = "the block")
        : rest_(payload), limits_(limits), block_(block) {}

    bool u8(uint8_t& value) {
        if (!need(1, "a byte")) return false;
        value = static_cast<uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        return true;
    }
    bool u32(uint32_t& value) {
        if (!need(4, "a 32-bit number")) return false;
        value = 0;
        // The cast to an unsigned byte matters where char is signed: a byte of 0x80 or more would
        // otherwise set all the higher bits.
        for (int index = 0; index < 4; ++index) value = (value << 8) | static_cast<uint8_t>(rest_[index]);
        rest_.remove_prefix(4);
        return true;
    }
    bool i32(int32_t& value) {
        uint32_t raw = 0;
        if (!u32(raw)) return false;
        value = static_cast<int32_t>(raw);
        return true;
    }
    bool text(std::string_view& value) {
        uint32_t length = 0;
        // A length that runs past the payload is malformed even when it is also beyond the limit;
        // the limit is judged only for a text that is really there.
        if (!u32(length) || !need(length, "the bytes of a text")) return false;
        if (length > limits_.textBytes) {
            return beyond(DecodeLimit::textBytes, "a text of " + std::to_string(length) +
                                                      " bytes is beyond the limit of " +
                                                      std::to_string(limits_.textBytes) + " bytes per text");
        }
        // The view points into the payload, without a copy; the overload below copies for values
        // that must outlast it.
        value = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return true;
    }
    bool text(std::string& value) {
        std::string_view view;
        if (!text(view)) return false;
        value.assign(view);
        return true;
    }
    // A count of entries that each take at least minimumBytes.
    bool count(uint32_t& value, std::size_t minimumBytes, const char* what) {
        if (!u32(value)) return false;
        // Dividing what remains avoids a product that could overflow. With 30 bytes left and
        // entries of at least 12, 30 / 12 = 2, so a count of 3 fails before anything is reserved
        // for it.
        if (minimumBytes > 0 && value > rest_.size() / minimumBytes) return fail(std::string("too many ") + what);
        return true;
    }
    bool fields(std::vector<Field>& fields) {
        uint32_t entries = 0;
        if (!count(entries, 12, "fields") || !within(entries, limits_.fields, DecodeLimit::fields, "fields")) {
            return false;
        }
        fields.clear();
        // Both checks have passed, so this allocation is bounded by the payload's size and by the
        // limit.
        fields.reserve(entries);
        for (uint32_t index = 0; index < entries; ++index) {
            Field field;
            if (!text(field.name) || !i32(field.type) || !i32(field.length)) return false;
            fields.push_back(std::move(field));
        }
        return true;
    }
    // A count of entries within a limit.
    bool within(uint64_t value, std::size_t limit, DecodeLimit which, const char* what) {
        if (value <= limit) return true;
        return beyond(which, std::string(block_) + " holds " + std::to_string(value) + " " + what +
                                 ", beyond the limit of " + std::to_string(limit) + " " + what);
    }
    // Rows of width values each (what names the fields, as "inputs").
    bool rows(ValueTable& rows, std::size_t width, const char* what) {
        uint32_t rowCount = 0, columnCount = 0;
        if (!u32(rowCount) || !u32(columnCount)) return false;
        // Every value takes at least its presence byte.
        if (columnCount > 0 && rowCount > rest_.size() / columnCount) return fail("too many rows");
        // The width comes from the names decoded earlier; a different one would put values under
        // the wrong names.
        if (columnCount != width) {
            return fail("the rows hold " + std::to_string(columnCount) + " values, the " + what + " are " +
                        std::to_string(width));
        }
        // Rows without columns take no bytes: only the limit bounds them.
        if (rowCount > limits_.rows) {
            return beyond(DecodeLimit::rows, std::string(block_) + " holds " + std::to_string(rowCount) +
                                                 " rows, beyond the limit of " + std::to_string(limits_.rows) +
                                                 " rows per block");
        }
        // Widened before multiplying, so the product of two 32-bit counts cannot wrap and slip
        // under the limit.
        uint64_t values = uint64_t{rowCount} * columnCount;
        if (values > limits_.values) {
            return beyond(DecodeLimit::values, std::string(block_) + " holds " + std::to_string(values) +
                                                   " values, beyond the limit of " + std::to_string(limits_.values) +
                                                   " values per block");
        }
        // The table is left untouched until the counts have passed every check. A failure further
        // on leaves it with the rows read so far.
        rows.reset(columnCount);
        if (columnCount == 0) {
            rows.addRowsWithoutColumns(rowCount);
            return true;
        }
        // The text (a NUL for each value's presence byte) takes no more than the rest.
        rows.reserve(rowCount, rest_.size());
        for (uint32_t row = 0; row < rowCount; ++row) {
            rows.addRow();
            for (uint32_t column = 0; column < columnCount; ++column) {
                uint8_t present = 0;
                if (!u8(present)) return false;
                if (present > 1) return fail("a value's presence byte is neither 0 nor 1");
                // addRow has already made the value absent, and no length follows on the wire.
                if (present == 0) continue;
                std::string_view value;
                if (!text(value)) return false;
                rows.set(column, value);
            }
        }
        return true;
    }
    bool atEnd() const noexcept { return rest_.empty(); }
    // Lets a decoder report a rule of its own through the same result; it returns false, so it can
    // end an && chain.
    bool malformed(std::string reason) { return fail(std::move(reason)); }
    bool finished() {
        // Leftover bytes make a message malformed: they mean that sender and reader disagree on
        // its layout.
        if (!rest_.empty()) return fail(std::to_string(rest_.size()) + " bytes after the message");
        return true;
    }
    const DecodeResult& result() const { return result_; }

private:
    bool need(std::size_t bytes, const char* what) {
        if (rest_.size() >= bytes) return true;
        return fail(std::string("the frame ends before ") + what);
    }
    // Stores the reason and returns false, so a check can both record a failure and end the
    // reading in one return.
    bool fail(std::string reason) {
        result_ = DecodeResult::malformed(std::move(reason));
        return false;
    }
    // Kept apart from fail so that a caller can tell a well-formed but oversized message from a
    // broken one, and which limit it met.
    bool beyond(DecodeLimit limit, std::string reason) {
        result_ = DecodeResult::beyond(limit, std::move(reason));
        return false;
    }

    std::string_view rest_;
    const DecodeLimits& limits_;
    const char* block_;  // what the rows are called in a reason
    DecodeResult result_;
};

DecodeResult finish(PayloadReader& reader, bool ok) {
    // After a failed read finished() is not called, as it could replace the first reason with one
    // about leftover bytes.
    if (ok && reader.finished()) return {};
    return reader.result();
}

bool finish(PayloadReader& reader, bool ok, std::string& reason) {
    DecodeResult result = finish(reader, ok);
    // On success the caller's reason is left as it was.
    if (!result) reason = result.reason;
    return static_cast<bool>(result);
}

// The outcome as a bool and a reason, for the callers that need no more.
bool succeeded(DecodeResult result, std::string& reason) {
    if (!result) reason = std::move(result.reason);
    return static_cast<bool>(result);
}

// Texts and counts of the small payloads: within the default limits.
const DecodeLimits defaultLimits{};

}  // namespace

std::string encodeFrame(FrameType type, std::string_view payload) {
    PayloadWriter header;
    // The length counts the version and type bytes and the payload, but not its own four bytes: a
    // payload of 3 gives 5, in a frame of 9 bytes.
    header.u32(static_cast<uint32_t>(payload.size() + 2));
    header.u8(wirelineVersion);
    header.u8(static_cast<uint8_t>(type));
    std::string frame = header.take();
    frame.append(payload);
    return frame;
}

std::string encodeText(std::string_view text) {
    PayloadWriter writer;
    writer.text(text);
    return writer.take();
}

std::string encodeVersionReply(const ServerVersion& version) {
    PayloadWriter writer;
    writer.i32(version.major);
    writer.i32(version.minor);
    return writer.take();
}

std::string encodeDescribeReply(const ServiceDescription& description) {
    PayloadWriter writer;
    writer.text(description.name);
    writer.fields(description.inputs);
    writer.fields(description.outputs);
    // Must stay last: decodeDescribeReply takes a payload that ends before this byte as one
    // without the promise.
    writer.u8(description.oneRowPerInputRow ? 1 : 0);
    return writer.take();
}

std::string encodeRunRequest(std::string_view service, std::string_view blockId, const RunRequest& request) {
    return encodeRunRequest(service, blockId, request, 0, request.rows.rows());
}

std::string encodeRunRequest(std::string_view service, std::string_view blockId, const RunRequest& request,
                             std::size_t firstRow, std::size_t rowCount) {
    // The first row is clamped before the subtraction, which could otherwise wrap. With 10 rows, a
    // first row of 8 and a count of 5, rows 8 and 9 are sent; a first row past the end sends none.
    if (firstRow > request.rows.rows()) firstRow = request.rows.rows();
    rowCount = std::min(rowCount, request.rows.rows() - firstRow);
    PayloadWriter writer;
    // Saves regrowing the string for large blocks. Fields and macros are not measured, and the
    // string still grows if the estimate falls short.
    writer.reserve(256 + service.size() + blockId.size() + rowBytes(request.rows, rowCount));
    writer.text(service);
    writer.text(blockId);
    // Fields go before the rows because the decoder checks the rows' width against the number of
    // inputs.
    writer.fields(request.inputs);
    writer.u32(static_cast<uint32_t>(request.macros.size()));
    for (const Macro& macro : request.macros) {
        writer.text(macro.first);
        writer.text(macro.second);
    }
    // Only the rows are cut to the range; fields and macros go out whole, so each part of a split
    // table can be decoded alone.
    writer.rows(request.rows, firstRow, rowCount);
    return writer.take();
}

std::string encodeRunReply(const RunReply& reply) {
    PayloadWriter writer;
    writer.reserve(256 + rowBytes(reply.rows));
    writer.u32(static_cast<uint32_t>(reply.outputs.size()));
    for (const std::string& name : reply.outputs) writer.text(name);
    // Each row should be as wide as the list of output names; decodeRunReply refuses a reply where
    // they differ.
    writer.rows(reply.rows);
    return writer.take();
}

std::string encodeErrorReply(const WirelineError& error) {
    PayloadWriter writer;
    writer.i32(error.status);
    writer.text(error.reply.message);
    writer.text(error.reply.detail);
    return writer.take();
}

bool decodeHeader(const unsigned char header[frameHeaderSize], uint32_t& length, FrameType& type,
                  std::string& reason) {
    // Each byte is widened to 32 unsigned bits first: shifting a plain int left by 24 would reach
    // the sign bit for bytes from 128 up. The length is set even when a later check fails.
    length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | header[3];
    if (header[4] != wirelineVersion) {
        reason = "frame version " + std::to_string(header[4]) + " is not " + std::to_string(wirelineVersion);
        return false;
    }
    // At least 2, for the version and type bytes it counts, so the payload's size, length - 2,
    // cannot go below zero. The upper bound lets a caller refuse a frame before making room for
    // it.
    if (length < 2 || length > maximumFrameLength) {
        reason = "frame length " + std::to_string(length) + " is out of range";
        return false;
    }
    uint8_t code = header[5];
    // A range test, which relies on hello having the lowest code and goodbye the highest, with no
    // gaps between them.
    if (code < static_cast<uint8_t>(FrameType::hello) || code > static_cast<uint8_t>(FrameType::goodbye)) {
        reason = "unknown frame type " + std::to_string(code);
        return false;
    }
    type = static_cast<FrameType>(code);
    return true;
}

bool decodeFrame(std::string_view bytes, Frame& frame, std::string& reason) {
    // Must come first: decodeHeader reads the header bytes without knowing how many there are.
    if (bytes.size() < frameHeaderSize) {
        reason = "the frame ends within its header";
        return false;
    }
    uint32_t length = 0;
    if (!decodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), length, frame.type, reason)) return false;
    // The bytes must be exactly one frame; both a cut-off frame and one with more behind it are
    // refused. The 4 is the length field, which does not count itself.
    if (bytes.size() - 4 != length) {
        reason = "the frame holds " + std::to_string(bytes.size() - 4) + " bytes, its header says " +
                 std::to_string(length);
        return false;
    }
    frame.payload.assign(bytes.substr(frameHeaderSize));
    return true;
}

bool decodeText(std::string_view payload, std::string& text, std::string& reason) {
    PayloadReader reader(payload, defaultLimits);
    // The read runs as an argument, so it is over before finish looks at the reader.
    return finish(reader, reader.text(text), reason);
}

bool decodeVersionReply(std::string_view payload, ServerVersion& version, std::string& reason) {
    PayloadReader reader(payload, defaultLimits);
    return finish(reader, reader.i32(version.major) && reader.i32(version.minor), reason);
}

DecodeResult decodeDescribeReply(std::string_view payload, ServiceDescription& description,
                                 const DecodeLimits& limits) {
    PayloadReader reader(payload, limits, "the description");
    bool ok = reader.text(description.name) && reader.fields(description.inputs) && reader.fields(description.outputs);
    // The flag came later: a description without it is one without the promise.
    description.oneRowPerInputRow = false;
    if (ok && !reader.atEnd()) {
        uint8_t flag = 0;
        // A flag of 2 or more fails the decode, and the promise stays false as only 1 sets it.
        ok = reader.u8(flag) && (flag <= 1 || reader.malformed("the one-row-per-input-row byte is neither 0 nor 1"));
        description.oneRowPerInputRow = flag == 1;
    }
    return finish(reader, ok);
}

DecodeResult decodeRunRequest(std::string_view payload, std::string& service, std::string& blockId,
                              RunRequest& request, const DecodeLimits& limits) {
    PayloadReader reader(payload, limits);
    bool ok = reader.text(service) && reader.text(blockId) && reader.fields(request.inputs);
    uint32_t macros = 0;
    // Two texts take at least their two 4-byte lengths, hence 8. The count is held against the
    // remaining bytes first, then against the limit.
    ok = ok && reader.count(macros, 8, "macros") && reader.within(macros, limits.macros, DecodeLimit::macros, "macros");
    // Cleared even after a failed read, so a reused request does not keep macros of an earlier
    // block.
    request.macros.clear();
    for (uint32_t index = 0; ok && index < macros; ++index) {
        Macro macro;
        ok = reader.text(macro.first) && reader.text(macro.second);
        if (ok) request.macros.push_back(std::move(macro));
    }
    // Runs only once the inputs are decoded, as their number is the width each row must have.
    ok = ok && reader.rows(request.rows, request.inputs.size(), "inputs");
    return finish(reader, ok);
}

DecodeResult decodeRunReply(std::string_view payload, RunReply& reply, const DecodeLimits& limits) {
    PayloadReader reader(payload, limits, "the reply");
    uint32_t outputs = 0;
    // An output name takes at least its 4-byte length. Outputs share the limit for fields.
    bool ok = reader.count(outputs, 4, "outputs") && reader.within(outputs, limits.fields, DecodeLimit::fields, "outputs");
    reply.outputs.clear();
    for (uint32_t index = 0; ok && index < outputs; ++index) {
        std::string name;
        ok = reader.text(name);
        if (ok) reply.outputs.push_back(std::move(name));
    }
    // The width is the number of names just read, so each value in a row has a name at the same
    // position.
    ok = ok && reader.rows(reply.rows, reply.outputs.size(), "outputs");
    return finish(reader, ok);
}

bool decodeDescribeReply(std::string_view payload, ServiceDescription& description, std::string& reason) {
    // The overloads that take a reason decode under the default limits, and a limit exceeded looks
    // the same to their callers as a malformed payload; those who must tell them apart use the
    // DecodeResult form.
    return succeeded(decodeDescribeReply(payload, description, defaultLimits), reason);
}

bool decodeRunRequest(std::string_view payload, std::string& service, std::string& blockId, RunRequest& request,
                      std::string& reason) {
    return succeeded(decodeRunRequest(payload, service, blockId, request, defaultLimits), reason);
}

bool decodeRunReply(std::string_view payload, RunReply& reply, std::string& reason) {
    return succeeded(decodeRunReply(payload, reply, defaultLimits), reason);
}

bool decodeErrorReply(std::string_view payload, WirelineError& error, std::string& reason) {
    PayloadReader reader(payload, defaultLimits);
    // The same order as encodeErrorReply: status, message, detail. The && stops at the first
    // failure, so later members keep their old values.
    bool ok = reader.i32(error.status) && reader.text(error.reply.message) && reader.text(error.reply.detail);
    return finish(reader, ok, reason);
}

}  // namespace zxprotocol
