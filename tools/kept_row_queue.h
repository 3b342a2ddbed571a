// The kept cells (tools/kept_cells.h) of the rows a run with one procedure
// call has sent and the service has not yet answered, oldest first: a row's
// fragment is pushed when the procedure takes the row, and taken by the
// output row that answers it. The procedure answers a block's rows before it
// takes the next block's, so the queue holds at most one block's rows; the
// room of the rows taken is used again, so the queue allocates nothing
// once it has grown to a block.
//
// One thread only: the procedure's, which both takes input rows and writes
// output rows.
#ifndef ZXRUN_KEPT_ROW_QUEUE_H
#define ZXRUN_KEPT_ROW_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zxrun {

class KeptRowQueue {
public:
    // Room for the fragment of a row taken from the input line line,
    // cleared; the caller appends the fragment to it.
    std::string& push(int64_t line) {
        if (size_ == slots_.size()) grow();
        Slot& slot = slots_[(first_ + size_) % slots_.size()];
        ++size_;
        slot.line = line;
        slot.fragment.clear();
        return slot.fragment;
    }
    // The oldest row's fragment, valid until the next push; the queue must
    // not be empty.
    std::string_view front() const noexcept { return slots_[first_].fragment; }
    void pop() noexcept {
        first_ = (first_ + 1) % slots_.size();
        --size_;
    }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The input line of the row at (from 0, the oldest) in the queue.
    int64_t lineAt(size_t at) const noexcept { return slots_[(first_ + at) % slots_.size()].line; }

private:
    struct Slot {
        int64_t line = 0;
        std::string fragment;
    };

    // Twice the room, the rows kept in order from the first slot.
    void grow() {
        std::vector<Slot> grown(slots_.empty() ? 64 : slots_.size() * 2);
        for (size_t at = 0; at < size_; ++at) grown[at] = std::move(slots_[(first_ + at) % slots_.size()]);
        slots_ = std::move(grown);
        first_ = 0;
    }

    std::vector<Slot> slots_;
    size_t first_ = 0;
    size_t size_ = 0;
};

}  // namespace zxrun

#endif
