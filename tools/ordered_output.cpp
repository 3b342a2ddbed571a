#include "tools/ordered_output.h"

#include <utility>

namespace zxrun {

OrderedOutput::OrderedOutput(OutputFile& file, FirstFailure& failure, int64_t window)
    : file_(file), failure_(failure), window_(window > 0 ? window : 1) {}

bool OrderedOutput::admit(int64_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_.stopped() || index - nextToWrite_ < window_; });
    return !failure_.stopped();
}

void OrderedOutput::endOfChunks(int64_t count) {
    std::lock_guard lock(mutex_);
    chunkCount_ = count;
    changed_.notify_all();
}

void OrderedOutput::deliver(ChunkOutput output) {
    std::lock_guard lock(mutex_);
    int64_t index = output.index;
    arrived_.insert_or_assign(index, std::move(output));
    changed_.notify_all();
}

void OrderedOutput::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

// Called with mutex_ held.
bool OrderedOutput::writable(const ChunkOutput& output) const { return output.complete && !file_.failure(); }

// The file is written without the mutex held: the workers deliver
// meanwhile, and the reader is let on as soon as the chunk is counted.
void OrderedOutput::write(const ChunkOutput& output) {
    if (!headerWritten_) {
        file_.header(output.header);
        headerWritten_ = true;
    }
    file_.rows(output.lines, output.rows);
}

void OrderedOutput::writeInOrder() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] {
            return arrived_.contains(nextToWrite_) || (chunkCount_ && nextToWrite_ >= *chunkCount_);
        });
        auto found = arrived_.find(nextToWrite_);
        if (found == arrived_.end()) return;  // every chunk is written
        ChunkOutput output = std::move(found->second);
        arrived_.erase(found);
        if (!writable(output)) return;  // the prefix ends before this chunk
        lock.unlock();
        write(output);
        std::optional<std::string> fault = file_.failure();
        lock.lock();
        if (fault) {
            lock.unlock();
            failure_.fail(RunFailure::ofOutput(*fault));
            wake();
            return;
        }
        int64_t rowsBefore = written_.empty() ? 0 : written_.back().outputRowsAfter;
        written_.push_back(WrittenChunk{rowsBefore + output.rows, output.inputRows, output.lastLine});
        ++nextToWrite_;
        changed_.notify_all();
    }
}

CompletePrefix OrderedOutput::prefix() const {
    std::lock_guard lock(mutex_);
    // The chunks whose rows all reached the file: a fault cuts the file back
    // to the end of a whole chunk's rows.
    CompletePrefix prefix;
    int64_t inFile = file_.rowsInFile();
    for (const WrittenChunk& chunk : written_) {
        if (chunk.outputRowsAfter > inFile) break;
        prefix.inputRows += chunk.inputRows;
        if (chunk.lastLine != 0) prefix.lastLine = chunk.lastLine;
        prefix.outputRows = chunk.outputRowsAfter;
    }
    return prefix;
}

}  // namespace zxrun
