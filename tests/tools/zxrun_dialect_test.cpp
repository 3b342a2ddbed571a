// zxrun reading the files and pipes users have, as a user runs it (a child
// process with the reference services in process, the echo service writing
// every row back): TAB and ';' files, a byte-order mark and CRLF, Latin-1
// and Windows-1252 texts, gzip (whole, and truncated), lines above the
// header, comments, standard input (also read whole first, through a copy
// that is left nowhere), files without a header, and the hint for a file
// split by another delimiter than the one it is read with. Each dialect is
// read by one call, by calls in parallel and in two passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "protocol/compression.h"
#include "tests/support/child_process.h"
#include "tests/tools/csv_tables.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"

namespace zxtest {
namespace {

using namespace std::chrono_literals;
using Table = std::vector<std::vector<std::string>>;

// The echo service's columns and rows it writes back as they are, with
// texts beyond ASCII that Latin-1 holds (é, ü) and, where with euro, that
// only Windows-1252 does (€, “ ”).
Table people(bool withEuro) {
    Table table = {{"S1", "S2", "N1", "N2", "B1", "D1"}};
    for (int row = 1; row <= 9; ++row) {
        std::string text = withEuro ? "“Café” " + std::to_string(row) + " €" : "Café Müller " + std::to_string(row);
        table.push_back({text, "a,b;c|d", std::to_string(row) + ".5", std::to_string(row * 7), std::to_string(row % 2),
                         "2024-03-1" + std::to_string(row) + "T12:00:00"});
    }
    return table;
}

// The table written with a delimiter and a line end; a cell holding the
// delimiter or a quote is quoted.
std::string written(const Table& table, char delimiter, const std::string& lineEnd = "\n") {
    std::string text;
    for (const auto& row : table) {
        for (size_t index = 0; index < row.size(); ++index) {
            const std::string& cell = row[index];
            bool quote = cell.find(delimiter) != std::string::npos || cell.find('"') != std::string::npos;
            if (index > 0) text += delimiter;
            text += quote ? "\"" + cell + "\"" : cell;
        }
        text += lineEnd;
    }
    return text;
}

// UTF-8 into Latin-1 or Windows-1252, for the few characters the tables hold.
std::string encoded(const std::string& utf8, bool windows1252) {
    const std::map<std::string, std::string> bytes = {
        {"é", "\xE9"}, {"ü", "\xFC"}, {"€", "\x80"}, {"“", "\x93"}, {"”", "\x94"}};
    std::string text;
    for (size_t at = 0; at < utf8.size();) {
        bool replaced = false;
        for (const auto& [character, byte] : bytes) {
            if (utf8.compare(at, character.size(), character) == 0 && (windows1252 || byte[0] != '\x80')) {
                text += byte;
                at += character.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) text += utf8[at++];
    }
    return text;
}

bool contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

class ZxrunDialectTest : public ::testing::Test {
protected:
    std::vector<std::string> arguments(const std::string& input, const std::vector<std::string>& extra) const {
        std::vector<std::string> all = {"run", "--service", "echo", "--input", input, "--output", output,
                                        "--module", ZXRUN_MODULE};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    ProcessOutcome run(const std::string& input, const std::vector<std::string>& extra) const {
        return runProcess(ZXRUN_PROGRAM, arguments(input, extra), {{"TMPDIR", spoolDirectory}});
    }

    // A child reading text on its standard input.
    int runOnStandardInput(const std::string& text, const std::vector<std::string>& extra, std::string& errors) const {
        ChildSetup setup;
        setup.arguments = arguments("-", extra);
        setup.input = text;
        setup.environment = {{"TMPDIR", spoolDirectory}};
        ChildProcess child(ZXRUN_PROGRAM, setup);
        if (!child.started()) return -1;
        std::optional<int> status = child.exitStatus(120s);  // a hang guard only
        errors = child.errors();
        return status.value_or(-1);
    }

    void SetUp() override { std::filesystem::create_directory(spoolDirectory); }

    TempDirectory files;
    std::string output = files.path("out.csv");
    std::string spoolDirectory = files.path("tmp");
};

struct DialectRunCase {
    const char* title;
    std::string name;   // the input file's
    std::string bytes;  // its content
    std::vector<std::string> flags;
    Table expected;  // the output
};

// The ways a dialect is read: one call, calls in parallel over chunks of a
// few rows, the whole input first (two passes), a sample of one record.
const std::vector<std::vector<std::string>> readings = {
    {"--jobs", "1"},
    {"--jobs", "3", "--block-size", "2"},
    {"--jobs", "1", "--sample-rows", "0"},
    {"--jobs", "2", "--block-size", "1", "--sample-rows", "1"},
};

TEST_F(ZxrunDialectTest, EveryDialectReadsBackTheSameRows) {
    const Table plain = people(true);
    const Table latin = people(false);
    std::string header = written({plain[0]}, ',');
    std::string rows = written(Table(plain.begin() + 1, plain.end()), ',');
    const std::vector<DialectRunCase> cases = {
        {"TAB, --tab", "in.tsv", written(plain, '\t'), {"--tab"}, plain},
        {"TAB, --delimiter \\t", "in.tsv", written(plain, '\t'), {"--delimiter", "\\t"}, plain},
        {"';' with a BOM and CRLF", "in.csv", "\xEF\xBB\xBF" + written(plain, ';', "\r\n"), {"--delimiter", ";"}, plain},
        {"'|'", "in.csv", written(plain, '|'), {"--delimiter", "|"}, plain},
        {"a title line above the header", "in.csv", "Exported on \"Monday\", 5 rows\n" + written(plain, ','),
         {"--skip-lines", "1"}, plain},
        {"comments", "in.csv", "# made by hand\n" + header + "#S1,S2 once more\n" + rows + "# the end\n",
         {"--comment", "#"}, plain},
        {"Latin-1", "in.csv", encoded(written(latin, ','), false), {"--input-encoding", "latin1"}, latin},
        {"Windows-1252, CRLF", "in.csv", encoded(written(plain, ',', "\r\n"), true),
         {"--input-encoding", "windows-1252"}, plain},
        {"gzip by its name", "in.csv.gz", zxprotocol::gzipCompress(written(plain, ',')), {}, plain},
        {"gzip by the flag, TAB, Latin-1", "in.data", zxprotocol::gzipCompress(encoded(written(latin, '\t'), false)),
         {"--gzip", "--tab", "--input-encoding", "ISO-8859-1"}, latin},
    };
    for (const DialectRunCase& test : cases) {
        std::string input = files.write(test.name, test.bytes);
        for (const std::vector<std::string>& reading : readings) {
            std::vector<std::string> flags = test.flags;
            flags.insert(flags.end(), reading.begin(), reading.end());
            std::string shown = std::string(test.title) + " with " + ::testing::PrintToString(reading);
            std::filesystem::remove(output);
            ProcessOutcome outcome = run(input, flags);
            ASSERT_EQ(outcome.status, 0) << shown << ": " << outcome.errors;
            EXPECT_EQ(readCsv(output), test.expected) << shown;
        }
    }
}

struct PipeCase {
    const char* title;
    std::string bytes;
    std::vector<std::string> flags;
};

// Standard input is read once; read whole first, it is copied to a private
// file in $TMPDIR that is gone when zxrun ends, whatever the outcome.
TEST_F(ZxrunDialectTest, StandardInputIsReadOnceOrThroughACopy) {
    const Table table = people(true);
    std::string text = written(table, ';');
    const std::vector<PipeCase> cases = {
        {"read once", text, {"--delimiter", ";"}},
        {"read whole first", text, {"--delimiter", ";", "--sample-rows", "0"}},
        {"read whole first, with jobs", text, {"--delimiter", ";", "--sample-rows", "0", "--jobs", "3", "--block-size", "2"}},
        {"gzip, read whole first", zxprotocol::gzipCompress(text), {"--delimiter", ";", "--gzip", "--sample-rows", "0"}},
    };
    for (const PipeCase& test : cases) {
        std::filesystem::remove(output);
        std::string errors;
        EXPECT_EQ(runOnStandardInput(test.bytes, test.flags, errors), 0) << test.title << ": " << errors;
        EXPECT_EQ(readCsv(output), table) << test.title;
        EXPECT_TRUE(std::filesystem::is_empty(spoolDirectory)) << test.title << ": a copy was left behind";
    }
    std::string errors;
    std::string bad = text + "\"never closed;x\n";
    EXPECT_EQ(runOnStandardInput(bad, {"--delimiter", ";", "--sample-rows", "0"}, errors), 2) << errors;
    EXPECT_TRUE(contains(errors, "standard input: line 11")) << errors;
    EXPECT_TRUE(std::filesystem::is_empty(spoolDirectory)) << "a failed run left its copy behind";
}

struct FaultCase {
    const char* title;
    std::string name;
    std::string bytes;
    std::vector<std::string> flags;
    std::vector<std::string> said;  // what the error says
};

// A fault in how the input is written is an input error (exit status 2)
// that says where it is and, for a likely delimiter, which flag to try;
// the service's binding error never comes first, and no output is made.
TEST_F(ZxrunDialectTest, DialectFaultsAreInputErrorsThatSayWhatToDo) {
    const Table table = people(true);
    std::string packed = zxprotocol::gzipCompress(written(table, ','));
    const std::vector<FaultCase> cases = {
        {"a ';' file read with commas", "in.csv", "CODE;NAME\n1;Ann\n", {}, {"line 1", "\"CODE;NAME\"", "--delimiter ';'"}},
        {"a TAB file read with commas", "in.csv", "CODE\tNAME\n1\tAnn\n", {}, {"try --tab"}},
        {"a '|' file, no header", "in.csv", "1|Ann\n", {"--no-header"}, {"first record", "--delimiter '|'"}},
        {"a truncated gzip file", "in.csv.gz", packed.substr(0, packed.size() - 6), {}, {"in.csv.gz: line ", "truncated"}},
        {"a corrupt gzip file", "in.csv.gz", "not gzip\n", {}, {"in.csv.gz: line 1:", "corrupt"}},
        {"a byte Windows-1252 lacks", "in.csv", encoded(written(table, ','), true) + "x\x81,a,1,1,1,\n",
         {"--input-encoding", "windows-1252"}, {"in.csv: line 11: the byte 0x81"}},
        {"an encoding nobody knows", "in.csv", written(table, ','), {"--input-encoding", "klingon"},
         {"--input-encoding klingon"}},
        {"a comment character that is the delimiter", "in.csv", written(table, ';'),
         {"--delimiter", ";", "--comment", ";"}, {"--comment"}},
        {"Latin-1 read as UTF-8", "in.csv", encoded(written(people(false), ','), false), {},
         {"in.csv: line 2, column 1 (S1): the text is not valid UTF-8"}},
    };
    for (const FaultCase& test : cases) {
        std::string input = files.write(test.name, test.bytes);
        ProcessOutcome outcome = run(input, test.flags);
        EXPECT_EQ(outcome.status, 2) << test.title << ": " << outcome.errors;
        for (const std::string& fragment : test.said) {
            EXPECT_TRUE(contains(outcome.errors, fragment)) << test.title << ": " << outcome.errors;
        }
        EXPECT_FALSE(contains(outcome.errors, "could not be bound")) << test.title << ": " << outcome.errors;
        EXPECT_FALSE(std::filesystem::exists(output)) << test.title;
    }
}

// A gzip file cut short after the sample ends the run as any later fault
// does: the rows decoded before it are kept as the partial output, and the
// run fails; it never ends as if the input had ended there.
TEST_F(ZxrunDialectTest, AGzipFileCutShortFailsTheRunAfterItsWholeRows) {
    Table table = {{"S1", "S2", "N1", "N2", "B1", "D1"}};
    for (int row = 1; row <= 20000; ++row) {
        table.push_back({"r" + std::to_string(row * 7919 % 10007), "x", "1.5", std::to_string(row), "1", "2024-03-15T12:00:00"});
    }
    std::string packed = zxprotocol::gzipCompress(written(table, ','));
    std::string input = files.write("in.csv.gz", packed.substr(0, packed.size() / 2));
    ProcessOutcome outcome = run(input, {"--sample-rows", "100", "--block-size", "100", "--jobs", "1"});
    EXPECT_EQ(outcome.status, 2) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "truncated")) << outcome.errors;
    EXPECT_FALSE(std::filesystem::exists(output));
    ASSERT_TRUE(std::filesystem::exists(output + ".partial")) << outcome.errors;
    Table partial = readCsv(output + ".partial");
    ASSERT_GT(partial.size(), 1u);
    ASSERT_LT(partial.size(), table.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), table.begin()));
}

