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
    for (auto& [block, info] : blocks_) std::free(block);
}

void* MemoryPool::allocate(int64_t size, int32_t flags) {
    ++allocations_;
    if (size < 0 || (failAt_ != 0 && allocations_ == failAt_)) {
        ++failed_;
        return nullptr;
    }
    size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        ++failed_;
        return nullptr;
    }
    std::memset(block, newBlockByte, bytes);
    blocks_.emplace(block, Block{size, flags});
    bytesInUse_ += size;
    return block;
}

void MemoryPool::release(void* block) {
    auto found = blocks_.find(block);
    if (found == blocks_.end()) {
        ++invalidReleases_;
        return;
    }
    int64_t size = found->second.size;
    bytesInUse_ -= size;
    blocks_.erase(found);
    std::memset(block, releasedBlockByte, size > 0 ? static_cast<size_t>(size) : 1);
    std::free(block);
}

std::string MemoryPool::leakReport() const {
    std::ostringstream report;
    for (const auto& [block, info] : blocks_) {
        report << info.size << " bytes, flags 0x" << std::hex << info.flags << std::dec << '\n';
    }
    return report.str();
}

}  // namespace zxhost
