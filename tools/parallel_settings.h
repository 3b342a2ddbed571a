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
// A small input (fewer blocks than the jobs' full chunks hold) is shared out
// over more calls at once than the default jobs, each of as few blocks as
// the bound allows: calls x connections at most connectionsForSmallInputs.
// On a link where a round trip costs far more than a block's work, a call's
// time is its setup (connection, version, description: three round trips)
// and one round trip per block, all spent waiting; more calls at once, each
// of fewer blocks, end the run sooner (measured over a 40 ms round trip, 50
// blocks, medians of 8 runs: 13 calls of 4 blocks took 7 round trips and
// 0.54 s, 25 calls of 2 took 5 and 0.43 s). Such calls cost little beyond their
// threads. The reference server takes 64 connections per peer by default:
// the bound leaves half of them for the calls that overlap as one ends and
// the next starts and for other clients (50 calls of one block each, 4 round
// trips, ended some 35 ms sooner still, but held 50 of the 64).
inline constexpr int connectionsForSmallInputs = 32;

// --jobs, else the cores (1 when unknown), at most mostDefaultJobs. A block
// size of 0 (all rows in one block) makes one call over the whole input.
int chooseJobs(std::optional<int> flag, int32_t blockSize, unsigned cores);

// The calls at once of a run whose jobs were not given: jobs (the
// default), or for a small input as many as its blocks shared out evenly
// over at most max(jobs, connectionsForSmallInputs / connections) calls
// need. blockSize > 0; expectedRows nullopt when not known (the default then
// stands).
int callsAtOnceFor(int jobs, int connections, int32_t blockSize, std::optional<int64_t> expectedRows);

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
