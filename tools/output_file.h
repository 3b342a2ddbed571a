// The output file of a zxrun run, written so that a failed run never leaves
// the user's file worse than it found it.
//
// The rows go into a new file beside the target (same directory, so that
// the rename below stays within one file system), created with
// O_CREAT|O_EXCL|O_NOFOLLOW under a fresh random name: nothing already
// there, a planted symbolic link included, is ever opened or written
// through; its mode is what a new file gets (0666 less the umask). Only a
// run that succeeds renames it into the target's place, after the rows are
// written out and synced. A run that fails leaves the target as it was, and
// keeps the whole rows it wrote (in the order they came) under
// TARGET.partial; with no row written, no partial file is left. Writes stop
// at the first fault (a full disk, say), and the file is cut back to the end
// of the last whole row that reached it.
//
// A target that exists and is not a regular file (a device such as
// /dev/null or /dev/full, a pipe, a terminal) is written directly: there is
// nothing to rename, and no partial file. So is standard output, the target
// "-" (named "standard output" in messages): a failed run leaves on it the
// whole rows written before the failure.
//
// With gzip the file is one gzip stream (tools/gzip_stream.h), each piece
// of whole rows written out compressed and flushed: a partial file is cut
// back to the end of the last piece that reached it whole, and ended there,
// so that it too is a whole stream of whole rows.
#ifndef ZXRUN_OUTPUT_FILE_H
#define ZXRUN_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/csv_writer.h"
#include "tools/gzip_stream.h"

namespace zxrun {

// The suffix that makes the temporary file's name: TARGET.tmp-SUFFIX.
std::string randomNameSuffix();

class OutputFile : public CsvLineSink {
public:
    // write(2) by default; a test puts one in its place that fails as a full
    // disk does. Like write(2): the bytes written, or -1 with errno set.
    using WriteCall = std::function<ssize_t(int descriptor, const char* data, size_t size)>;
    using NameSuffix = std::function<std::string()>;

    struct Options {
        WriteCall write;          // empty: write(2)
        NameSuffix nameSuffix;    // empty: randomNameSuffix
        size_t bufferBytes = 64 * 1024;  // rows are written out in pieces of about this size
        bool gzip = false;               // the file is a gzip stream of the lines
    };

    // InputError when the target cannot be written: a directory, a file that
    // may not be written, a directory that takes no new file.
    explicit OutputFile(std::string target);
    OutputFile(std::string target, Options options);
    // A file neither committed nor kept is removed.
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void header(std::string_view line) override;
    void row(std::string_view line) override;
    bool flush() override;
    // count whole rows at once, their lines one after another (the output
    // of one procedure call of a run with jobs). A fault cuts the file back
    // to the end of the last whole run of rows, so that the file holds whole
    // runs only, as they came.
    void rows(std::string_view lines, int64_t count);

    // The run succeeded: the rows written out and synced, the file renamed
    // into the target's place. False, with failure() set, when it could not be.
    bool commit();
    // The run failed: the whole rows written are kept as TARGET.partial (the
    // path returned; the temporary name when the rename fails), or removed
    // when there is none.
    std::optional<std::string> keepPartial();

    // The first fault, e.g. "out.csv: cannot be written: No space left on device".
    const std::optional<std::string>& failure() const noexcept { return failure_; }
    // Whole rows in the file (the header not counted).
    int64_t rowsInFile() const noexcept { return rowsInFile_; }
    const std::string& target() const noexcept { return target_; }
    bool targetExisted() const noexcept { return targetExisted_; }
    // Whether the target is replaced by a rename (a regular file or none).
    bool replacesTarget() const noexcept { return replaces_; }
    const std::string& temporaryPath() const noexcept { return temporary_; }
    std::string partialPath() const { return target_ + ".partial"; }

private:
    struct PendingLine {
        size_t end;    // where the line (or run of lines) ends in buffer_
        int64_t rows;  // the rows it holds: 0 for the header
    };

    void openDirect();
    void openStandardOutput();
    void createTemporary();
    void add(std::string_view line, int64_t rows);
    // The buffer written out (with gzip, as a piece; the stream ended too
    // when last is set).
    bool writeOut(bool last = false);
    // Writes bytes at the descriptor; the bytes written, and errno on a fault (else 0).
    std::pair<size_t, int> writeAll(std::string_view bytes);
    void cutBack();
    // Starts the disk's writes of what the file got since the last start.
    void startWriteback();
    bool endCutStream();
    void fail(const std::string& doing, int error);
    void closeDescriptor();
    void removeTemporary();

    std::string target_;
    Options options_;
    bool replaces_ = true;
    bool targetExisted_ = false;
    std::optional<mode_t> keptMode_;  // the permissions of the file replaced
    std::string temporary_;
    int descriptor_ = -1;
    std::string buffer_;
    std::vector<PendingLine> pending_;
    std::unique_ptr<GzipStream> gzip_;
    std::string compressed_;           // the buffer's piece, compressed
    GzipStream::Mark wholeMark_;       // the gzip stream's data up to lineEnd_
    bool streamEnded_ = false;         // the gzip stream's end is written
    int64_t fileBytes_ = 0;    // bytes in the file
    int64_t writebackFrom_ = 0;  // where the bytes begin whose writes to disk are not yet started
    int64_t lineEnd_ = 0;      // where the last whole line in the file ends
    int64_t rowsInFile_ = 0;
    std::optional<std::string> failure_;
    bool settled_ = false;     // committed, or kept as partial, or removed
    bool headerWritten_ = false;
};

}  // namespace zxrun

#endif
