// What the user sees of a run on standard error: the host's log lines as
// they come, a progress line redrawn in place (on a terminal only) and a
// summary at the end.
//
// The progress line: rows sent and received, blocks executed, rows per
// second and, when the input's row count is known, the share done, and the
// blocks' resends once there are any. It is redrawn at most ten times a
// second, and wiped before a log line is shown. The summary counts the
// resends too, with their causes (tools/retry_counts.h).
//
// Safe for use from several threads at once (the workers of a run with
// jobs): the counts are atomic (the resends under a mutex of their own),
// and everything written to the stream is written under one mutex, so lines
// never interleave. A change that finds the stream busy leaves the redraw
// to the next one.
#ifndef ZXRUN_PROGRESS_H
#define ZXRUN_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/retry_counts.h"

namespace zxrun {

struct RunCounts {
    int64_t rowsSent = 0;
    int64_t rowsReceived = 0;
    int64_t blocks = 0;
};

// "sent 120, received 100, blocks 2, 800 rows/s, 40%" (no share without a
// total), then ", 3 retries" when there are any.
std::string progressText(const RunCounts& counts, double seconds, std::optional<int64_t> total,
                         const RetryCounts& retries = {});
// "300 rows in, 300 rows out, 3 blocks, 0.42 s", with ", 3 retries of 2
// blocks (status 503: 3)" before the seconds when there are any.
std::string summaryText(const RunCounts& counts, double seconds, const RetryCounts& retries = {});

class Progress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // live: draw the progress line (standard error is a terminal).
    Progress(std::FILE* stream, bool live, Clock clock = std::chrono::steady_clock::now);

    // Set before any row moves.
    void setTotal(std::optional<int64_t> total) { total_ = total; }
    void rowSent() { rowsSent(1); }
    void rowReceived() { rowsReceived(1); }
    void rowsSent(int64_t rows);
    void rowsReceived(int64_t rows);
    void blockExecuted();
    // The resends of a block about to be told executed: counted, and shown
    // from the redraw of its blockExecuted() on.
    void blockRetried(const BlockRetries& retries);
    // A line of the log, shown above the progress line. The line came from
    // outside: its control characters are shown escaped (protocol/escaped_text.h).
    void logLine(std::string_view line);
    // A line of zxrun's own ("zxrun: " in front). Parts of it may have come
    // from outside (an error text, a cell, a file name): it is escaped too.
    void note(std::string_view text);
    // Wipes the progress line and writes the summary, with "; output in
    // WHERE" when where is not empty.
    void finish(std::string_view where);
    // The same for a run that failed: the summary, then "; " and what became
    // of the output (e.g. "OUT.csv is left as it was").
    void finishFailed(std::string_view outcome);

    RunCounts counts() const noexcept;
    RetryCounts retries() const;
    double seconds() const;

private:
    void changed();
    // The three below with mutex_ held.
    void wipe();
    void draw();
    void redrawIfStarted();
    void writeSummary(std::string_view tail);

    std::FILE* stream_;
    std::atomic<bool> live_;
    Clock clock_;
    std::chrono::steady_clock::time_point started_;
    std::optional<int64_t> total_;
    std::atomic<int64_t> rowsSent_{0};
    std::atomic<int64_t> rowsReceived_{0};
    std::atomic<int64_t> blocks_{0};
    mutable std::mutex retriesMutex_;  // guards the one below; taken after mutex_, never before
    RetryCounts retries_;
    std::mutex mutex_;  // guards the stream and the two below
    std::chrono::steady_clock::time_point drawn_{};
    bool shown_ = false;
};

}  // namespace zxrun

#endif
