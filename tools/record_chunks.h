// The chunks of a run with jobs over zxrun's CSV input: the reader's record
// batches (tools/input_reader.h) as the chunks of tools/parallel_run.h, and
// each worker's RowConverter (tools/row_converter.h) as its row filler.
#ifndef ZXRUN_RECORD_CHUNKS_H
#define ZXRUN_RECORD_CHUNKS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/input_reader.h"
#include "tools/parallel_run.h"
#include "tools/record_batch.h"
#include "tools/row_converter.h"

namespace zxrun {

class RecordChunk final : public InputChunk {
public:
    RecordBatch batch;

    int64_t rows() const override { return static_cast<int64_t>(batch.records()); }
    int64_t lineOf(int64_t row) const override { return batch.line(static_cast<size_t>(row)); }
};

// The next chunk of at most rows records from the reader, or null at the end.
std::unique_ptr<InputChunk> readRecordChunk(InputReader& reader, int64_t rows);
// Up to rows more records from the reader into the chunk it gave last.
void extendRecordChunk(InputReader& reader, InputChunk& chunk, int64_t rows);

class RecordRowFiller final : public ChunkRowFiller {
public:
    RecordRowFiller(const InputLayout& layout, const TextCodec& codec) : converter_(layout, codec) {}

    // The converter's InputError becomes its text.
    std::optional<std::string> fill(const InputChunk& chunk, int64_t row, uint8_t* hostRow) noexcept override;

private:
    RowConverter converter_;
};

}  // namespace zxrun

#endif
