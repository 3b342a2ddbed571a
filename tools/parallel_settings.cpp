/*
 * Turns flags, the block size, the core count and the expected rows into a run's calls at once,
 * connections per call and chunk rows. No state is kept, so a result depends on the arguments
 * alone. callsAtOnceFor takes its full chunk from chunkRowsFor, so a change to the chunk size also
 * moves the point below which an input counts as small. The string functions put a connection
 * count into an option string, or look for one there.
 */
#include "tools/parallel_settings.h"

#include <algorithm>
#include <cctype>

namespace zxrun {

// The block size of 0 is tested first and so overrides even a given flag.
int chooseJobs(std::optional<int> flag, int32_t blockSize, unsigned cores) {
    if (blockSize == 0) return 1;
    if (flag) return std::max(1, *flag);
    return std::clamp(static_cast<int>(cores), 1, mostDefaultJobs);
}

int callsAtOnceFor(int jobs, int connections, int32_t blockSize, std::optional<int64_t> expectedRows) {
    jobs = std::max(1, jobs);
    if (!expectedRows || *expectedRows <= 0 || blockSize <= 0) return jobs;
    int64_t blocks = (*expectedRows + blockSize - 1) / blockSize;
    int64_t fullChunkBlocks = chunkRowsFor(blockSize) / blockSize;
    if (blocks >= fullChunkBlocks * jobs) return jobs;  // every job has full chunks to work on
    // With 50 blocks, 16 jobs and one connection, most is 32, a call gets 2 blocks and 25 calls
    // result.
    int64_t most = std::max(jobs, connectionsForSmallInputs / std::max(1, connections));
    int64_t blocksPerCall = (blocks + most - 1) / most;
    int64_t calls = (blocks + blocksPerCall - 1) / blocksPerCall;  // none left without blocks
    return static_cast<int>(std::clamp<int64_t>(calls, jobs, most));
}

int chooseConnections(std::optional<int> flag, int jobs) {
    if (flag) return std::max(1, *flag);
    return std::max(1, std::min(mostDefaultConnections, connectionsForAllJobs / std::max(1, jobs)));
}

int64_t chunkRowsFor(int32_t blockSize, int jobs, std::optional<int64_t> expectedRows) {
    int64_t block = std::max<int64_t>(1, blockSize);
    int64_t blocks = std::max(blocksPerChunk, (minimumChunkRows + block - 1) / block);
    if (expectedRows && *expectedRows >= 0) {
        // Both divisions round up: 20000 rows for 4 jobs in blocks of 1000 give 5000 rows a job,
        // so 5 blocks instead of 8.
        int64_t rowsPerJob = (*expectedRows + std::max(1, jobs) - 1) / std::max(1, jobs);
        int64_t blocksPerJob = std::max<int64_t>(1, (rowsPerJob + block - 1) / block);
        blocks = std::min(blocks, blocksPerJob);
    }
    return blocks * block;
}

std::string withConnections(const std::optional<std::string>& options, int connections) {
    std::string setting = "connections=" + std::to_string(connections);
    if (!options || options->empty()) return "(" + setting + ")";
    std::string merged =
        options->front() == '(' ? "(" + setting + " " + options->substr(1) : setting + " " + *options;
    return merged.size() <= longestOptionString ? merged : *options;
}

bool setsConnections(std::string_view options) {
    std::string lower(options);
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& character : lower) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return lower.find("connections") != std::string::npos;
}

}  // namespace zxrun
