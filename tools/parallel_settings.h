// How many procedure calls a run makes at once, how many connections each
// call's connector keeps, and how large the chunks of the input are
// (docs/zxrun.md, "Procedure calls in parallel").
#ifndef ZXRUN_PARALLEL_SETTINGS_H
#define ZXRUN_PARALLEL_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zxrun {

inline constexpr int mostDefaultJobs = 16;
// The default connections keep jobs x connections at 16 or below: more
// connections help a single call keep the server busy, but beside many jobs
// they only add connections to open (measured: 16 jobs ran faster with one
// connection each than with two, on loopback and over a slow link alike),
// and the reference server takes 64 connections per peer by default.
inline constexpr int connectionsForAllJobs = 16;
inline constexpr int mostDefaultConnections = 4;
// A chunk is this many blocks, and at least minimumChunkRows rows (whole
// blocks either way, so that the blocks sent are those of one call over
// the whole input). An input expected to be smaller than a chunk per job
// is cut into one chunk per job instead, so that every job has work and
// each makes one call: on a link where every request waits for a round
// trip, the calls' own exchanges weigh as much as the blocks.
inline constexpr int64_t blocksPerChunk = 8;
inline constexpr int64_t minimumChunkRows = 4096;
// Chunks read and not yet written, beyond one per job.
inline constexpr int64_t chunksAhead = 2;

// --jobs, else the cores (1 when unknown), at most mostDefaultJobs. A block
// size of 0 (all rows in one block) makes one call over the whole input.
int chooseJobs(std::optional<int> flag, int32_t blockSize, unsigned cores);

// --connections, else max(1, min(mostDefaultConnections, connectionsForAllJobs / jobs)).
int chooseConnections(std::optional<int> flag, int jobs);

// The rows of one chunk for the block size (> 0), the jobs and the rows the
// input is expected to hold (nullopt: not known).
int64_t chunkRowsFor(int32_t blockSize, int jobs = 1, std::optional<int64_t> expectedRows = std::nullopt);

// The longest option string the module reads: a longer one counts as holding
// no key at all.
inline constexpr std::size_t longestOptionString = 254;

// The option string with "connections=N" first in it, so that it is the
// setting the connectors read whatever else the string holds: "(...)" keeps
// its parentheses, an empty or absent one becomes "(connections=N)". A string
// that the setting would make longer than longestOptionString is left as it
// is, so that its own keys still count (the environment variable still
// carries the setting).
std::string withConnections(const std::optional<std::string>& options, int connections);

// Whether the option string already sets connections (the key the
// connectors read, without regard to case).
bool setsConnections(std::string_view options);

}  // namespace zxrun

#endif