struct HeaderlessCase {
    const char* title;
    std::string bytes;
    std::vector<std::string> flags;
    std::string said;
};

// Without a header the first record is data (checked as a row, not as
// names) and the columns are named by position, as a schema names them.
TEST_F(ZxrunDialectTest, WithoutAHeaderColumnsAreNamedByPosition) {
    std::string schema = files.write("schema.txt", "2 numeric\n");
    const std::vector<HeaderlessCase> cases = {
        {"a schema by position", "x,abc\n", {"--schema", schema}, "in.csv: line 1, column 2 (2): \"abc\" does not read"},
        {"after lines skipped", "title\nx,1\ny,two\n", {"--schema", schema, "--skip-lines", "1"},
         "in.csv: line 3, column 2 (2): \"two\" does not read"},
        {"the first record's cells are checked", std::string("a\0,1\n", 5), {},
         "in.csv: line 1, column 1 (1): the text holds a NUL byte"},
    };
    for (const HeaderlessCase& test : cases) {
        std::vector<std::string> flags = {"--no-header", "--jobs", "1"};
        flags.insert(flags.end(), test.flags.begin(), test.flags.end());
        ProcessOutcome outcome = run(files.write("in.csv", test.bytes), flags);
        EXPECT_EQ(outcome.status, 2) << test.title << ": " << outcome.errors;
        EXPECT_TRUE(contains(outcome.errors, test.said)) << test.title << ": " << outcome.errors;
    }
}

}  // namespace
}  // namespace zxtest
