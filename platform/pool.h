// Blocks from the host pool, and a small move-only guard that hands a
// block back unless it is released to a new owner. Every block of the
// module comes from here, so the host's accounting sees everything.
//
// The pool promises a block or null, nothing about its bytes: what must
// read as zeros is asked for cleared (poolAllocateCleared, and every array
// of records from poolAllocateArray).
#ifndef ZXSRV_PLATFORM_POOL_H
#define ZXSRV_PLATFORM_POOL_H

#include <cstdint>
#include <cstring>

#include "platform/host.h"

namespace zxsrv {

// A block of size bytes from the active pool, or null. Its bytes are
// whatever the pool left there.
inline void* poolAllocate(int64_t size, int32_t flags = poolFlagsDefault) noexcept {
    HostPool* pool = host::activeContext().pool;
    if (pool == nullptr || size < 0) return nullptr;
    return host::vmalloc_handler(pool, size, flags);
}

// Gives a block back to the active pool; null does nothing.
inline void poolFree(void* block) noexcept {
    if (block == nullptr) return;
    host::vmfree_handler(host::activeContext().pool, block, 0, 4);
}

// A block of size bytes, every one of them zero, or null.
inline void* poolAllocateCleared(int64_t size, int32_t flags = poolFlagsDefault) noexcept {
    void* block = poolAllocate(size, flags);
    if (block != nullptr && size > 0) std::memset(block, 0, static_cast<size_t>(size));
    return block;
}

// An array of count records of a plain record type, cleared: every pointer
// in it null, every number 0. Null when count is negative or the pool has
// no block.
template <class T>
inline T* poolAllocateArray(int64_t count, int32_t flags = poolFlagsDefault) noexcept {
    if (count < 0) return nullptr;
    return static_cast<T*>(poolAllocateCleared(count * static_cast<int64_t>(sizeof(T)), flags));
}

template <class T>
inline void freePoolBlock(T* block) noexcept {
    poolFree(block);
}

// Owns a block (or a structure of blocks that Free gives back whole) until
// it is released to a new owner; gives it back otherwise, on every path.
template <class T, void (*Free)(T*) noexcept = freePoolBlock<T>>
class PoolOwner {
public:
    PoolOwner() noexcept = default;
    explicit PoolOwner(T* block) noexcept : block_(block) {}
    PoolOwner(PoolOwner&& other) noexcept : block_(other.release()) {}
    PoolOwner& operator=(PoolOwner&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    PoolOwner(const PoolOwner&) = delete;
    PoolOwner& operator=(const PoolOwner&) = delete;
    ~PoolOwner() { free(block_); }

    T* get() const noexcept { return block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }
    T& operator[](int64_t index) const noexcept { return block_[index]; }
    T* release() noexcept {
        T* block = block_;
        block_ = nullptr;
        return block;
    }
    void reset(T* block = nullptr) noexcept {
        free(block_);
        block_ = block;
    }

private:
    static void free(T* block) noexcept {
        if (block != nullptr) Free(block);
    }

    T* block_ = nullptr;
};

// One plain block.
template <class T>
using PoolBlock = PoolOwner<T>;

}  // namespace zxsrv

#endif
