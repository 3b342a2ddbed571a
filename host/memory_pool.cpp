/*
 * Hands out malloc blocks through a table of operations and keeps the size and flags of each until
 * it is released. A call through the table reaches a static operation, which finds the owning
 * MemoryPool from the record and forwards to allocate or release. allocate has admit count the
 * attempt, then obtains and fills the memory, and enters the block in the books last.
 */
#include "host/memory_pool.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zxhost {

const HostPoolOperations MemoryPool::operations_ = {MemoryPool::allocateOperation, MemoryPool::releaseOperation};

// The record starts with the HostPool, so the pool's address is the record's.
void* MemoryPool::allocateOperation(HostPool* pool, int64_t size, int32_t flags) {
    return reinterpret_cast<Record*>(pool)->owner->allocate(size, flags);
}

void MemoryPool::releaseOperation(HostPool* pool, void* block, int32_t, int32_t) {
    reinterpret_cast<Record*>(pool)->owner->release(block);
}

MemoryPool::MemoryPool() : record_{HostPool{&operations_}, this} {}

MemoryPool::~MemoryPool() {
    // Blocks still in use are freed without the releasedBlockByte fill.
    for (auto& [block, info] : blocks_) std::free(block);
}

bool MemoryPool::admit(int64_t size) noexcept {
    std::lock_guard lock(mutex_);
    ++allocations_;
    // A negative size fails too and still counts as an attempt, so it can use up the fault set by
    // failAllocation.
    if (size >= 0 && (failAt_ == 0 || allocations_ != failAt_)) return true;
    ++failed_;
    return false;
}

void* MemoryPool::allocate(int64_t size, int32_t flags) {
    if (!admit(size)) return nullptr;
    // A size of 0 still gets one byte, so that the block has an address of its own as key in
    // blocks_; the books keep size 0.
    size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        std::lock_guard lock(mutex_);
        ++failed_;
        return nullptr;
    }
    std::memset(block, newBlockByte, bytes);
    std::lock_guard lock(mutex_);
    blocks_.emplace(block, Block{size, flags});
    bytesInUse_ += size;
    return block;
}

// The block leaves the books before its bytes are overwritten and freed:
// once freed, its address may be handed out again by another thread.
void MemoryPool::release(void* block) {
    int64_t size = 0;
    {
        std::lock_guard lock(mutex_);
        auto found = blocks_.find(block);
        if (found == blocks_.end()) {
            ++invalidReleases_;
            return;
        }
        size = found->second.size;
        bytesInUse_ -= size;
        blocks_.erase(found);
    }
    // The same minimum of one byte as in allocate.
    std::memset(block, releasedBlockByte, size > 0 ? static_cast<size_t>(size) : 1);
    std::free(block);
}

void MemoryPool::failAllocation(int64_t n) noexcept {
    std::lock_guard lock(mutex_);
    // Kept as an absolute attempt number: after 5 attempts, n = 2 sets 7, so the 6th succeeds, the
    // 7th fails and later ones succeed again.
    failAt_ = n > 0 ? allocations_ + n : 0;
}

int64_t MemoryPool::blocksInUse() const noexcept {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(blocks_.size());
}

int64_t MemoryPool::bytesInUse() const noexcept {
    std::lock_guard lock(mutex_);
    return bytesInUse_;
}

int64_t MemoryPool::allocations() const noexcept {
    std::lock_guard lock(mutex_);
    return allocations_;
}

int64_t MemoryPool::failedAllocations() const noexcept {
    std::lock_guard lock(mutex_);
    return failed_;
}

int64_t MemoryPool::invalidReleases() const noexcept {
    std::lock_guard lock(mutex_);
    return invalidReleases_;
}

std::string MemoryPool::leakReport() const {
    std::lock_guard lock(mutex_);
    std::ostringstream report;
    for (const auto& [block, info] : blocks_) {
        // std::hex stays set on the stream, so std::dec must follow or the next block's size would
        // be printed in hexadecimal.
        report << info.size << " bytes, flags 0x" << std::hex << info.flags << std::dec << '\n';
    }
    return report.str();
}

}  // namespace zxhost
