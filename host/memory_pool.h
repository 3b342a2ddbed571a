// The stand-in host's memory pool: blocks counted while in use, with fault
// injection (fail the N-th allocation) and a leak report. Like a debugging
// allocator it promises a block, not its contents: every new block is
// filled with newBlockByte and every released one with releasedBlockByte
// before it goes back, so code that reads what it never wrote shows.
//
// Safe for calls on several threads at once: the bookkeeping (the blocks in
// use, the counters, the fault to inject) is kept under one mutex, held only
// for the bookkeeping itself; the memory is obtained, filled and freed
// outside it. The n-th allocation of failAllocation counts every thread's.
#ifndef ZXHOST_MEMORY_POOL_H
#define ZXHOST_MEMORY_POOL_H

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/host.h"

namespace zxhost {

class MemoryPool {
public:
    MemoryPool();
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // The record the GCB points to; its operations reach this pool.
    HostPool* record() noexcept { return &record_.pool; }

    // The bytes of every new block, and of every block just before its release.
    static constexpr unsigned char newBlockByte = 0xA5;
    static constexpr unsigned char releasedBlockByte = 0xDD;

    // A block of size bytes, each newBlockByte (whatever the flags), or null
    // when size is negative or the allocation is made to fail.
    void* allocate(int64_t size, int32_t flags);
    // Gives a block back, filled with releasedBlockByte first; a block the
    // pool did not hand out (or handed out and got back already) is counted
    // as an invalid release, not touched.
    void release(void* block);

    // The n-th allocation from now (1 for the next one) fails; 0 clears it.
    void failAllocation(int64_t n) noexcept;

    int64_t blocksInUse() const noexcept;
    int64_t bytesInUse() const noexcept;
    int64_t allocations() const noexcept;  // attempts, failed ones too
    int64_t failedAllocations() const noexcept;
    int64_t invalidReleases() const noexcept;
    // One line per block still in use ("size bytes, flags 0x...").
    std::string leakReport() const;

private:
    struct Record {
        HostPool pool;
        MemoryPool* owner;
    };
    struct Block {
        int64_t size;
        int32_t flags;
    };

    static void* allocateOperation(HostPool* pool, int64_t size, int32_t flags);
    static void releaseOperation(HostPool* pool, void* block, int32_t zero, int32_t four);
    static const HostPoolOperations operations_;

    // Counts an attempt; false when it is the one told to fail.
    bool admit(int64_t size) noexcept;

    Record record_;
    mutable std::mutex mutex_;  // guards everything below
    std::unordered_map<void*, Block> blocks_;
    int64_t bytesInUse_ = 0;
    int64_t allocations_ = 0;
    int64_t failAt_ = 0;
    int64_t failed_ = 0;
    int64_t invalidReleases_ = 0;
};

}  // namespace zxhost

#endif
