/*
 * Counts a run's rows, blocks and resends, and writes log lines, a redrawn progress line and the
 * closing summary to one stream. Row and block counts go through changed(), which draws only when
 * the run is live, the stream's mutex is free and the line on show is old enough. Log lines and
 * notes take the mutex, wipe the progress line, write, and draw it again.
 */
#include "tools/progress.h"

#include <algorithm>
#include <cmath>

#include "protocol/escaped_text.h"

namespace zxrun {

namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(100);

std::string plural(int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::string progressText(const RunCounts& counts, double seconds, std::optional<int64_t> total,
                         const RetryCounts& retries) {
    std::string text = "sent " + std::to_string(counts.rowsSent) + ", received " + std::to_string(counts.rowsReceived) +
                       ", blocks " + std::to_string(counts.blocks);
    // With no time passed yet the rate is left out, which avoids a division by zero.
    if (seconds > 0) {
        text += ", " + std::to_string(static_cast<int64_t>(std::llround(static_cast<double>(counts.rowsSent) / seconds))) +
                " rows/s";
    }
    if (total && *total > 0) {
        // Whole percent, rounded down: 2 of 3 rows give 66. The cap holds it at 100 when more rows
        // are sent than the total said.
        int64_t share = std::min<int64_t>(100, counts.rowsSent * 100 / *total);
        text += ", " + std::to_string(share) + "%";
    }
    if (std::string resent = retriesProgressText(retries); !resent.empty()) text += ", " + resent;
    return text;
}

std::string summaryText(const RunCounts& counts, double seconds, const RetryCounts& retries) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f s", seconds);
    std::string resent = retriesSummaryText(retries);
    return plural(counts.rowsSent, "row in", "rows in") + ", " + plural(counts.rowsReceived, "row out", "rows out") +
           ", " + plural(counts.blocks, "block", "blocks") + ", " + (resent.empty() ? "" : resent + ", ") + duration;
}

// started_ calls clock_, so clock_ must stay declared before it in the class: members are
// initialised in the order of their declaration.
Progress::Progress(std::FILE* stream, bool live, Clock clock)
    : stream_(stream), live_(live), clock_(std::move(clock)), started_(clock_()) {}

double Progress::seconds() const { return std::chrono::duration<double>(clock_() - started_).count(); }

// Three separate relaxed loads: while other threads count, the result may mix slightly different
// moments.
RunCounts Progress::counts() const noexcept {
    return RunCounts{rowsSent_.load(std::memory_order_relaxed), rowsReceived_.load(std::memory_order_relaxed),
                     blocks_.load(std::memory_order_relaxed)};
}

void Progress::rowsSent(int64_t rows) {
    rowsSent_.fetch_add(rows, std::memory_order_relaxed);
    changed();
}

void Progress::rowsReceived(int64_t rows) {
    rowsReceived_.fetch_add(rows, std::memory_order_relaxed);
    changed();
}

void Progress::blockExecuted() {
    blocks_.fetch_add(1, std::memory_order_relaxed);
    changed();
}

void Progress::blockRetried(const BlockRetries& retries) {
    // Takes only this mutex, so recording resends does not wait for a write to the stream.
    std::lock_guard lock(retriesMutex_);
    retries_.addBlock(retries);
}

RetryCounts Progress::retries() const {
    std::lock_guard lock(retriesMutex_);
    return retries_;
}

void Progress::changed() {
    if (!live_.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(mutex_, std::try_to_lock);
    // live_ is read again under the mutex: writeSummary() may have cleared it since the first
    // check, and a line drawn now would follow the summary.
    if (!lock.owns_lock() || !live_.load(std::memory_order_relaxed)) return;
    auto now = clock_();
    // The interval counts only while a line is shown: a change 40 ms after a draw is skipped, but
    // the first line, or one after a wipe, comes at once.
    if (shown_ && now - drawn_ < redrawInterval) return;
    drawn_ = now;
    draw();
}

void Progress::wipe() {
    if (!shown_) return;
    // The carriage return goes back to the line's start and ESC [ K erases to its end, so a
    // shorter line leaves no remains of a longer one.
    std::fputs("\r\x1b[K", stream_);
    shown_ = false;
}

void Progress::draw() {
    wipe();
    std::fprintf(stream_, "zxrun: %s", progressText(counts(), seconds(), total_, retries()).c_str());
    // The text has no line feed, so a buffered stream could hold it back without this flush.
    std::fflush(stream_);
    shown_ = true;
}

// After a line above it, the progress line comes back once rows have moved.
void Progress::redrawIfStarted() {
    RunCounts now = counts();
    if (live_.load(std::memory_order_relaxed) && (now.rowsSent > 0 || now.rowsReceived > 0 || now.blocks > 0)) draw();
}

// The line's own line end is dropped; any other line break in it is shown
// escaped, so that one log entry is always one line.
void Progress::logLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    wipe();
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::string shown = zxprotocol::escapedText(line);
    shown += '\n';
    std::fwrite(shown.data(), 1, shown.size(), stream_);
    redrawIfStarted();
}

void Progress::note(std::string_view text) {
    std::lock_guard lock(mutex_);
    wipe();
    std::string shown = "zxrun: " + zxprotocol::escapedText(text) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stream_);
    std::fflush(stream_);
    redrawIfStarted();
}

void Progress::writeSummary(std::string_view tail) {
    wipe();
    // From here on neither changed() nor redrawIfStarted() draws, so no progress line appears
    // below the summary.
    live_.store(false, std::memory_order_relaxed);
    std::string summary = summaryText(counts(), seconds(), retries());
    if (!tail.empty()) summary += "; " + zxprotocol::escapedText(tail);
    summary += '\n';
    std::fputs("zxrun: ", stream_);
    std::fwrite(summary.data(), 1, summary.size(), stream_);
    std::fflush(stream_);
}

void Progress::finish(std::string_view where) {
    std::lock_guard lock(mutex_);
    writeSummary(where.empty() ? std::string() : "output in " + std::string(where));
}

void Progress::finishFailed(std::string_view outcome) {
    std::lock_guard lock(mutex_);
    writeSummary(outcome);
}

}  // namespace zxrun
