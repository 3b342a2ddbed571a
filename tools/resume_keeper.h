// What makes a failed run resumable, and what resumes it (`zxrun run
// --resume`, docs/zxrun.md "Resuming a failed run").
//
// A run to an output file that fails leaves, beside the rows it kept
// (OUT.partial), a record (OUT.zxrun-resume, tools/resume_record.h) of the
// input rows those rows cover. A run with --resume reads the record, refuses
// (InputError) when it is missing, when a setting that changes the output
// differs, when the input's covered records or its columns differ, or when
// the kept rows are fewer or other than the record says; else it reads over
// the covered records, starts its output from the kept rows (only as many as
// the record counts: rows written after the boundary are dropped) and sends
// the rest, so that its output is what one run that succeeded would write.
// A run that succeeds removes the record, and the kept rows it went on from.
#ifndef ZXRUN_RESUME_KEEPER_H
#define ZXRUN_RESUME_KEEPER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/covered_rows.h"
#include "tools/input_reader.h"
#include "tools/output_file.h"
#include "tools/resume_record.h"
#include "tools/schema.h"
#include "tools/text_codec.h"

namespace zxrun {

class ResumeKeeper {
public:
    // line: the command line as zxrun runs it; settings: the fingerprints of
    // the command line as given (tools/resume_fingerprint.h); layout: the
    // input's, as the run's reader settled it from schema.
    ResumeKeeper(const CommandLine& line, std::vector<SettingFingerprint> settings, std::vector<SchemaColumn> schema,
                 const InputLayout& layout, const TextCodec& codec);

    // --resume with an output that cannot be resumed (standard output, a
    // device) or an input that cannot be read again (standard input): the
    // usage error's text; nothing when it can.
    static std::optional<std::string> unresumable(const CommandLine& line);

    // --resume: the record checked, and the covered records read over from
    // reader, which has handed out none yet. InputError when refused.
    void resumeFrom(InputReader& reader);
    // The input rows read over, and the output rows the run starts from (0 without --resume).
    int64_t skippedRows() const noexcept { return resumed_ ? resumed_->coveredRows : 0; }
    int64_t skippedOutputRows() const noexcept { return resumed_ ? resumed_->outputRows : 0; }
    // --resume: the kept rows into the run's new output file, before any
    // other row. InputError when they are missing or not what was recorded.
    void startFromKept(OutputFile& file);

    // A failed run: its record written beside the output, for the covered
    // point of this run's own rows (the rows it started from not counted).
    // What to tell the user, one line each.
    std::vector<std::string> keep(const OutputFile& file, const std::optional<std::string>& partial,
                                  const CoveredPoint& covered);
    // A run that succeeded: the record goes, and the kept rows it went on from.
    void forget(const OutputFile& file);

private:
    std::optional<std::string> inputFingerprintFailure() const;
    std::string recordedRecords(int64_t rows) const;

    const CommandLine& line_;
    std::vector<SettingFingerprint> settings_;
    std::vector<SchemaColumn> schema_;
    const InputLayout& layout_;
    const TextCodec& codec_;
    std::string recordPath_;
    std::string partialPath_;
    std::optional<ResumeRecord> resumed_;  // the record gone on from, with --resume
};

}  // namespace zxrun

#endif
