// The record a failed run leaves beside its output, OUT.zxrun-resume, so
// that `zxrun run --resume` can go on from where the kept rows end
// (docs/zxrun.md, "Resuming a failed run").
//
// It holds what ties the kept rows (OUT.partial) to the run that wrote
// them, and no secret: fingerprints (SHA-256) of each setting that changes
// the output (a server address without its user information), of the
// input's column layout and of the covered input records, and of the
// kept output's first bytes, with the counts: input rows covered, output
// rows and bytes (decompressed, for gzip) that hold their results.
//
// The file is JSON, written to a fresh temporary name beside it (O_EXCL,
// O_NOFOLLOW, mode 0600) and renamed into place, so that a reader never
// sees half a record and nothing planted there is written through.
#ifndef ZXRUN_RESUME_RECORD_H
#define ZXRUN_RESUME_RECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zxrun {

// One setting's fingerprint: the flag that gives it, the digest of its value.
using SettingFingerprint = std::pair<std::string, std::string>;

struct ResumeRecord {
    std::vector<SettingFingerprint> settings;
    // The input's settled columns, and its first coveredRows records; absent
    // when the failed run could not read them again (an input read once, or
    // changed during the run): inputUnchecked then says why.
    std::optional<std::string> inputColumns;
    std::optional<std::string> inputRecords;
    std::string inputUnchecked;
    int64_t coveredRows = 0;  // input rows whose results are all in the kept output
    int64_t coveredLine = 0;  // the input line where the last of them starts (0: none)
    int64_t outputRows = 0;   // the kept output's rows that hold them
    int64_t outputBytes = 0;  // the kept output's bytes (decompressed) up to there, the header included
    std::string outputDigest;  // of those bytes
};

// OUT.zxrun-resume.
std::string resumeRecordPath(const std::string& output);

std::string recordJson(const ResumeRecord& record);
// nullopt, with why, for a text that is not such a record.
std::optional<ResumeRecord> parseRecordJson(const std::string& text, std::string& why);

// Written safely (above); false, with why, when it could not be.
bool writeResumeRecord(const std::string& path, const ResumeRecord& record, std::string& why);
// InputError when it is missing or cannot be read as a record.
ResumeRecord readResumeRecord(const std::string& path);

}  // namespace zxrun

#endif
