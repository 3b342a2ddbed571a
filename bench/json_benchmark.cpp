// The JSON bodies of the HTTP form, decoded and encoded: a run request and
// a reply of the echo service's six kinds (two texts, a real, an integer, a
// boolean, a datetime), 1,000 and 10,000 rows. The request comes in two
// forms: typed values padded with blanks, as older connectors send them, and
// lean, as the connectors send them now. Prints MB/s of body and rows/s.
//
// Built with simdjson (ZXSRV_HAVE_SIMDJSON), it also decodes the same
// bodies with simdjson's on-demand reader into the same messages, checking
// the same limits, to compare the two readers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/json_codec.h"

#ifdef ZXSRV_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

constexpr std::size_t columns = 6;

// The texts of one row of the echo service's inputs.
std::vector<std::string> rowTexts(std::size_t row, bool padded) {
    std::string real = std::to_string(row) + ".25";
    std::string integer = std::to_string(row * 7919 % 1000003);
    std::string boolean = row % 2 == 0 ? "true" : "false";
    char datetime[32];
    std::snprintf(datetime, sizeof datetime, "2024-%02zu-%02zuT%02zu:%02zu:%02zu", row % 12 + 1, row % 28 + 1,
                  row % 24, row % 60, (row / 60) % 60);
    if (padded) {
        // A formatter's width: the number right-aligned in it, the rest blank.
        real = std::string(20 - real.size(), ' ') + real;
        integer = std::string(20 - integer.size(), ' ') + integer;
        boolean += std::string(8 - boolean.size(), ' ');
    }
    return {"customer " + std::to_string(row) + " of the north region", "Smith \"Jr\" \\ line\tend",
            real, integer, boolean, datetime};
}

zxprotocol::RunRequest echoRequest(std::size_t rows, bool padded) {
    zxprotocol::RunRequest request;
    request.inputs = {{"S1", zxprotocol::typeString, 64}, {"S2", zxprotocol::typeString, 64},
                      {"N1", zxprotocol::typeReal, 8},    {"N2", zxprotocol::typeInteger, 8},
                      {"B1", zxprotocol::typeBoolean, 8}, {"D1", zxprotocol::typeDateTime, 8}};
    request.rows.reset(columns);
    for (std::size_t row = 0; row < rows; ++row) {
        std::vector<std::string> texts = rowTexts(row, padded);
        request.rows.addRow();
        for (std::size_t column = 0; column < columns; ++column) {
            // Every seventh value of the second text is no value.
            if (column == 1 && row % 7 == 3) continue;
            request.rows.set(column, texts[column]);
        }
    }
    request.macros = {{"CASE", "upper"}};
    return request;
}

// The echo service's reply to the lean request: the same values.
zxprotocol::RunReply echoReply(std::size_t rows) {
    zxprotocol::RunRequest request = echoRequest(rows, false);
    zxprotocol::RunReply reply;
    for (const zxprotocol::Field& field : request.inputs) reply.outputs.push_back(field.name);
    reply.rows = std::move(request.rows);
    return reply;
}

void countBodies(benchmark::State& state, std::size_t bodyBytes, std::size_t rows) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes));
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows), benchmark::Counter::kIsRate);
    state.counters["body_kB"] = static_cast<double>(bodyBytes) / 1000.0;
}

template <class Message>
void decodeOrFail(benchmark::State& state, const std::string& body) {
    Message message;
    for (auto _ : state) {
        zxprotocol::DecodeResult result = zxprotocol::decodeJson(body, message, zxprotocol::DecodeLimits{});
        if (!result) {
            state.SkipWithError(result.reason.c_str());
            return;
        }
        benchmark::DoNotOptimize(message);
    }
}

void BM_DecodeRequest(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    std::string body = zxprotocol::encodeJson(echoRequest(rows, state.range(1) != 0));
    decodeOrFail<zxprotocol::RunRequest>(state, body);
    countBodies(state, body.size(), rows);
}

