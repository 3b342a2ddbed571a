/*
 * Fits the CSV reader's batches and the row converter to the chunk interface of a run with jobs.
 * The casts back from InputChunk are unchecked, so extendRecordChunk() and fill() must be given
 * chunks made by readRecordChunk().
 */
#include "tools/record_chunks.h"

#include <exception>

#include "tools/input_error.h"

namespace zxrun {

std::unique_ptr<InputChunk> readRecordChunk(InputReader& reader, int64_t rows) {
    auto chunk = std::make_unique<RecordChunk>();
    if (!reader.next(chunk->batch, static_cast<size_t>(rows > 0 ? rows : 1))) return nullptr;
    return chunk;
}

void extendRecordChunk(InputReader& reader, InputChunk& chunk, int64_t rows) {
    if (rows > 0) reader.more(static_cast<RecordChunk&>(chunk).batch, static_cast<size_t>(rows));
}

std::optional<std::string> RecordRowFiller::fill(const InputChunk& chunk, int64_t row, uint8_t* hostRow) noexcept {
    try {
        converter_.fill(static_cast<const RecordChunk&>(chunk).batch, static_cast<size_t>(row), hostRow);
        return std::nullopt;
    } catch (const std::exception& error) {
        // Copying the message can itself run out of memory, and an exception leaving this noexcept
        // method would end the program.
        try {
            return std::string(error.what());
        } catch (...) {
            return std::string("out of memory");  // short enough to need no allocation
        }
    }
}

}  // namespace zxrun
