// zxrun's output as a user sees it, zxrun run as a child process: standard
// output with "--output -" (and what a failed run leaves on it), JSON Lines
// parsed back by a real JSON parser, integers written as integers, gzip
// output by name or flag (its partial file too) read back with zlib, and the
// listing on standard output.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/tools/gunzip.h"
#include "tests/tools/scripted_http_server.h"
#include "tests/tools/temp_directory.h"
#include "tools/csv_parser.h"

namespace zxtest {
namespace {

using Table = std::vector<std::vector<std::string>>;

bool contains(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every line parsed as a JSON object; an empty list when a line is not one.
std::vector<rapidjson::Document> jsonLines(const std::string& text) {
    std::vector<rapidjson::Document> objects;
    for (const std::string& line : linesOf(text)) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
        EXPECT_FALSE(document.HasParseError()) << line;
        EXPECT_TRUE(document.IsObject()) << line;
        if (document.HasParseError() || !document.IsObject()) return {};
        objects.push_back(std::move(document));
    }
    return objects;
}

class ZxrunOutputTest : public ::testing::Test {
protected:
    ProcessOutcome zxrun(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--module", ZXRUN_MODULE});
        return runProcess(ZXRUN_PROGRAM, arguments, {{"ZXSRV_COMPRESSION", "never"}});
    }

