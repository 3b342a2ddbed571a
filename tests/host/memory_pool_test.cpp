// The stand-in host's memory pool, used directly and through the pool
// record that the GCB hands to the module, and the contexts (task record and
// pool) the host offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/host.h"
#include "host/memory_pool.h"

namespace {

using zxhost::Host;
using zxhost::MemoryPool;

// Allocation and release as the module makes them: through a pool record's operations.
void* allocateThrough(HostPool* pool, int64_t size, int32_t flags = poolFlagsDefault) {
    return pool->operations->allocate(pool, size, flags);
}

void releaseThrough(HostPool* pool, void* block) { pool->operations->release(pool, block, 0, 4); }

bool allBytes(const void* block, int64_t size, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + size, [value](unsigned char byte) { return byte == value; });
}

// The pool promises a block, not zeros: every block, a reused one too, comes
// filled with the poison byte, so that a reader of unwritten bytes shows.
TEST(MemoryPool, BlocksComePoisonedForEveryFlagsValue) {
    MemoryPool pool;
    for (int32_t flags : {int32_t{poolFlagsDefault}, int32_t{poolFlagsTemporary}, int32_t{0}}) {
        // Clear a block first, so that a reused block that is not filled anew shows.
        void* cleared = pool.allocate(4096, flags);
        ASSERT_NE(cleared, nullptr);
        EXPECT_TRUE(allBytes(cleared, 4096, MemoryPool::newBlockByte)) << "flags " << flags;
        std::fill_n(static_cast<unsigned char*>(cleared), 4096, 0);
        pool.release(cleared);

        void* block = pool.allocate(4096, flags);
        ASSERT_NE(block, nullptr) << "flags " << flags;
        EXPECT_TRUE(allBytes(block, 4096, MemoryPool::newBlockByte)) << "flags " << flags;
        pool.release(block);
    }
    EXPECT_EQ(pool.blocksInUse(), 0);
}

TEST(MemoryPool, CountsBlocksAndBytesInUse) {
    MemoryPool pool;
    void* first = pool.allocate(100, poolFlagsDefault);
    void* second = pool.allocate(28, poolFlagsTemporary);
    void* empty = pool.allocate(0, poolFlagsDefault);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(empty, nullptr) << "a zero-byte request still gets a block";
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.blocksInUse(), 3);
    EXPECT_EQ(pool.bytesInUse(), 128);
    EXPECT_EQ(pool.allocations(), 3);

    pool.release(first);
    EXPECT_EQ(pool.blocksInUse(), 2);
    EXPECT_EQ(pool.bytesInUse(), 28);
    pool.release(second);
    pool.release(empty);
    EXPECT_EQ(pool.blocksInUse(), 0);
    EXPECT_EQ(pool.bytesInUse(), 0);
    EXPECT_EQ(pool.allocations(), 3) << "releases are not allocations";
    EXPECT_EQ(pool.invalidReleases(), 0);
}

TEST(MemoryPool, FailsOnlyTheRequestedAllocation) {
    struct Case {
        int64_t n;
        int failing;  // index (from 0) of the one failing allocation of six
    };
    for (Case test : {Case{1, 0}, Case{3, 2}, Case{6, 5}}) {
        MemoryPool pool;
        pool.allocate(8, poolFlagsDefault);  // allocations made before the request do not count
        pool.failAllocation(test.n);
        std::vector<void*> blocks;
        for (int index = 0; index < 6; ++index) blocks.push_back(pool.allocate(16, poolFlagsDefault));
        for (int index = 0; index < 6; ++index) {
            EXPECT_EQ(blocks[index] == nullptr, index == test.failing) << "n " << test.n << ", allocation " << index;
        }
        EXPECT_EQ(pool.failedAllocations(), 1);
        EXPECT_EQ(pool.allocations(), 7) << "a failed attempt is counted too";
        EXPECT_EQ(pool.blocksInUse(), 6);
        EXPECT_EQ(pool.bytesInUse(), 8 + 5 * 16);
        for (void* block : blocks) {
            if (block != nullptr) pool.release(block);
        }
    }
}

