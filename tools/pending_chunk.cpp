/*
 * Settling a chunk, whole or abandoned, sets both flags under the mutex and wakes whoever is
 * blocked in wait().
 */
#include "tools/pending_chunk.h"

#include <utility>

#include "tools/parallel_run.h"

namespace zxrun {

PendingChunk::PendingChunk(std::unique_ptr<InputChunk> chunk, bool ready)
    : chunk_(std::move(chunk)), done_(ready), whole_(ready) {}

void PendingChunk::complete() noexcept { settle(true); }

void PendingChunk::abandon() noexcept { settle(false); }

void PendingChunk::settle(bool whole) noexcept {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        whole_ = whole;
    }
    settled_.notify_all();
}

const InputChunk* PendingChunk::wait() const noexcept {
    std::unique_lock lock(mutex_);
    // The predicate lets wait() return at once for a chunk settled earlier or created ready.
    settled_.wait(lock, [this] { return done_; });
    return whole_ ? chunk_.get() : nullptr;
}

}  // namespace zxrun
