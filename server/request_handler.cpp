/*
 * Answers describe and run requests from the service catalog, giving either a result or a refusal
 * that holds a status, a title and a detail. A run passes through a fixed series of checks, and
 * the first one that fails decides the refusal. The mutex covers only the recorded block ids, the
 * injected failures and the request count; services run outside it, so one slow run does not hold
 * up the others. The free functions at the end word refusals for undecodable requests and for bare
 * status codes.
 */
#include "server/request_handler.h"

#include <exception>

namespace zxserver {

namespace {

constexpr std::size_t keptBlockIds = 1 << 20;  // a long-running server keeps the latest

// The body, header and hello limits are not carried over, as they do not concern the decoded
// content.
zxprotocol::DecodeLimits decodeLimitsOf(const ServerLimits& limits) {
    zxprotocol::DecodeLimits decode;
    decode.nestingDepth = limits.nestingDepth;
    decode.rows = limits.rowsPerBlock;
    decode.values = limits.valuesPerBlock;
    decode.fields = limits.fieldsPerBlock;
    decode.textBytes = limits.textLength;
    return decode;
}

}  // namespace

// The catalog is kept by reference and must outlive the handler, while the limits are copied.
RequestHandler::RequestHandler(const ServiceCatalog& catalog, const ServerLimits& limits,
                               const zxprotocol::ServerVersion& version)
    : catalog_(catalog), limits_(limits), decodeLimits_(decodeLimitsOf(limits)), version_(version) {}

bool RequestHandler::describe(std::string_view service, zxprotocol::ServiceDescription& description,
                              Refusal& refusal) const {
    const Service* found = catalog_.find(service);
    if (found == nullptr) {
        refusal = unknownService(service);
        return false;
    }
    description = found->description();
    return true;
}

bool RequestHandler::run(std::string_view service, std::string_view blockId, const zxprotocol::RunRequest& request,
                         zxprotocol::RunReply& reply, Refusal& refusal) {
    {
        // This scope releases the mutex before injectedFailure() locks it again; holding it across
        // that call would deadlock, as std::mutex is not recursive.
        std::lock_guard lock(mutex_);
        // Drops the oldest half at once: at 1,048,576 ids the first 524,288 go, and the next
        // 524,288 runs append without shifting the vector.
        if (blockIds_.size() == keptBlockIds) blockIds_.erase(blockIds_.begin(), blockIds_.begin() + keptBlockIds / 2);
        blockIds_.emplace_back(blockId);
    }
    // Comes before the lookup, so a run for an unknown service also uses up one injected failure.
    if (injectedFailure(refusal)) return false;
    const Service* found = catalog_.find(service);
    if (found == nullptr) {
        refusal = unknownService(service);
        return false;
    }
    // Checked after the lookup, so an oversized block for an unknown service gets 404, not 413.
    if (!withinLimits(request, refusal)) return false;
    try {
        // An exception derived from std::exception becomes a 500 refusal for this run instead of
        // unwinding into the caller.
        return found->run(request, reply, refusal);
    } catch (const std::exception& error) {
        refusal = makeRefusal(500, "Service failed", found->description().name + " failed: " + error.what());
        return false;
    }
}

// "no service is called emial_check; did you mean email_check?", or with
// several close names "... did you mean date_parse or name_standardize?".
Refusal RequestHandler::unknownService(std::string_view service) const {
    std::string detail = "no service is called " + std::string(service);
    std::vector<std::string> close = catalog_.closeNames(service);
    // The first name is tested before the last, so a single name gets "; did you mean " and not "
    // or ". Three names a, b and c give "; did you mean a, b or c?".
    for (std::size_t index = 0; index < close.size(); ++index) {
        detail += index == 0 ? "; did you mean " : index + 1 == close.size() ? " or " : ", ";
        detail += close[index];
    }
    if (!close.empty()) detail += "?";
    return makeRefusal(404, "Unknown service", std::move(detail));
}

// Only words the refusal: nothing in this class measures a body, so the caller has to compare it
// with the limit.
Refusal RequestHandler::bodyTooLarge() const {
    return makeRefusal(413, "Request too large",
                       "the request body is beyond the limit of " + std::to_string(limits_.bodyBytes) + " bytes");
}

// Testing and decrementing under one lock makes a count of 3 fail exactly three runs, even when
// they arrive together.
bool RequestHandler::injectedFailure(Refusal& refusal) {
    std::lock_guard lock(mutex_);
    if (failuresLeft_ <= 0) return false;
    --failuresLeft_;
    refusal = makeRefusal(failureStatus_, statusMessage(failureStatus_), "a failure injected for a test");
    refusal.retryAfterSeconds = failureRetryAfter_;
    return true;
}

// The row count is checked first, which bounds the walk over the values below. Limits are
// inclusive: with the default of 100000, that many rows pass and 100001 are refused.
bool RequestHandler::withinLimits(const zxprotocol::RunRequest& request, Refusal& refusal) const {
    const zxprotocol::ValueTable& rows = request.rows;
    if (rows.rows() > limits_.rowsPerBlock) {
        refusal = makeRefusal(413, "Block too large",
                              "the block holds " + std::to_string(rows.rows()) + " rows, beyond the limit of " +
                                  std::to_string(limits_.rowsPerBlock) + " rows per block");
        return false;
    }
    for (std::size_t row = 0; row < rows.rows(); ++row) {
        for (std::size_t column = 0; column < rows.columns(); ++column) {
            std::size_t length = rows.view(row, column).size();
            if (length <= limits_.textLength) continue;
            // A column without a matching input is named by its zero-based index, while rows are
            // reported from 1: the third column of the first row, with two inputs, reads "the
            // value of 2 in row 1".
            std::string name = column < request.inputs.size() ? request.inputs[column].name : std::to_string(column);
            refusal = makeRefusal(413, "Value too long",
                                  "the value of " + name + " in row " + std::to_string(row + 1) + " has " +
                                      std::to_string(length) + " bytes, beyond the limit of " +
                                      std::to_string(limits_.textLength) + " bytes per text");
            return false;
        }
    }
    return true;
}

// Replaces whatever was left of an earlier call rather than adding to it, so a count of 0 cancels
// the pending failures.
void RequestHandler::failNextRuns(int count, int status, std::optional<int> retryAfterSeconds) {
    std::lock_guard lock(mutex_);
    failuresLeft_ = count;
    failureStatus_ = status;
    failureRetryAfter_ = retryAfterSeconds;
}

std::vector<std::string> RequestHandler::blockIds() const {
    std::lock_guard lock(mutex_);
    return blockIds_;
}

// run() does not call this; the count moves only when a caller reports a request.
void RequestHandler::countRequest() {
    std::lock_guard lock(mutex_);
    ++requests_;
}

int64_t RequestHandler::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Pass only a failed decode: every outcome other than beyondLimit, success included, is worded as
// malformed with 400.
Refusal decodeRefusal(const zxprotocol::DecodeResult& result, const std::string& what) {
    using zxprotocol::DecodeLimit;
    if (result.outcome != zxprotocol::DecodeOutcome::beyondLimit) {
        return makeRefusal(400, "Bad request", what + " is malformed: " + result.reason);
    }
    switch (result.limit) {
        case DecodeLimit::textBytes: return makeRefusal(413, "Value too long", result.reason);
        case DecodeLimit::rows:
        case DecodeLimit::values:
        case DecodeLimit::fields:
        case DecodeLimit::macros: return makeRefusal(413, "Block too large", result.reason);
        default: return makeRefusal(413, "Request too large", result.reason);
    }
}

// Unlisted codes still get a text, such as "Error 418", so failNextRuns() can be given a status
// that has no entry here.
std::string statusMessage(int status) {
    switch (status) {
        case 400: return "Bad request";
        case 401: return "Unauthorized";
        case 404: return "Not found";
        case 408: return "Request timeout";
        case 413: return "Request too large";
        case 415: return "Unsupported encoding";
        case 422: return "Inputs do not match";
        case 429: return "Too many requests";
        case 500: return "Service failed";
        case 502: return "Bad gateway";
        case 503: return "Service unavailable";
        case 504: return "Gateway timeout";
        default: return "Error " + std::to_string(status);
    }
}

}  // namespace zxserver
