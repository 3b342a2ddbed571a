// A job-status text reduced to one of five classes: 0 finished, 1 failed,
// 2 running, 3 waiting in the queue, 4 empty or not recognised. The first
// phrase of the table that occurs anywhere in the text decides.
#include <array>
#include <string_view>

#include "zxsrv.h"

namespace {

struct StatusPhrase {
    std::string_view phrase;
    double result;
};

constexpr std::array<StatusPhrase, 11> statusPhrases = {{
    {"success", 0},
    {"completed", 0},
    {"running", 2},
    {"aborted", 1},
    {"command error", 1},
    {"config error", 1},
    {"execution error", 1},
    {"locale error", 1},
    {"unknown error", 1},
    {"error error", 1},
    {"job is enqueued", 3},
}};

constexpr double unrecognised = 4;

}  // namespace

extern "C" double getStatus(const char* statusText) {
    int32_t length = wzstlen(statusText);
    if (length == 0) return unrecognised;
    for (const StatusPhrase& entry : statusPhrases) {
        if (wzbndx(statusText, length, entry.phrase.data(), static_cast<int32_t>(entry.phrase.size())) >= 0) {
            return entry.result;
        }
    }
    return unrecognised;
}