void BM_EncodeRequest(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    zxprotocol::RunRequest request = echoRequest(rows, state.range(1) != 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = zxprotocol::encodeJson(request);
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    countBodies(state, bytes, rows);
}

void BM_DecodeReply(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    std::string body = zxprotocol::encodeJson(echoReply(rows));
    decodeOrFail<zxprotocol::RunReply>(state, body);
    countBodies(state, body.size(), rows);
}

void BM_EncodeReply(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    zxprotocol::RunReply reply = echoReply(rows);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = zxprotocol::encodeJson(reply);
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    countBodies(state, bytes, rows);
}

// Rows, and whether the request's typed values are padded.
BENCHMARK(BM_DecodeRequest)->ArgsProduct({{1000, 10000}, {1, 0}})->ArgNames({"rows", "padded"});
BENCHMARK(BM_EncodeRequest)->ArgsProduct({{1000, 10000}, {1, 0}})->ArgNames({"rows", "padded"});
BENCHMARK(BM_DecodeReply)->Arg(1000)->Arg(10000)->ArgName("rows");
BENCHMARK(BM_EncodeReply)->Arg(1000)->Arg(10000)->ArgName("rows");

#ifdef ZXSRV_HAVE_SIMDJSON

// The run request and the reply read with simdjson's DOM reader into the
// same messages, with the limits checked as the codec checks them: nesting
// (the parser's depth), rows, values, fields, text bytes, and every value a
// text or null. The DOM reader picks its SIMD kernels when it runs (its
// on-demand reader would be built for the compiler's target only, which
// here is plain x86-64: its scalar fallback).
class SimdjsonReader {
public:
    explicit SimdjsonReader(const zxprotocol::DecodeLimits& limits) : limits_(limits) {
        if (parser_.allocate(1u << 20, limits.nestingDepth) != simdjson::SUCCESS) std::abort();
    }

    bool read(const simdjson::padded_string& body, zxprotocol::RunRequest& request) {
        request.inputs.clear();
        request.macros.clear();
        simdjson::dom::object object;
        if (parser_.parse(body).get_object().get(object) != simdjson::SUCCESS) return false;
        simdjson::dom::element inputs, rows, macros;
        if (object["inputs"].get(inputs) != simdjson::SUCCESS || !readFields(inputs, request.inputs)) return false;
        if (object["rows"].get(rows) != simdjson::SUCCESS || !readRows(rows, request.rows, request.inputs.size())) {
            return false;
        }
        return object["macros"].get(macros) != simdjson::SUCCESS || readMacros(macros, request.macros);
    }

    bool read(const simdjson::padded_string& body, zxprotocol::RunReply& reply) {
        reply.outputs.clear();
        simdjson::dom::object object;
        if (parser_.parse(body).get_object().get(object) != simdjson::SUCCESS) return false;
        simdjson::dom::array names;
        if (object["outputs"].get_array().get(names) != simdjson::SUCCESS) return false;
        for (simdjson::dom::element name : names) {
            std::string_view text;
            if (name.get_string().get(text) != simdjson::SUCCESS || !withinText(text)) return false;
            if (reply.outputs.size() >= limits_.fields) return false;
            reply.outputs.emplace_back(text);
        }
        simdjson::dom::element rows;
        return object["rows"].get(rows) == simdjson::SUCCESS && readRows(rows, reply.rows, reply.outputs.size());
    }

private:
    bool withinText(std::string_view text) const { return text.size() <= limits_.textBytes; }

    bool readFields(simdjson::dom::element value, std::vector<zxprotocol::Field>& fields) {
        simdjson::dom::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return false;
        for (simdjson::dom::element entry : array) {
            if (fields.size() >= limits_.fields) return false;
            simdjson::dom::object object;
            std::string_view name;
            int64_t type = 0, length = 0;
            if (entry.get_object().get(object) != simdjson::SUCCESS ||
                object["name"].get_string().get(name) != simdjson::SUCCESS || !withinText(name) ||
                object["type"].get_int64().get(type) != simdjson::SUCCESS ||
                object["length"].get_int64().get(length) != simdjson::SUCCESS) {
                return false;
            }
            if (type < INT32_MIN || type > INT32_MAX || length < INT32_MIN || length > INT32_MAX) return false;
            fields.push_back({std::string(name), static_cast<int32_t>(type), static_cast<int32_t>(length)});
        }
        return true;
    }

    bool readRows(simdjson::dom::element value, zxprotocol::ValueTable& table, std::size_t width) {
        simdjson::dom::array rows;
        if (value.get_array().get(rows) != simdjson::SUCCESS) return false;
        table.reset(width);
        std::size_t count = 0;
        for (simdjson::dom::element entry : rows) {
            if (count >= limits_.rows || (width > 0 && count + 1 > limits_.values / width)) return false;
            simdjson::dom::array row;
            if (entry.get_array().get(row) != simdjson::SUCCESS) return false;
            table.addRow();
            std::size_t column = 0;
            for (simdjson::dom::element item : row) {
                if (column >= width) return false;
                if (!item.is_null()) {
                    std::string_view text;
                    if (item.get_string().get(text) != simdjson::SUCCESS || !withinText(text)) return false;
                    table.set(column, text);
                }
                ++column;
            }
            if (column != width) return false;
            ++count;
        }
        return true;
    }

    bool readMacros(simdjson::dom::element value, std::vector<zxprotocol::Macro>& macros) {
        simdjson::dom::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return false;
        for (simdjson::dom::element entry : array) {
            if (macros.size() >= limits_.macros) return false;
            simdjson::dom::object object;
            std::string_view name, text;
            if (entry.get_object().get(object) != simdjson::SUCCESS ||
                object["name"].get_string().get(name) != simdjson::SUCCESS ||
                object["value"].get_string().get(text) != simdjson::SUCCESS || !withinText(name) ||
                !withinText(text)) {
                return false;
            }
            macros.emplace_back(std::string(name), std::string(text));
        }
        return true;
    }

    zxprotocol::DecodeLimits limits_;
    simdjson::dom::parser parser_;
};

template <class Message>
void simdjsonDecodeOrFail(benchmark::State& state, const std::string& body, std::size_t rows) {
    SimdjsonReader reader{zxprotocol::DecodeLimits{}};
    Message message;
    // The reader needs room after the body; a server could read the body
    // into such a buffer, so the copy is made once, outside the loop.
    simdjson::padded_string padded(body);
    for (auto _ : state) {
        if (!reader.read(padded, message) || message.rows.rows() != rows) {
            state.SkipWithError("simdjson did not read the body");
            return;
        }
        benchmark::DoNotOptimize(message);
    }
    countBodies(state, body.size(), rows);
}

void BM_DecodeRequestSimdjson(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    simdjsonDecodeOrFail<zxprotocol::RunRequest>(state, zxprotocol::encodeJson(echoRequest(rows, state.range(1) != 0)),
                                                 rows);
}

void BM_DecodeReplySimdjson(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    simdjsonDecodeOrFail<zxprotocol::RunReply>(state, zxprotocol::encodeJson(echoReply(rows)), rows);
}

BENCHMARK(BM_DecodeRequestSimdjson)->ArgsProduct({{1000, 10000}, {1, 0}})->ArgNames({"rows", "padded"});
BENCHMARK(BM_DecodeReplySimdjson)->Arg(1000)->Arg(10000)->ArgName("rows");

#endif

}  // namespace

BENCHMARK_MAIN();
