// getStatus: job-status texts reduced to 0 finished, 1 failed, 2 running,
// 3 queued, 4 empty or not recognised.
#include <gtest/gtest.h>

#include <string>

#include "zxsrv.h"

namespace {

// Checks getStatus with tables of texts and expected codes. Each table row becomes a test of its
// own, and the shared body hands the text over as a C string and compares the returned code. The
// groups differ in what they stress: a phrase alone, a phrase among other words, several phrases
// competing, and texts that must fall through to 4. A new phrase or a changed table order in
// getStatus needs matching rows here.
struct StatusCase {
    std::string text;  // may hold a NUL byte, which ends the text for getStatus
    double status;
};

// GoogleTest finds this overload through the namespace of StatusCase and prints the text in
// failure messages. Streaming a std::string writes its full length, so bytes after a NUL still
// appear.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << "\"" << c.text << "\""; }

class JobStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(JobStatusTest, FirstPhraseOfTheTableDecides) {
    const StatusCase& param = GetParam();
    // c_str() passes only a pointer, so getStatus cannot see the string's stored length. The exact
    // comparison of doubles works because the codes 0 to 4 are whole numbers that a double holds
    // exactly.
    EXPECT_EQ(getStatus(param.text.c_str()), param.status);
}

INSTANTIATE_TEST_SUITE_P(
    SinglePhrases, JobStatusTest,
    ::testing::Values(StatusCase{"success", 0},
                      StatusCase{"completed", 0},
                      StatusCase{"running", 2},
                      StatusCase{"aborted", 1},
                      StatusCase{"command error", 1},
                      StatusCase{"config error", 1},
                      StatusCase{"execution error", 1},
                      StatusCase{"locale error", 1},
                      StatusCase{"unknown error", 1},
                      StatusCase{"error error", 1},
                      StatusCase{"job is enqueued", 3}));

// Matching is by substring, without word boundaries: "unsuccessful" contains "success" and gives
// 0, and "xconfig errorx" contains "config error" and gives 1.
INSTANTIATE_TEST_SUITE_P(
    PhrasesAmongOtherWords, JobStatusTest,
    ::testing::Values(StatusCase{"Job 42 completed at 10:15", 0},
                      StatusCase{"the job was unsuccessful", 0},
                      StatusCase{"status: job is enqueued", 3},
                      StatusCase{"job is enqueued (position 3)", 3},
                      StatusCase{"abortedByUser", 1},
                      StatusCase{"xconfig errorx", 1}));

// The order of the table decides, not the order in the text.
INSTANTIATE_TEST_SUITE_P(
    SeveralPhrases, JobStatusTest,
    ::testing::Values(StatusCase{"running, execution error reported", 2},
                      StatusCase{"execution error while running", 2},
                      StatusCase{"unsuccessful: execution error", 0},
                      StatusCase{"aborted after success", 0},
                      StatusCase{"running; completed", 0},
                      StatusCase{"aborted while running", 2},
                      StatusCase{"job is enqueued, running", 2},
                      StatusCase{"job is enqueued after locale error", 1},
                      StatusCase{"job is enqueued; completed", 0},
                      StatusCase{"job is enqueued: aborted", 1}));

// The last two rows pass an explicit length because a plain literal would be cut at its NUL when
// the std::string is built. "pending", the NUL and "success" make 7 + 1 + 7 = 15 bytes.
INSTANTIATE_TEST_SUITE_P(
    Unrecognised, JobStatusTest,
    ::testing::Values(StatusCase{"", 4},
                      StatusCase{" ", 4},
                      // Case-sensitive.
                      StatusCase{"Success", 4},
                      StatusCase{"RUNNING", 4},
                      StatusCase{"Completed", 4},
                      StatusCase{"Job Is Enqueued", 4},
                      StatusCase{"Execution Error", 4},
                      // Error wording not in the table.
                      StatusCase{"disk error", 4},
                      StatusCase{"error", 4},
                      StatusCase{"execution  error", 4},
                      StatusCase{"executionerror", 4},
                      // Parts of phrases.
                      StatusCase{"succes", 4},
                      StatusCase{"runnin", 4},
                      StatusCase{"job is queued", 4},
                      StatusCase{"job is enqueue", 4},
                      // The text ends at its first NUL byte.
                      StatusCase{std::string("pending\0success", 15), 4},
                      StatusCase{std::string("\0running", 8), 4}));

}  // namespace
