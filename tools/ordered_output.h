// The ordered writer of a run with jobs: the chunks' outputs arrive in the
// order their procedure calls end and go into the one output file in the
// order of the input.
//
// It also bounds the run's memory: a chunk may be read only while fewer
// than `window` chunks are read and not yet written (admit waits for that),
// so the chunks held at once, their input and their output together, never
// number more than the window, however long the input.
//
// After a failure the file gets the chunks that completed before the first
// one that did not: a prefix of the results, whole rows, each row once.
#ifndef ZXRUN_ORDERED_OUTPUT_H
#define ZXRUN_ORDERED_OUTPUT_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/first_failure.h"
#include "tools/output_file.h"

namespace zxrun {

// What one procedure call over one chunk gave.
struct ChunkOutput {
    int64_t index = 0;        // the chunk's place in the input, from 0
    bool complete = false;    // every row of the chunk was read and the call returned 0
    std::string header;       // the header line of the output
    std::string lines;        // the output rows, one CSV line each
    int64_t rows = 0;         // the lines in lines
    int64_t inputRows = 0;    // the chunk's input rows
    int64_t lastLine = 0;     // the line of the input where the chunk's last record starts (0: none)
};

// Up to where the output file holds the results.
struct CompletePrefix {
    int64_t inputRows = 0;   // the input rows whose results are all in the file
    int64_t lastLine = 0;    // the line where the last of them starts; 0 when there is none
    int64_t outputRows = 0;  // the rows in the file
};

class OrderedOutput {
public:
    OrderedOutput(OutputFile& file, FirstFailure& failure, int64_t window);

    // Reader: waits until chunk index may be read; false once the run is
    // stopped.
    bool admit(int64_t index);
    // Reader: the input has no chunk from index count on.
    void endOfChunks(int64_t count);
    // Worker: a chunk's output (complete or not), once per chunk admitted
    // and read.
    void deliver(ChunkOutput output);
    // Wakes a reader waiting in admit, once the run is stopped.
    void wake();

    // Writer (one thread): writes the chunks in order until every chunk is
    // written or the next one did not complete; then the file holds a prefix.
    void writeInOrder();

    CompletePrefix prefix() const;

private:
    bool writable(const ChunkOutput& output) const;
    void write(const ChunkOutput& output);

    OutputFile& file_;
    FirstFailure& failure_;
    const int64_t window_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int64_t, ChunkOutput> arrived_;
    int64_t nextToWrite_ = 0;
    std::optional<int64_t> chunkCount_;
    bool headerWritten_ = false;
    // Every chunk handed to the file: a few numbers per chunk.
    struct WrittenChunk {
        int64_t outputRowsAfter;  // the rows handed to the file with it and before it
        int64_t inputRows;
        int64_t lastLine;
    };
    std::vector<WrittenChunk> written_;
};

}  // namespace zxrun

#endif
