// The chunks of a run with jobs whose calls start at once, before any of
// their rows are read. A call's setup (connecting, reading the server's
// version, describing the service) needs no rows and costs a few round
// trips; when each call waited for the first record of its chunk, chunk k's
// call started only once chunks 0..k-1 were read, and on a slow link the
// last call to start, the last to end, ended the run later by the reader's
// time for the input. With the input's size expected, the reader hands the
// workers the chunks it is expected to fill, still empty, and then reads
// them in order, each handed over whole as soon as it is read.
#ifndef ZXRUN_STARTED_CHUNKS_H
#define ZXRUN_STARTED_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tools/pending_chunk.h"

namespace zxrun {

// The records an input is expected to hold.
struct ExpectedRows {
    int64_t rows = 0;
    bool estimated = false;  // from the file's size, and then a little high
};

// The share of the rows, in hundredths, at the end of an estimate where no
// chunk has its call started early. An estimate from the file's size leaves
// out the quotes and the second byte of a CRLF line end: over 93-byte
// records with CRLF line ends it came out 2.1 % high, and a chunk starting
// in that end would most likely be left empty.
inline constexpr int64_t unstartedEndPercent = 5;

// The chunks of chunkRows rows (> 0) whose calls start at once: those the
// rows expected fill, but for one starting in the last unstartedEndPercent
// of an estimate, and at most most of them; 0 when nothing is expected.
int64_t chunksToStartAtOnce(std::optional<ExpectedRows> expected, int64_t chunkRows, int64_t most);

// The reader's chunks handed over before they were read, in input order.
// Each is settled once: completed with its rows, completed as past the
// input's end, or abandoned; whatever the reader leaves unsettled (a fault,
// a stop) is abandoned, at the latest when the list is destroyed, so that no
// call waits for its rows for ever.
class StartedChunks {
public:
    StartedChunks() = default;
    ~StartedChunks() { abandonUnsettled(); }
    StartedChunks(const StartedChunks&) = delete;
    StartedChunks& operator=(const StartedChunks&) = delete;

    void add(std::shared_ptr<PendingChunk> chunk) { chunks_.push_back(std::move(chunk)); }
    std::size_t size() const noexcept { return chunks_.size(); }

    // Whether a chunk is still to be read, and the first such one to read into.
    bool unread() const noexcept { return settled_ < chunks_.size(); }
    InputChunk& next() noexcept { return chunks_[settled_]->beingRead(); }
    // The chunk next() gave is read whole.
    void completeNext() noexcept { chunks_[settled_++]->complete(); }
    // The input ended before the chunks still unread: their calls get no rows
    // and are no part of the run's results.
    void leaveUnreadPastTheEnd() noexcept;
    // Stop the reading: the chunks still unread are abandoned. Tell the run of
    // its failure first, so that the calls left without rows see it stopped.
    void abandonUnsettled() noexcept;

private:
    std::vector<std::shared_ptr<PendingChunk>> chunks_;
    std::size_t settled_ = 0;
};

}  // namespace zxrun

#endif
