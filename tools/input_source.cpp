/*
 * Turns an input path into passes over its bytes. open() picks the reader: a DescriptorSource for
 * a path or standard input, a SpoolPass once a copy exists. openDecoded() wraps that reader in the
 * decoders the dialect asks for. spooled() drains one pass into a temporary file and returns an
 * InputSource that shares its descriptor. An input that reads only once must be spooled before its
 * first pass, since bytes already taken would be missing from the copy.
 */
#include "tools/input_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/gzip_source.h"
#include "tools/input_error.h"
#include "tools/transcoding_source.h"

namespace zxrun {

namespace {

constexpr size_t copyBlock = size_t{256} << 10;

std::string errorText() { return std::strerror(errno); }

// A file read from its start through its own descriptor (closed at the end).
class DescriptorSource : public ByteSource {
public:
    DescriptorSource(int descriptor, std::string name, bool namedByUser)
        : descriptor_(descriptor), name_(std::move(name)) {
        struct stat status {};
        // Standard input has no identity even when redirected from a regular file:
        // InputReader::finish() looks the file up again by name, and "standard input" is not its
        // path.
        regular_ = namedByUser && ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
    }
    ~DescriptorSource() override { ::close(descriptor_); }
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    // 0 means the end of the input, so size must be at least 1; a count below size is not the end.
    // A read interrupted by a signal is retried.
    size_t read(char* buffer, size_t size) override {
        for (;;) {
            ssize_t count = ::read(descriptor_, buffer, size);
            if (count >= 0) return static_cast<size_t>(count);
            if (errno != EINTR) throw InputError(name_ + ": cannot be read: " + errorText());
        }
    }

    std::optional<FileIdentity> identity() const override {
        if (!regular_) return std::nullopt;
        return identityOf(descriptor_);
    }

private:
    int descriptor_;
    std::string name_;
    bool regular_ = false;
};

}  // namespace

// The private copy: unlinked as soon as it is made, it lives as long as its
// descriptor. Each pass reads it with pread from an offset of its own.
class InputSource::Spool {
public:
    explicit Spool(int descriptor) : descriptor_(descriptor) {}
    ~Spool() { ::close(descriptor_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    int descriptor() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

namespace {

class SpoolPass : public ByteSource {
public:
    // descriptor_ is taken from the member spool_, as the parameter has been moved from by then;
    // spool_ must stay declared before descriptor_.
    SpoolPass(std::shared_ptr<const InputSource::Spool> spool, std::string name)
        : spool_(std::move(spool)), descriptor_(spool_->descriptor()), name_(std::move(name)) {}

    size_t read(char* buffer, size_t size) override {
        for (;;) {
            // The copying leaves the descriptor's own position at the end of the file, where a
            // plain read would return 0 at once.
            ssize_t count = ::pread(descriptor_, buffer, size, offset_);
            if (count >= 0) {
                offset_ += count;
                return static_cast<size_t>(count);
            }
            if (errno != EINTR) throw InputError(name_ + ": its temporary copy cannot be read: " + errorText());
        }
    }

    // The copy is zxrun's own: nobody else can change it.
    std::optional<FileIdentity> identity() const override { return std::nullopt; }

private:
    std::shared_ptr<const InputSource::Spool> spool_;  // kept open while a pass reads it
    int descriptor_;
    std::string name_;
    off_t offset_ = 0;
};

std::string temporaryDirectory() {
    const char* given = std::getenv("TMPDIR");
    return given != nullptr && *given != '\0' ? std::string(given) : std::string("/tmp");
}

// write may take only part of the data: if it takes 4 of 10 bytes, the next round writes the
// remaining 6 from data + 4.
void writeAll(int descriptor, const char* data, size_t size, const std::string& what) {
    while (size > 0) {
        ssize_t count = ::write(descriptor, data, size);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw InputError(what + errorText());
        data += count;
        size -= static_cast<size_t>(count);
    }
}

}  // namespace

InputSource::InputSource(std::string path)
    : path_(std::move(path)), name_(path_ == standardInputPath ? std::string("standard input") : path_) {}

// A failed stat also gives false; the caller then goes on to spooled(), whose open() reports why
// the path cannot be read.
bool InputSource::readsTheSameTwice() const {
    if (spool_) return true;
    struct stat status {};
    return path_ != standardInputPath && ::stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

InputSource InputSource::spooled() const {
    std::string directory = temporaryDirectory();
    std::string pattern = directory + "/zxrun-input-XXXXXX";
    int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (descriptor < 0) {
        throw InputError(name_ + ": --sample-rows 0 copies it to a temporary file, which cannot be made in " +
                         directory + ": " + errorText());
    }
    ::unlink(pattern.c_str());
    // The Spool owns the descriptor before anything below can throw, so a failed copy closes it
    // and frees the unlinked file's space.
    auto spool = std::make_shared<const Spool>(descriptor);
    std::unique_ptr<ByteSource> raw = open();
    std::vector<char> block(copyBlock);
    const std::string what = name_ + ": --sample-rows 0 copies it to a temporary file in " + directory +
                             ", which cannot be written: ";
    while (size_t count = raw->read(block.data(), block.size())) writeAll(descriptor, block.data(), count, what);
    InputSource copy(*this);
    copy.spool_ = std::move(spool);
    return copy;
}

std::unique_ptr<ByteSource> InputSource::open() const {
    // Tested first because a spooled standard input still has the path "-", and its bytes are
    // already used up.
    if (spool_) return std::make_unique<SpoolPass>(spool_, name_);
    if (path_ == standardInputPath) {
        // Closing the duplicate leaves descriptor 0 open, but both share one position, so a second
        // pass would not start over.
        int descriptor = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) throw InputError(name_ + ": cannot be opened: " + errorText());
        return std::make_unique<DescriptorSource>(descriptor, name_, false);
    }
    int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw InputError(name_ + ": cannot be opened: " + errorText());
    return std::make_unique<DescriptorSource>(descriptor, name_, true);
}

std::unique_ptr<ByteSource> InputSource::openDecoded(const InputDialect& dialect) const {
    std::unique_ptr<ByteSource> bytes = open();
    // Decompression comes first because the encoding describes the text inside the gzip data. Each
    // wrapper owns the source beneath it.
    if (dialect.gzip) bytes = std::make_unique<GzipSource>(std::move(bytes), name_);
    if (!dialect.encoding.empty()) bytes = std::make_unique<TranscodingSource>(std::move(bytes), dialect.encoding, name_);
    return bytes;
}

}  // namespace zxrun
