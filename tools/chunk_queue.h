// A bounded queue of work between threads: the reader of a run with jobs
// puts chunks of the input in, the workers take them out in order. A full
// queue makes the putter wait, so the reader never runs further ahead of
// the workers than the queue holds.
#ifndef ZXRUN_CHUNK_QUEUE_H
#define ZXRUN_CHUNK_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace zxrun {

template <class Item>
class ChunkQueue {
public:
    explicit ChunkQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

    // Waits for room; false (the item dropped) once the queue is closed.
    bool push(Item item) {
        std::unique_lock lock(mutex_);
        roomOrClosed_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        itemOrClosed_.notify_one();
        return true;
    }

    // The oldest item, waiting for one; nothing once the queue is closed
    // and empty.
    std::optional<Item> pop() {
        std::unique_lock lock(mutex_);
        itemOrClosed_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        roomOrClosed_.notify_one();
        return item;
    }

    // No more items: the putters are told so, the takers get what is left.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        roomOrClosed_.notify_all();
        itemOrClosed_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable roomOrClosed_;
    std::condition_variable itemOrClosed_;
    std::deque<Item> items_;
    bool closed_ = false;
};

}  // namespace zxrun

#endif