TEST(MemoryPool, FailureRequestCanBeClearedOrReplaced) {
    MemoryPool pool;
    pool.failAllocation(1);
    pool.failAllocation(0);
    void* kept = pool.allocate(8, poolFlagsDefault);
    EXPECT_NE(kept, nullptr) << "failAllocation(0) clears the request";

    pool.failAllocation(5);
    pool.failAllocation(2);  // the later request replaces the earlier one
    void* first = pool.allocate(8, poolFlagsDefault);
    void* second = pool.allocate(8, poolFlagsDefault);
    std::vector<void*> later;
    for (int index = 0; index < 4; ++index) later.push_back(pool.allocate(8, poolFlagsDefault));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    for (void* block : later) EXPECT_NE(block, nullptr);
    EXPECT_EQ(pool.failedAllocations(), 1);

    pool.release(kept);
    pool.release(first);
    for (void* block : later) pool.release(block);
    EXPECT_EQ(pool.blocksInUse(), 0);
}

TEST(MemoryPool, NegativeSizeFailsWithoutTakingBytes) {
    MemoryPool pool;
    EXPECT_EQ(pool.allocate(-1, poolFlagsDefault), nullptr);
    EXPECT_EQ(pool.allocate(INT64_MIN, poolFlagsDefault), nullptr);
    EXPECT_EQ(pool.failedAllocations(), 2);
    EXPECT_EQ(pool.allocations(), 2);
    EXPECT_EQ(pool.blocksInUse(), 0);
    EXPECT_EQ(pool.bytesInUse(), 0);
}

TEST(MemoryPool, InvalidReleasesAreCountedAndHarmless) {
    MemoryPool pool;
    MemoryPool other;
    void* kept = pool.allocate(32, poolFlagsDefault);
    void* twice = pool.allocate(16, poolFlagsDefault);
    void* foreign = other.allocate(64, poolFlagsDefault);
    int onStack = 0;

    pool.release(twice);
    pool.release(twice);    // released already
    pool.release(&onStack); // never handed out by any pool
    pool.release(foreign);  // handed out by another pool
    pool.release(static_cast<char*>(kept) + 1);  // inside a block, not the block

    EXPECT_EQ(pool.invalidReleases(), 4);
    EXPECT_EQ(pool.blocksInUse(), 1) << "an invalid release frees nothing";
    EXPECT_EQ(pool.bytesInUse(), 32);
    EXPECT_EQ(other.blocksInUse(), 1);
    EXPECT_EQ(other.invalidReleases(), 0);

    pool.release(kept);
    other.release(foreign);
    EXPECT_EQ(pool.blocksInUse(), 0);
    EXPECT_EQ(other.blocksInUse(), 0);
    EXPECT_EQ(pool.invalidReleases(), 4);
}

TEST(MemoryPool, LeakReportNamesEveryBlockStillInUse) {
    MemoryPool pool;
    EXPECT_EQ(pool.leakReport(), "");
    void* large = pool.allocate(24, poolFlagsDefault);
    void* small = pool.allocate(7, poolFlagsTemporary);
    void* gone = pool.allocate(999, poolFlagsDefault);
    pool.release(gone);

    std::string report = pool.leakReport();
    EXPECT_NE(report.find("24 bytes, flags 0x3006"), std::string::npos) << report;
    EXPECT_NE(report.find("7 bytes, flags 0x2006"), std::string::npos) << report;
    EXPECT_EQ(report.find("999"), std::string::npos) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;

    pool.release(large);
    pool.release(small);
    EXPECT_EQ(pool.leakReport(), "");
}

