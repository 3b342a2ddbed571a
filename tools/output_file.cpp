#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/input_error.h"
#include "tools/output_choice.h"

namespace zxrun {

namespace {

constexpr int freshNameAttempts = 64;  // names taken one after another before giving up
// A file that replaces its target is synced before the rename. Its writes to
// disk are started as every few of these bytes arrive, so that the sync at
// the end has less left to wait for: a 72 MB output's sync took 72-96 ms
// with it against 117-150 ms without, of a run of about a second.
constexpr int64_t writebackBytes = 1 << 20;

ssize_t systemWrite(int descriptor, const char* data, size_t size) { return ::write(descriptor, data, size); }

std::string directoryOf(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

}  // namespace

std::string randomNameSuffix() {
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    char text[2 * sizeof bytes + 1];
    for (size_t index = 0; index < sizeof bytes; ++index) std::snprintf(text + 2 * index, 3, "%02x", bytes[index]);
    return text;
}

OutputFile::OutputFile(std::string target) : OutputFile(std::move(target), Options{}) {}

OutputFile::OutputFile(std::string target, Options options) : target_(std::move(target)), options_(std::move(options)) {
    if (!options_.write) options_.write = systemWrite;
    if (!options_.nameSuffix) options_.nameSuffix = randomNameSuffix;
    if (options_.gzip) gzip_ = std::make_unique<GzipStream>();
    if (isStandardOutput(target_)) {
        openStandardOutput();
        return;
    }
    struct stat status {};
    targetExisted_ = ::stat(target_.c_str(), &status) == 0;
    if (targetExisted_ && S_ISDIR(status.st_mode)) throw InputError(target_ + ": cannot be written: it is a directory");
    replaces_ = !targetExisted_ || S_ISREG(status.st_mode);
    if (targetExisted_ && replaces_) keptMode_ = status.st_mode & 07777;
    if (!replaces_) {
        openDirect();
        return;
    }
    // A file the user may not write is not replaced behind its back either.
    if (targetExisted_ && ::access(target_.c_str(), W_OK) != 0) {
        throw InputError(target_ + ": cannot be written: " + std::strerror(errno));
    }
    createTemporary();
}

OutputFile::~OutputFile() {
    closeDescriptor();
    if (!settled_) removeTemporary();
}

void OutputFile::openDirect() {
    descriptor_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor_ < 0) throw InputError(target_ + ": cannot be written: " + std::strerror(errno));
}

// A descriptor of its own, so that closing it leaves standard output open
// for whatever else writes to it.
void OutputFile::openStandardOutput() {
    target_ = std::string(standardOutputName);
    replaces_ = false;
    targetExisted_ = true;
    descriptor_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) throw InputError(target_ + ": cannot be written: " + std::strerror(errno));
}

// O_EXCL with O_NOFOLLOW: a name that exists in any form, a symbolic link
// planted there included, is passed over for the next fresh one.
void OutputFile::createTemporary() {
    for (int attempt = 0; attempt < freshNameAttempts; ++attempt) {
        std::string candidate = target_ + ".tmp-" + options_.nameSuffix();
        descriptor_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            temporary_ = std::move(candidate);
            // The file that replaces an existing one keeps its permissions.
            if (keptMode_) ::fchmod(descriptor_, *keptMode_);
            return;
        }
        if (errno != EEXIST) {
            throw InputError(target_ + ": cannot be written: no new file can be made in " + directoryOf(target_) +
                             ": " + std::strerror(errno));
        }
    }
    throw InputError(target_ + ": cannot be written: no fresh temporary name was found beside it");
}

// A header goes in once: a resumed run hands over the one it kept with the
// kept rows, and its writer's own is then passed over.
void OutputFile::header(std::string_view line) {
    if (line.empty() || headerWritten_) return;  // a format without a header hands over none
    headerWritten_ = true;
    add(line, 0);
}

void OutputFile::row(std::string_view line) { add(line, 1); }

void OutputFile::rows(std::string_view lines, int64_t count) {
    if (count > 0) add(lines, count);
}

void OutputFile::add(std::string_view line, int64_t rows) {
    if (failure_) return;  // after a fault nothing more is written: the rows would not follow on
    buffer_.append(line);
    pending_.push_back({buffer_.size(), rows});
    if (buffer_.size() >= options_.bufferBytes) writeOut();
}

bool OutputFile::flush() { return !failure_ && writeOut(); }