    ProcessOutcome run(const std::string& input, const std::string& output, std::vector<std::string> extra,
                       const std::string& service = "echo") {
        std::vector<std::string> arguments = {"run", "--service", service, "--input", input, "--output", output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return zxrun(arguments);
    }

    // The records of CSV text, the header first.
    Table csvTable(const std::string& text) {
        zxrun::CsvParser parser(files.write("read-back.csv", text));
        Table table;
        zxrun::CsvRecord record;
        while (parser.next(record)) table.push_back(record.cells);
        return table;
    }

    TempDirectory files;
};

// Rows for the echo service (S1, S2 texts, N1 real, N2 integer, B1 boolean,
// D1 datetime): texts with quotes, backslashes, control bytes and
// non-ASCII; numbers integral, fractional, negative, huge; missing values;
// datetimes.
const char* everyKindCsv =
    "S1,S2,N1,N2,B1,D1\n"
    "\"say \"\"hi\"\", C:\\dir\\\",x,1.5,-100000,1,2024-03-05T14:30:15.25\n"
    "\"tab\tand\nline\",\"\x01 bell\x07\",-0.25,1000000000000000,0,1999-12-31T23:59:59\n"
    "Zoë Łukasz 日本 🎉,\"{\"\"json\"\": 1}\",1e+21,9007199254740992,1,\n"
    ",,,,0,1970-01-01T00:00:00\n"
    "plain,\\,100000,0,1,2024-01-01T12:00:00\n";

std::string jsonText(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

TEST_F(ZxrunOutputTest, JsonLinesParseBackToEveryValue) {
    std::string input = files.write("in.csv", everyKindCsv);
    std::string output = files.path("out.jsonl");
    ProcessOutcome outcome = run(input, output, {"--jobs", "1"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    std::string text = TempDirectory::read(output);
    std::vector<rapidjson::Document> rows = jsonLines(text);
    ASSERT_EQ(rows.size(), 5u) << text;

    struct Expected {
        std::string s1;
        std::string s2;
        std::optional<double> n1;
        std::optional<int64_t> n2;  // an integer to a JSON reader
        int64_t b1;
        std::optional<std::string> d1;
    };
    const std::vector<Expected> expected = {
        {"say \"hi\", C:\\dir\\", "x", 1.5, -100000, 1, "2024-03-05T14:30:15.25"},
        {"tab\tand\nline", "\x01 bell\x07", -0.25, 1000000000000000, 0, "1999-12-31T23:59:59"},
        {"Zoë Łukasz 日本 🎉", "{\"json\": 1}", 1e21, 9007199254740992, 1, std::nullopt},
        {"", "", std::nullopt, std::nullopt, 0, "1970-01-01T00:00:00"},
        {"plain", "\\", 100000, 0, 1, "2024-01-01T12:00:00"},
    };
    for (size_t row = 0; row < expected.size(); ++row) {
        const rapidjson::Document& object = rows[row];
        const Expected& want = expected[row];
        std::vector<std::string> keys;
        for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
            keys.emplace_back(member->name.GetString());
        }
        ASSERT_EQ(keys, (std::vector<std::string>{"S1", "S2", "N1", "N2", "B1", "D1"})) << row;
        ASSERT_TRUE(object["S1"].IsString() && object["S2"].IsString()) << row;
        EXPECT_EQ(jsonText(object["S1"]), want.s1) << row;
        EXPECT_EQ(jsonText(object["S2"]), want.s2) << row;
        if (want.n1) {
            ASSERT_TRUE(object["N1"].IsNumber()) << row;
            EXPECT_EQ(object["N1"].GetDouble(), *want.n1) << row;
        } else {
            EXPECT_TRUE(object["N1"].IsNull()) << row;
        }
        if (want.n2) {
            ASSERT_TRUE(object["N2"].IsInt64()) << row;
            EXPECT_EQ(object["N2"].GetInt64(), *want.n2) << row;
        } else {
            EXPECT_TRUE(object["N2"].IsNull()) << row;
        }
        ASSERT_TRUE(object["B1"].IsInt64()) << row;
        EXPECT_EQ(object["B1"].GetInt64(), want.b1) << row;
        if (want.d1) {
            ASSERT_TRUE(object["D1"].IsString()) << row;
            EXPECT_EQ(jsonText(object["D1"]), *want.d1) << row;
        } else {
            EXPECT_TRUE(object["D1"].IsNull()) << row;
        }
    }
    // No control byte is written raw: each line ends at its own LF.
    for (const std::string& line : linesOf(text)) {
        for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
    }
}

// The echo service's input with the given N1 cells, the other columns filled.
std::string echoCsv(const std::vector<std::string>& numbers) {
    std::string text = "S1,S2,N1,N2,B1,D1\n";
    for (size_t row = 0; row < numbers.size(); ++row) {
        text += "row " + std::to_string(row + 1) + ",x," + numbers[row] + "," + std::to_string(row * 1000) +
                ",1,2024-01-01T12:00:00\n";
    }
    return text;
}

TEST_F(ZxrunOutputTest, IntegersComeOutAsIntegersInCsv) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-100000", "-100000"},
        {"100000", "100000"},
        {"1e15", "1000000000000000"},
        {"9007199254740992", "9007199254740992"},
        {"9007199254740994", "9007199254740994"},
        {"1e16", "1e+16"},
        {"0.5", "0.5"},
        {"-2.5e-8", "-2.5e-08"},
    };
    std::vector<std::string> given;
    for (const auto& test : cases) given.push_back(test.first);
    std::string input = files.write("in.csv", echoCsv(given));
    std::string output = files.path("out.csv");
    ProcessOutcome outcome = run(input, output, {"--jobs", "1"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    Table table = csvTable(TempDirectory::read(output));
    ASSERT_EQ(table.size(), cases.size() + 1);
    for (size_t row = 0; row < cases.size(); ++row) {
        EXPECT_EQ(table[row + 1][2], cases[row].second) << cases[row].first;
        EXPECT_EQ(table[row + 1][3], std::to_string(row * 1000)) << "N2, row " << row + 1;
    }
}

// A run's output, whatever the format, the compression and the jobs, is
// the same bytes on standard output as in a file; nothing else is written
// there, and no file named "-" is made.
TEST_F(ZxrunOutputTest, DashWritesToStandardOutput) {
    std::vector<std::string> numbers;
    for (int row = 1; row <= 40; ++row) numbers.push_back(std::to_string(row) + ".25");
    std::string input = files.write("in.csv", echoCsv(numbers));
    struct OutputCase {
        std::string name;            // the file the same run writes, for comparison
        std::vector<std::string> flags;
        bool gzip;
    };
    const std::vector<OutputCase> cases = {
        {"out.csv", {}, false},
        {"out.jsonl", {"--output-format", "jsonl"}, false},
        {"out.csv.gz", {"--gzip-output"}, true},
        {"out.jsonl.gz", {"--output-format", "jsonl", "--gzip-output"}, true},
    };
    for (const OutputCase& test : cases) {
        std::string file = files.path(test.name);
        ProcessOutcome written = run(input, file, {"--jobs", "1", "--block-size", "4"});
        ASSERT_EQ(written.status, 0) << written.errors;
        std::string expected = TempDirectory::read(file);
        if (test.gzip) expected = gunzipWhole(expected).value_or("not one gzip stream");
        for (const char* jobs : {"1", "3"}) {
            std::vector<std::string> flags = test.flags;
            flags.insert(flags.end(), {"--jobs", jobs, "--block-size", "4"});
            ProcessOutcome outcome = run(input, "-", flags);
            std::string title = test.name + ", jobs " + jobs;
            ASSERT_EQ(outcome.status, 0) << title << ": " << outcome.errors;
            std::string out = test.gzip ? gunzipWhole(outcome.out).value_or("not one gzip stream") : outcome.out;
            EXPECT_EQ(out, expected) << title;
            EXPECT_TRUE(contains(outcome.errors, "40 rows in, 40 rows out")) << title << ": " << outcome.errors;
            EXPECT_TRUE(contains(outcome.errors, "output in standard output")) << title << ": " << outcome.errors;
            EXPECT_FALSE(std::filesystem::exists("-")) << title;
        }
    }
}

// The name says the format and the compression, the flags overrule the
// name's format; gzip output reads back (with zlib, as one whole stream) as
// the plain output of the format.
TEST_F(ZxrunOutputTest, TheOutputsNameOrTheFlagsChooseFormatAndCompression) {
    std::string input = files.write("in.csv", everyKindCsv);
    ASSERT_EQ(run(input, files.path("plain.csv"), {"--jobs", "1"}).status, 0);
    ASSERT_EQ(run(input, files.path("plain.jsonl"), {"--jobs", "1"}).status, 0);
    const std::string csv = TempDirectory::read(files.path("plain.csv"));
    const std::string jsonl = TempDirectory::read(files.path("plain.jsonl"));
    ASSERT_TRUE(contains(csv, "\r\n"));
    ASSERT_EQ(jsonl.front(), '{');
    struct NameCase {
        std::string name;
        std::vector<std::string> flags;
        bool gzip;
        const std::string& expected;
    };
    const std::vector<NameCase> cases = {
        {"a.csv.gz", {}, true, csv},
        {"b.jsonl.gz", {}, true, jsonl},
        {"c.ndjson", {}, false, jsonl},
        {"d.NDJSON.GZ", {}, true, jsonl},
        {"e.csv", {"--output-format", "jsonl"}, false, jsonl},
        {"f.jsonl", {"--output-format", "csv"}, false, csv},
        {"g.out", {"--gzip-output"}, true, csv},
        {"h.jsonl.gz", {"--output-format", "csv"}, true, csv},
    };
    for (const NameCase& test : cases) {
        std::vector<std::string> flags = test.flags;
        flags.insert(flags.end(), {"--jobs", "2"});
        std::string output = files.path(test.name);
        ProcessOutcome outcome = run(input, output, flags);
        ASSERT_EQ(outcome.status, 0) << test.name << ": " << outcome.errors;
        std::string bytes = TempDirectory::read(output);
        EXPECT_EQ(test.gzip ? gunzipWhole(bytes).value_or("not one gzip stream") : bytes, test.expected) << test.name;
    }
}

// A run stopped by the server's refusal of its third block (10 rows a
// block): the 20 rows before it, whole, in every format, on standard output
// or in the partial file.
TEST_F(ZxrunOutputTest, AFailedRunLeavesItsWholeRowsInEveryFormat) {
    std::string rows = "TEXT\n";
    for (int row = 1; row <= 50; ++row) rows += "row " + std::to_string(row) + "\n";
    std::string input = files.write("in.csv", rows);
    Table expectedCsv = {{"ECHOED"}};
    std::string expectedJsonl;
    for (int row = 1; row <= 20; ++row) {
        expectedCsv.push_back({"row " + std::to_string(row)});
        expectedJsonl += "{\"ECHOED\":\"row " + std::to_string(row) + "\"}\n";
    }
    struct FailedCase {
        std::string output;  // "-", or the name whose partial file holds the rows
        std::vector<std::string> flags;
        bool gzip;
        bool jsonl;
    };
    const std::vector<FailedCase> cases = {
        {"-", {}, false, false},
        {"-", {"--output-format", "jsonl"}, false, true},
        {"-", {"--gzip-output"}, true, false},
        {"out.csv.gz", {}, true, false},
        {"out.jsonl", {}, false, true},
        {"out.jsonl.gz", {}, true, true},
    };
    for (const FailedCase& test : cases) {
        ScriptedHttpServer server("scripted");
        server.answerBlockWith(3, {500, R"({"error":{"message":"Service failed","detail":"a block refused"}})"});
        std::vector<std::string> flags = test.flags;
        flags.insert(flags.end(), {"--server", "http://127.0.0.1", "--port", std::to_string(server.port()),
                                   "--block-size", "10", "--timeout", "30", "--jobs", "1"});
        bool toStandardOutput = test.output == "-";
        std::string output = toStandardOutput ? "-" : files.path(test.output);
        std::string title = test.output + (test.flags.empty() ? "" : " " + test.flags.front());
        ProcessOutcome outcome = run(input, output, flags, "scripted");
        EXPECT_EQ(outcome.status, 12) << title << ": " << outcome.errors;

        std::string bytes = toStandardOutput ? outcome.out : TempDirectory::read(output + ".partial");
        if (toStandardOutput) {
            EXPECT_TRUE(contains(outcome.errors, "20 whole rows were written to standard output before the failure"))
                << title << ": " << outcome.errors;
        } else {
            EXPECT_FALSE(std::filesystem::exists(output)) << title;
            EXPECT_TRUE(contains(outcome.errors, "the 20 whole rows written before the failure are in " + output +
                                                     ".partial"))
                << title << ": " << outcome.errors;
        }
        std::string text = test.gzip ? gunzipWhole(bytes).value_or("not one gzip stream") : bytes;
        if (test.jsonl) {
            EXPECT_EQ(text, expectedJsonl) << title;
            EXPECT_EQ(jsonLines(text).size(), 20u) << title;
        } else {
            EXPECT_EQ(csvTable(text), expectedCsv) << title;
        }
    }
}

// With jobs a failed run leaves on standard output the whole chunks that
// completed before the first that did not: whichever call met the refused
// block, the rows there are a prefix of whole rows, exactly as many as the
// summary says, and complete up to the input row it names.
TEST_F(ZxrunOutputTest, WithJobsStandardOutputHoldsTheCompleteChunksTheSummaryNames) {
    std::string rows = "TEXT\n";
    for (int row = 1; row <= 50; ++row) rows += "row " + std::to_string(row) + "\n";
    std::string input = files.write("in.csv", rows);
    for (bool gzip : {false, true}) {
        ScriptedHttpServer server("scripted");
        server.answerBlockWith(3, {500, R"({"error":{"message":"Service failed","detail":"a block refused"}})"});
        std::vector<std::string> flags = {"--server", "http://127.0.0.1", "--port", std::to_string(server.port()),
                                          "--block-size", "10", "--timeout", "30", "--jobs", "2"};
        if (gzip) flags.push_back("--gzip-output");
        ProcessOutcome outcome = run(input, "-", flags, "scripted");
        EXPECT_EQ(outcome.status, 12) << outcome.errors;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(outcome.errors, found,
                                      std::regex("; (\\d+) whole rows? (were|was) written to standard output before the "
                                                 "failure; the results are complete up to input row (\\d+), line")))
            << outcome.errors;
        int written = std::stoi(found[1].str());
        EXPECT_EQ(std::stoi(found[3].str()), written);  // one output row per input row
        std::string text = gzip ? gunzipWhole(outcome.out).value_or("not one gzip stream") : outcome.out;
        Table expected;
        if (written > 0) expected.push_back({"ECHOED"});
        for (int row = 1; row <= written; ++row) expected.push_back({"row " + std::to_string(row)});
        EXPECT_EQ(text.empty() ? Table{} : csvTable(text), expected) << (gzip ? "gzip" : "plain");
    }
}

// Without --output the listing goes to standard output, in the format asked
// for; the log lines per field stay on standard error unless --quiet.
TEST_F(ZxrunOutputTest, TheListingGoesToStandardOutputInEitherFormat) {
    ProcessOutcome outcome = zxrun({"list", "--service", "date_parse", "--output-format", "jsonl"});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.out,
              "{\"NAME\":\"TEXT\",\"TYPE\":\"C\",\"LENGTH\":160,\"CLASS\":\"INPUT\"}\n"
              "{\"NAME\":\"VALUE\",\"TYPE\":\"N\",\"LENGTH\":8,\"CLASS\":\"OUTPUT\"}\n"
              "{\"NAME\":\"OK\",\"TYPE\":\"N\",\"LENGTH\":8,\"CLASS\":\"OUTPUT\"}\n");
    EXPECT_TRUE(contains(outcome.errors, "              1 TEXT  C    160 INPUT")) << outcome.errors;
    EXPECT_TRUE(contains(outcome.errors, "zxrun: listed 3 fields\n")) << outcome.errors;

    ProcessOutcome quiet = zxrun({"list", "--service", "date_parse", "--quiet"});
    ASSERT_EQ(quiet.status, 0) << quiet.errors;
    EXPECT_EQ(csvTable(quiet.out), (Table{{"NAME", "TYPE", "LENGTH", "CLASS"},
                                          {"TEXT", "C", "160", "INPUT"},
                                          {"VALUE", "N", "8", "OUTPUT"},
                                          {"OK", "N", "8", "OUTPUT"}}));
    EXPECT_FALSE(contains(quiet.errors, " INPUT")) << quiet.errors;
}

}  // namespace
}  // namespace zxtest