TEST(MemoryPool, RecordOperationsReachThePool) {
    MemoryPool pool;
    HostPool* record = pool.record();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->operations, nullptr);
    ASSERT_NE(record->operations->allocate, nullptr);
    ASSERT_NE(record->operations->release, nullptr);

    void* block = allocateThrough(record, 40, poolFlagsTemporary);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(allBytes(block, 40, MemoryPool::newBlockByte));
    EXPECT_EQ(pool.blocksInUse(), 1);
    EXPECT_EQ(pool.bytesInUse(), 40);
    EXPECT_NE(pool.leakReport().find("flags 0x2006"), std::string::npos) << "the flags reach the pool";

    pool.failAllocation(1);
    EXPECT_EQ(allocateThrough(record, 40), nullptr);
    EXPECT_EQ(allocateThrough(record, -8), nullptr);

    releaseThrough(record, block);
    releaseThrough(record, block);
    EXPECT_EQ(pool.blocksInUse(), 0);
    EXPECT_EQ(pool.invalidReleases(), 1);
    EXPECT_EQ(pool.allocations(), 3);
}

TEST(MemoryPool, RecordsOfTwoPoolsStayApart) {
    MemoryPool first;
    MemoryPool second;
    EXPECT_NE(first.record(), second.record());
    EXPECT_EQ(first.record()->operations, second.record()->operations) << "one set of operations serves every pool";

    void* block = allocateThrough(second.record(), 12);
    EXPECT_EQ(first.blocksInUse(), 0);
    EXPECT_EQ(second.blocksInUse(), 1);
    releaseThrough(first.record(), block);
    EXPECT_EQ(first.invalidReleases(), 1);
    EXPECT_EQ(second.blocksInUse(), 1);
    releaseThrough(second.record(), block);
    EXPECT_EQ(second.blocksInUse(), 0);
}

TEST(HostContexts, GcbHoldsTheTaskRecordAndThePool) {
    Host host;
    GCB* gcb = host.gcb();
    ASSERT_NE(gcb->task, nullptr);
    EXPECT_NE(host.taskHandle(), nullptr);
    EXPECT_EQ(gcb->task->taskHandle, host.taskHandle());
    EXPECT_EQ(gcb->pool, host.pool().record());
    EXPECT_EQ(gcb->alternateContext, nullptr) << "the main context is used until told otherwise";

    void* block = allocateThrough(gcb->pool, 64);
    EXPECT_EQ(host.pool().blocksInUse(), 1);
    EXPECT_EQ(host.alternatePool().blocksInUse(), 0);
    releaseThrough(gcb->pool, block);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
}

TEST(HostContexts, AlternateContextSuppliesItsOwnTaskAndPool) {
    Host host;
    GCB* gcb = host.gcb();
    host.useAlternateContext(true);
    ASSERT_NE(gcb->alternateContext, nullptr);
    ASSERT_NE(gcb->alternateContext->task, nullptr);
    EXPECT_EQ(gcb->alternateContext->task->taskHandle, host.alternateTaskHandle());
    EXPECT_NE(host.alternateTaskHandle(), host.taskHandle());
    EXPECT_EQ(gcb->alternateContext->pool, host.alternatePool().record());
    EXPECT_EQ(gcb->task->taskHandle, host.taskHandle()) << "the main task record stays in place";

    void* block = allocateThrough(gcb->alternateContext->pool, 48);
    EXPECT_EQ(host.alternatePool().blocksInUse(), 1);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
    releaseThrough(gcb->alternateContext->pool, block);
    EXPECT_EQ(host.alternatePool().blocksInUse(), 0);
    EXPECT_EQ(host.alternatePool().invalidReleases(), 0);

    host.useAlternateContext(false);
    EXPECT_EQ(gcb->alternateContext, nullptr);
    host.useAlternateContext(true);
    EXPECT_EQ(gcb->alternateContext->pool, host.alternatePool().record()) << "switching back on again";
    host.useAlternateContext(false);
}

}  // namespace
