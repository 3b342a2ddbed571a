// The host's shared services used by several procedure calls at once, as a
// run with jobs uses them: the pool, the log and its sink, the extension
// registry and the options, each from several threads at the same time.
// Broken bookkeeping shows as counts that do not add up, or in the
// ThreadSanitizer build as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace {

using zxhost::Host;

constexpr int threads = 4;
constexpr int rounds = 2000;

// Runs work(thread) on every thread at once.
template <class Work>
void atOnce(Work work) {
    std::vector<std::thread> running;
    for (int thread = 0; thread < threads; ++thread) running.emplace_back([&work, thread] { work(thread); });
    for (std::thread& each : running) each.join();
}

TEST(HostThreads, ThePoolKeepsItsBooksForEveryThread) {
    Host host;
    HostPool* pool = host.gcb()->pool;
    atOnce([pool](int) {
        std::vector<void*> held;
        for (int round = 0; round < rounds; ++round) {
            held.push_back(pool->operations->allocate(pool, 16 + round % 64, poolFlagsDefault));
            if (round % 3 == 2) {
                for (void* block : held) pool->operations->release(pool, block, 0, 4);
                held.clear();
            }
        }
        for (void* block : held) pool->operations->release(pool, block, 0, 4);
    });
    EXPECT_EQ(host.pool().allocations(), int64_t{threads} * rounds);
    EXPECT_EQ(host.pool().blocksInUse(), 0) << host.pool().leakReport();
    EXPECT_EQ(host.pool().bytesInUse(), 0);
    EXPECT_EQ(host.pool().invalidReleases(), 0);
    EXPECT_EQ(host.pool().failedAllocations(), 0);
}

// The n-th allocation counts every thread's: exactly one fails.
TEST(HostThreads, AnInjectedPoolFaultFailsOneAllocationOfAllThreads) {
    Host host;
    host.pool().failAllocation(int64_t{threads} * rounds / 2);
    std::atomic<int> refused{0};
    atOnce([&host, &refused](int) {
        for (int round = 0; round < rounds; ++round) {
            void* block = host.pool().allocate(8, poolFlagsTemporary);
            if (block == nullptr) {
                ++refused;
            } else {
                host.pool().release(block);
            }
        }
    });
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(host.pool().failedAllocations(), 1);
    EXPECT_EQ(host.pool().blocksInUse(), 0);
}

// Every entry is recorded once and handed to the sink whole, in the order
// of the record.
TEST(HostThreads, TheLogRecordsAndShowsEveryLineOfEveryThreadWhole) {
    Host host;
    std::vector<std::string> shown;  // the sink is called with the log's mutex held
    host.log().setSink([&shown](const zxhost::LogEntry& entry) { shown.push_back(entry.line); });
    host.log().addSecret("hunter2");
    atOnce([&host](int thread) {
        for (int round = 0; round < rounds / 4; ++round) {
            host.log().logHostLine(1, "thread " + std::to_string(thread) + " line " + std::to_string(round) +
                                          " hunter2");
        }
    });
    const auto& entries = host.log().entries();
    ASSERT_EQ(entries.size(), size_t{threads} * (rounds / 4));
    ASSERT_EQ(shown.size(), entries.size());
    std::set<std::string> distinct;
    for (size_t index = 0; index < entries.size(); ++index) {
        EXPECT_EQ(shown[index], entries[index].line) << "the sink saw the entries in another order";
        EXPECT_EQ(entries[index].line.find("hunter2"), std::string::npos) << entries[index].line;
        distinct.insert(entries[index].line);
    }
    EXPECT_EQ(distinct.size(), entries.size()) << "a line was recorded twice or torn";
}

// Each load's failure is told to the thread that asked; the other threads'
// loads, made side by side, succeed.
TEST(HostThreads, ExtensionLoadsSideBySideEachWithItsOwnFailure) {
    zxhost::HostSettings settings;
    settings.loadExtensionLibraries = true;
    settings.extensionDirectories = zxhost::ExtensionDirectories{};
    Host host(settings);
    static Connector made{};
    host.extensions().registerFactory(U"present", [](void*) { return &made; });
    const std::u32string present = U"present";
    const std::u32string absent = U"absentlib";
    std::atomic<int> wrong{0};
    atOnce([&](int thread) {
        const std::u32string& name = thread % 2 == 0 ? present : absent;
        for (int round = 0; round < rounds / 10; ++round) {
            std::string failure;
            Connector* connector = host.extensions().load(reinterpret_cast<const uint32_t*>(name.data()),
                                                          static_cast<int64_t>(name.size()), nullptr, failure);
            bool expected = thread % 2 == 0 ? connector == &made && failure.empty()
                                            : connector == nullptr && failure.find("absentlib") != std::string::npos;
            if (!expected) ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(host.extensions().loads().size(), size_t{threads} * (rounds / 10));
}

// Options are read side by side while one is changed.
TEST(HostThreads, OptionsAreReadWhileOneIsChanged) {
    Host host;
    host.options().set("ZXOPTIONS", "(connections=2)");
    std::atomic<int> unexpected{0};
    atOnce([&](int thread) {
        for (int round = 0; round < rounds; ++round) {
            if (thread == 0) {
                host.options().set("ZXSRVPORT", std::to_string(round));
                continue;
            }
            std::optional<std::string> value = host.options().get("zxoptions");
            if (value != std::optional<std::string>("(connections=2)")) ++unexpected;
        }
    });
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(host.options().get("ZXSRVPORT"), std::to_string(rounds - 1));
}

}  // namespace
