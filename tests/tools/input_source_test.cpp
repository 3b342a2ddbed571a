// The input's bytes as the parser gets them: gzip decompressed (one member
// or several; a stream cut short or damaged is an error, after the bytes
// decoded before it), transcoded from the file's encoding to UTF-8 (a byte
// the encoding lacks is an error naming its line), and an input that reads
// once copied to a private file that no path leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/compression.h"
#include "tests/tools/temp_directory.h"
#include "tools/byte_source.h"
#include "tools/input_dialect.h"
#include "tools/input_error.h"
#include "tools/input_source.h"

namespace zxtest {
namespace {

using zxrun::InputDialect;
using zxrun::InputError;
using zxrun::InputSource;

struct Outcome {
    std::string bytes;                 // what was handed out before the end or the fault
    std::optional<std::string> fault;  // the InputError's text
};

// Every byte, read in reads of readSize, up to the end or the first fault.
Outcome readAll(const InputSource& input, const InputDialect& dialect, size_t readSize = 4096) {
    Outcome outcome;
    try {
        std::unique_ptr<zxrun::ByteSource> source = input.openDecoded(dialect);
        std::vector<char> block(readSize);
        while (size_t count = source->read(block.data(), block.size())) outcome.bytes.append(block.data(), count);
    } catch (const InputError& error) {
        outcome.fault = error.what();
    }
    return outcome;
}

InputDialect gzipped() {
    InputDialect dialect;
    dialect.gzip = true;
    return dialect;
}

InputDialect encodedIn(const std::string& encoding) {
    InputDialect dialect;
    dialect.encoding = encoding;
    return dialect;
}

bool contains(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

// Lines long enough that the gzip stream spans several reads of its own.
std::string manyLines(int count) {
    std::string text = "ID,TEXT\n";
    for (int line = 1; line <= count; ++line) text += std::to_string(line) + ",line " + std::to_string(line * 7919) + "\n";
    return text;
}

class InputSourceTest : public ::testing::Test {
protected:
    TempDirectory files;
};

TEST_F(InputSourceTest, GzipMembersDecompressWhole) {
    std::string first = manyLines(20000);
    std::string second = "20001,the second member\n";
    std::string path = files.write("in.csv.gz", zxprotocol::gzipCompress(first) + zxprotocol::gzipCompress(second));
    for (size_t readSize : {size_t{7}, size_t{256} << 10}) {
        Outcome outcome = readAll(InputSource(path), gzipped(), readSize);
        EXPECT_FALSE(outcome.fault) << *outcome.fault;
        EXPECT_TRUE(outcome.bytes == first + second) << "reads of " << readSize;
    }
}

struct DamageCase {
    const char* title;
    std::string bytes;
    std::string fault;  // what the message says
    bool intactBefore;  // what was handed out is the text's start (damage inside may decode as other bytes first)
};

TEST_F(InputSourceTest, ADamagedGzipStreamIsAnErrorAfterWhatItDecoded) {
    std::string text = manyLines(20000);
    std::string packed = zxprotocol::gzipCompress(text);
    std::string flipped = packed;
    for (size_t at = packed.size() / 2; at < packed.size() / 2 + 16; ++at) flipped[at] = static_cast<char>(~flipped[at]);
    std::string badCheck = packed;
    badCheck[badCheck.size() - 8] = static_cast<char>(~badCheck[badCheck.size() - 8]);  // the CRC-32
    const std::vector<DamageCase> cases = {
        {"cut in the middle", packed.substr(0, packed.size() / 2), "truncated", true},
        {"its trailer cut short", packed.substr(0, packed.size() - 3), "truncated", true},
        {"an empty file", "", "truncated", true},
        {"not gzip at all", text, "corrupt", true},
        {"bytes damaged in the middle", flipped, "corrupt", false},
        {"a wrong check sum", badCheck, "corrupt", true},
        {"garbage after the last member", packed + "garbage", "corrupt", true},
    };
    for (const DamageCase& test : cases) {
        Outcome outcome = readAll(InputSource(files.write("in.gz", test.bytes)), gzipped());
        ASSERT_TRUE(outcome.fault) << test.title;
        EXPECT_TRUE(contains(*outcome.fault, test.fault)) << test.title << ": " << *outcome.fault;
        EXPECT_TRUE(contains(*outcome.fault, "in.gz: line ")) << test.title << ": " << *outcome.fault;
        if (test.intactBefore) {
            EXPECT_TRUE(text.starts_with(outcome.bytes)) << test.title << ": not the text's start";
        }
    }
}

// The line a fault names counts the lines handed out before it.
TEST_F(InputSourceTest, ATruncatedGzipStreamNamesTheLineItStopsIn) {
    std::string text = manyLines(20000);
    std::string packed = zxprotocol::gzipCompress(text);
    Outcome outcome = readAll(InputSource(files.write("in.gz", packed.substr(0, packed.size() / 2))), gzipped());
    ASSERT_TRUE(outcome.fault);
    int64_t line = 1 + std::count(outcome.bytes.begin(), outcome.bytes.end(), '\n');
    EXPECT_TRUE(contains(*outcome.fault, "line " + std::to_string(line) + ":")) << *outcome.fault;
}

struct TranscodingCase {
    const char* title;
    std::string encoding;
    std::string bytes;
    std::string utf8;
};

TEST_F(InputSourceTest, TextsAreTranscodedToUtf8) {
    const std::vector<TranscodingCase> cases = {
        {"Latin-1", "latin1", "NAME\nJos\xE9 M\xFCller\n", "NAME\nJosé Müller\n"},
        {"ISO-8859-1", "ISO-8859-1", "\xC5ngstr\xF6m\n", "Ångström\n"},
        {"Windows-1252: euro sign and quotes", "windows-1252", "\x80 5,\x93" "caf\xE9\x94\n", "€ 5,“café”\n"},
        {"ISO-8859-15: its own euro sign", "ISO-8859-15", "\xA4\n", "€\n"},
        {"UTF-16 with its byte-order mark", "UTF-16", std::string("\xFF\xFE" "A\0\n\0\xE9\0", 8), "A\né"},
    };
    for (const TranscodingCase& test : cases) {
        Outcome outcome = readAll(InputSource(files.write("in.csv", test.bytes)), encodedIn(test.encoding), 8);
        EXPECT_FALSE(outcome.fault) << test.title << ": " << outcome.fault.value_or("");
        EXPECT_EQ(outcome.bytes, test.utf8) << test.title;
    }
}

struct TranscodingFaultCase {
    const char* title;
    std::string encoding;
    std::string bytes;
    std::string fault;
};

TEST_F(InputSourceTest, AByteTheEncodingLacksIsAnErrorNamingTheLine) {
    const std::vector<TranscodingFaultCase> cases = {
        {"Windows-1252 has no 0x81", "windows-1252", "A\n\x80\nx\x81y\n", "in.csv: line 3: the byte 0x81"},
        {"the file ends inside a UTF-16 character", "UTF-16LE", std::string("A\0\n\0B", 5),
         "in.csv: line 2: the file ends inside a character"},
        {"an encoding iconv does not know", "no-such-encoding", "A\n", "--input-encoding no-such-encoding"},
    };
    for (const TranscodingFaultCase& test : cases) {
        Outcome outcome = readAll(InputSource(files.write("in.csv", test.bytes)), encodedIn(test.encoding));
        ASSERT_TRUE(outcome.fault) << test.title;
        EXPECT_TRUE(contains(*outcome.fault, test.fault)) << test.title << ": " << *outcome.fault;
    }
}

// A pipe, written by a thread while it is copied.
class PipeWriter {
public:
    explicit PipeWriter(std::string text) {
        if (::pipe(ends_) != 0) throw std::runtime_error("no pipe");
        writer_ = std::thread([this, text = std::move(text)] {
            for (size_t at = 0; at < text.size();) {
                ssize_t count = ::write(ends_[1], text.data() + at, std::min<size_t>(text.size() - at, 5000));
                if (count <= 0) break;
                at += static_cast<size_t>(count);
            }
            ::close(ends_[1]);
        });
    }
    ~PipeWriter() {
        writer_.join();
        ::close(ends_[0]);
    }
    std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }

private:
    int ends_[2] = {-1, -1};
    std::thread writer_;
};

// The copy is made in $TMPDIR and unlinked at once: the directory holds no
// file of zxrun's while the copy is read, twice, with the same bytes.
TEST_F(InputSourceTest, AnInputThatReadsOnceIsSpooledToAPrivateCopy) {
    std::string text = manyLines(30000);
    std::string spoolDirectory = files.path("tmp");
    std::filesystem::create_directory(spoolDirectory);
    const char* before = std::getenv("TMPDIR");
    std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TMPDIR", spoolDirectory.c_str(), 1);
    {
        PipeWriter pipe(text);
        InputSource input(pipe.path());
        EXPECT_FALSE(input.readsTheSameTwice());
        InputSource copy = input.spooled();
        EXPECT_TRUE(copy.readsTheSameTwice());
        EXPECT_TRUE(std::filesystem::is_empty(spoolDirectory));
        for (int pass = 1; pass <= 2; ++pass) {
            Outcome outcome = readAll(copy, InputDialect{});
            EXPECT_FALSE(outcome.fault);
            EXPECT_TRUE(outcome.bytes == text) << "pass " << pass;
        }
    }
    ::setenv("TMPDIR", files.path("absent").c_str(), 1);
    {
        PipeWriter pipe("A\n1\n");
        try {
            InputSource(pipe.path()).spooled();
            ADD_FAILURE() << "a copy was made in a directory that does not exist";
        } catch (const InputError& error) {
            EXPECT_TRUE(contains(error.what(), files.path("absent"))) << error.what();
        }
    }
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace zxtest