// Writes the buffer out. On a fault the file is cut back to the end of the
// last whole line that reached it, so that it never ends in half a row;
// with gzip, to the end of the last whole piece.
bool OutputFile::writeOut(bool last) {
    if (failure_) return false;
    std::string_view bytes = buffer_;
    if (gzip_) {
        compressed_.clear();
        if (last && !streamEnded_) {
            gzip_->appendEnd(buffer_, compressed_);
        } else if (!buffer_.empty()) {
            gzip_->appendPiece(buffer_, compressed_);
        }
        bytes = compressed_;
    }
    auto [written, error] = writeAll(bytes);
    if (gzip_) {
        // A piece counts only when it is whole: then every line in it can be read.
        if (error == 0) {
            for (const PendingLine& line : pending_) rowsInFile_ += line.rows;
            lineEnd_ = fileBytes_ + static_cast<int64_t>(written);
            wholeMark_ = gzip_->mark();
            streamEnded_ = streamEnded_ || last;
        }
    } else {
        for (const PendingLine& line : pending_) {
            if (line.end > written) break;
            lineEnd_ = fileBytes_ + static_cast<int64_t>(line.end);
            rowsInFile_ += line.rows;
        }
    }
    fileBytes_ += static_cast<int64_t>(written);
    buffer_.clear();
    pending_.clear();
    if (error == 0) {
        if (replaces_ && fileBytes_ - writebackFrom_ >= writebackBytes) startWriteback();
        return true;
    }
    fail("cannot be written", error);
    cutBack();
    return false;
}

std::pair<size_t, int> OutputFile::writeAll(std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = options_.write(descriptor_, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return {written, count < 0 ? errno : EIO};
        written += static_cast<size_t>(count);
    }
    return {written, 0};
}

// Asynchronous: the call returns once the writes are queued. A file system
// that cannot (EINVAL, ESPIPE) leaves it all to the sync at the end.
void OutputFile::startWriteback() {
    ::sync_file_range(descriptor_, writebackFrom_, fileBytes_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = fileBytes_;
}

void OutputFile::cutBack() {
    if (replaces_ && fileBytes_ != lineEnd_ && ::ftruncate(descriptor_, lineEnd_) == 0) fileBytes_ = lineEnd_;
}

// A gzip stream cut back to the end of a whole piece gets its end there
// (a few bytes: the space the cut gave back takes them). False when it
// cannot be written: the file is then no whole stream.
bool OutputFile::endCutStream() {
    if (fileBytes_ != lineEnd_ || ::lseek(descriptor_, lineEnd_, SEEK_SET) != lineEnd_) return false;
    std::string ending = GzipStream::endingAfter(wholeMark_);
    auto [written, error] = writeAll(ending);
    fileBytes_ += static_cast<int64_t>(written);
    if (error != 0) return false;
    lineEnd_ = fileBytes_;
    streamEnded_ = true;
    return true;
}

void OutputFile::fail(const std::string& doing, int error) {
    if (!failure_) failure_ = target_ + ": " + doing + ": " + std::strerror(error);
}

bool OutputFile::commit() {
    if (settled_) return !failure_;
    if (!writeOut(true)) return false;
    // A file system may report a full disk only when the data is synced or the file closed.
    if (replaces_ && ::fsync(descriptor_) != 0) {
        fail("cannot be written", errno);
        return false;
    }
    int closed = ::close(descriptor_);
    descriptor_ = -1;
    if (closed != 0 && errno != EINTR) {
        fail("cannot be written", errno);
        return false;
    }
    if (replaces_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail("cannot be put in place", errno);
        return false;
    }
    settled_ = true;
    return true;
}

// rename replaces the name TARGET.partial itself: a symbolic link planted
// there is replaced, never written through. A target written directly
// (standard output, a device) gets the rows before the failure, and with
// gzip the end of the stream, as far as they can be written.
std::optional<std::string> OutputFile::keepPartial() {
    if (settled_) return std::nullopt;
    writeOut(true);  // the rows that came before the failure, as far as they can be written
    if (!replaces_) {
        closeDescriptor();
        settled_ = true;
        return std::nullopt;
    }
    if (rowsInFile_ > 0) cutBack();
    if (rowsInFile_ > 0 && gzip_ && !streamEnded_ && !endCutStream()) rowsInFile_ = 0;
    if (rowsInFile_ == 0) {
        closeDescriptor();
        removeTemporary();
        settled_ = true;
        return std::nullopt;
    }
    ::fsync(descriptor_);
    closeDescriptor();
    settled_ = true;
    std::string partial = partialPath();
    if (::rename(temporary_.c_str(), partial.c_str()) != 0) return temporary_;
    return partial;
}

void OutputFile::closeDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void OutputFile::removeTemporary() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

}  // namespace zxrun
