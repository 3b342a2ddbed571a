// A chunk of a run with jobs, handed from the reader to a worker before the
// reader has read all of it. The worker's procedure call starts at once:
// connecting to the server, reading its version and describing the service
// need no rows, and on a slow link they take a few round trips that the rest
// of the chunk's reading then hides. The call waits for the chunk when the
// procedure first asks for the input's row count or for a row.
#ifndef ZXRUN_PENDING_CHUNK_H
#define ZXRUN_PENDING_CHUNK_H

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zxrun {

class InputChunk;

class PendingChunk {
public:
    // A chunk still being read (ready: already read whole).
    PendingChunk(std::unique_ptr<InputChunk> chunk, bool ready);

    // Reader, until it calls complete or abandon: the chunk to read into.
    InputChunk& beingRead() noexcept { return *chunk_; }
    // Reader: the chunk is whole; a worker may read it.
    void complete() noexcept;
    // Reader: the chunk could not be read whole; its call gets no rows.
    void abandon() noexcept;

    // Worker: waits until the reader is done with the chunk; null when it
    // abandoned it.
    const InputChunk* wait() const noexcept;

private:
    void settle(bool whole) noexcept;

    std::unique_ptr<InputChunk> chunk_;
    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    bool done_ = false;
    bool whole_ = false;
};

}  // namespace zxrun

#endif
