/*
 * Decides whether a failed run can be gone on from, and leaves behind what a later run needs for
 * it. With --resume, resumeFrom comes first: it checks the record and moves the reader past the
 * covered records; startFromKept then copies the kept rows into the new output. At the end of a
 * run, keep writes a new record after a failure and forget removes the old one after a success.
 * They share resumed_, which stays empty without --resume and makes the skipped counts 0.
 */
#include "tools/resume_keeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "tools/file_identity.h"
#include "tools/input_error.h"
#include "tools/partial_output.h"
#include "tools/output_choice.h"
#include "tools/record_batch.h"
#include "tools/resume_fingerprint.h"

namespace zxrun {

namespace {

constexpr size_t recordsAtOnce = 4096;  // records read over at once

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string rowsText(int64_t rows) { return std::to_string(rows) + (rows == 1 ? " row" : " rows"); }

// Reads over up to rows records of reader, fingerprinting them; the records read.
int64_t readOver(InputReader& reader, int64_t rows, RecordsFingerprint& print) {
    // Each request is capped by what is still wanted, so the reader is not asked for a record
    // beyond rows: 10000 rows are asked for as 4096, 4096 and 1808. The run's next read then
    // starts at the first record not covered. A result below rows means that the input ended
    // early.
    RecordBatch batch;
    int64_t read = 0;
    while (read < rows && reader.next(batch, static_cast<size_t>(std::min<int64_t>(rows - read, recordsAtOnce)))) {
        print.add(batch, batch.records());
        read += static_cast<int64_t>(batch.records());
    }
    return read;
}

}  // namespace

// line, layout and codec are held by reference and must outlive the keeper; the settings and the
// schema are its own. Both paths derive from the output's name, so a resuming run finds the files
// only when it names the same output.
ResumeKeeper::ResumeKeeper(const CommandLine& line, std::vector<SettingFingerprint> settings,
                           std::vector<SchemaColumn> schema, const InputLayout& layout, const TextCodec& codec)
    : line_(line), settings_(std::move(settings)), schema_(std::move(schema)), layout_(layout), codec_(codec),
      recordPath_(resumeRecordPath(line.output)),
      partialPath_(line.output + ".partial") {}

std::optional<std::string> ResumeKeeper::unresumable(const CommandLine& line) {
    if (isStandardOutput(line.output)) {
        return "--resume: standard output cannot be resumed (the rows a failed run wrote to it are gone to its "
               "reader): write the output to a file";
    }
    struct stat status {};
    // A path stat cannot reach, such as an output not yet made, is not refused here. stat follows
    // links, so a link to a regular file passes.
    if (::stat(line.output.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return "--resume: " + line.output + " is not a regular file, which is written directly and keeps no rows " +
               "to go on from";
    }
    return std::nullopt;
}

// The checks that need only the record, the settled columns or a file's presence come before the
// covered records are read, which may take long. The reader must stand at the first record, as the
// digest was taken from there.
void ResumeKeeper::resumeFrom(InputReader& reader) {
    ResumeRecord record = readResumeRecord(recordPath_);
    std::vector<std::string> changed = changedSettings(record.settings, settings_);
    if (!changed.empty()) {
        throw InputError("--resume: " + joined(changed) + (changed.size() == 1 ? " differs" : " differ") +
                         " from the failed run's (" + recordPath_ +
                         "): give the settings of the failed run, or run without --resume");
    }
    // Both are dereferenced further down, so this has to come before the comparisons.
    if (!record.inputColumns || !record.inputRecords) {
        throw InputError("--resume: the failed run's input cannot be checked: " + record.inputUnchecked +
                         "; run without --resume");
    }
    std::string input = line_.input == "-" ? std::string("standard input") : line_.input;
    if (layoutFingerprint(reader.layout()) != *record.inputColumns) {
        throw InputError("--resume: the columns of " + input + " do not settle as in the failed run (their names, " +
                         "kinds or lengths differ): it is not the input of the failed run; run without --resume");
    }
    // symlink_status looks at the path itself and does not follow a link. A record that counts no
    // output bytes needs no kept file.
    if (record.outputBytes > 0 && !std::filesystem::exists(std::filesystem::symlink_status(partialPath_))) {
        throw InputError("--resume: " + partialPath_ + ", the rows the failed run kept, is missing");
    }
    RecordsFingerprint print;
    int64_t read = readOver(reader, record.coveredRows, print);
    // A short input gets its own message before the digests are compared: 700 records against 1000
    // covered is reported by the counts.
    if (read < record.coveredRows) {
        throw InputError("--resume: " + input + " has " + rowsText(read) + ", fewer than the " +
                         std::to_string(record.coveredRows) + " the failed run covered: it is not its input");
    }
    if (print.hex() != *record.inputRecords) {
        throw InputError("--resume: the first " + rowsText(record.coveredRows) + " of " + input +
                         " are not those the failed run covered: the input changed since; run without --resume");
    }
    // Set only once every check has passed, so a refusal leaves the skipped counts at 0.
    resumed_ = std::move(record);
}

void ResumeKeeper::startFromKept(OutputFile& file) {
    if (!resumed_) return;
    // resumeFrom has found the format and compression equal to the failed run's, so this choice
    // also describes how the kept rows were written.
    OutputChoice choice = chooseOutput(line_.output, line_.outputFormat, line_.gzipOutput);
    copyPartialOutput(PartialOutput{partialPath_, choice.gzip, choice.format}, *resumed_, file);
}

std::optional<std::string> ResumeKeeper::inputFingerprintFailure() const {
    if (!layout_.identity) {
        return std::string("it was read once (standard input, a pipe), and could not be read again to fingerprint "
                           "the rows it covered");
    }
    // Compares the file as it is now with the identity taken when the layout was settled. A digest
    // of a file changed since then would not describe the rows that were sent.
    if (identityOf(line_.input) != layout_.identity) return std::string("it changed during the failed run");
    return std::nullopt;
}

// A second reading of the input, as the run read it: the fingerprint of
// its first rows records.
std::string ResumeKeeper::recordedRecords(int64_t rows) const {
    // A new reader is needed because the run's own has already moved on. It gets the same schema,
    // codec, sample size and dialect, so that the records are split and settled the same way. The
    // InputError for too few rows is caught in keep and becomes a message.
    InputReader reader(line_.input, schema_, codec_, ReaderSettings{line_.sampleRows}, line_.dialect);
    RecordsFingerprint print;
    if (readOver(reader, rows, print) < rows) throw InputError("the input holds fewer rows than were sent");
    return print.hex();
}

std::vector<std::string> ResumeKeeper::keep(const OutputFile& file, const std::optional<std::string>& partial,
                                            const CoveredPoint& covered) {
    if (!file.replacesTarget()) return {};
    ::unlink(recordPath_.c_str());  // an older record is not left beside rows it does not describe
    // resumeFrom and startFromKept look only at partialPath_, so rows kept under another name
    // could not be found again.
    if (partial && *partial != partialPath_) {
        return {"no record for --resume was written: the kept rows are not in " + partialPath_};
    }
    // The record's totals include the rows this run started from; with those gone from the file,
    // the totals would be false.
    if (file.rowsInFile() < skippedOutputRows()) {
        return {"no record for --resume was written: the file lost rows the run had started from"};
    }
    ResumeRecord record;
    record.settings = settings_;
    // covered counts this run's own rows, while a record counts from the start of the input: a run
    // resumed after 1000 rows that covers 250 more records 1250.
    record.coveredRows = skippedRows() + covered.inputRows;
    if (record.coveredRows == 0) return {};  // nothing to go on from: a run without --resume starts afresh
    // When this run covered no line of its own, the line of the record it went on from still
    // holds.
    record.coveredLine = covered.lastLine > 0 ? covered.lastLine : (resumed_ ? resumed_->coveredLine : 0);
    record.outputRows = skippedOutputRows() + covered.outputRows;
    std::string input = line_.input == "-" ? std::string("standard input") : line_.input;
    // A failure to measure the output or to read the input again is turned into a message here, so
    // the caller can still report how the run itself failed.
    try {
        OutputChoice choice = chooseOutput(line_.output, line_.outputFormat, line_.gzipOutput);
        PartialMeasure measure = measurePartialOutput(PartialOutput{partialPath_, choice.gzip, choice.format}, record.outputRows);
        record.outputBytes = measure.bytes;
        record.outputDigest = measure.digest;
        std::optional<std::string> unchecked = inputFingerprintFailure();
        if (unchecked) {
            // The record is written even so, without the input's digests. resumeFrom refuses such
            // a record and gives this text as the reason.
            record.inputUnchecked = *unchecked;
        } else {
            record.inputColumns = layoutFingerprint(layout_);
            record.inputRecords = recordedRecords(record.coveredRows);
        }
    } catch (const std::exception& error) {
        return {std::string("no record for --resume was written: ") + error.what()};
    }
    std::string why;
    if (!writeResumeRecord(recordPath_, record, why)) {
        return {"no record for --resume was written: " + recordPath_ + ": " + why};
    }
    if (!record.inputRecords) return {"the record for --resume cannot check the input: " + record.inputUnchecked};
    return {"the results of the first " + rowsText(record.coveredRows) + " of " + input + " are kept; to go on " +
            "from there, run the same command with --resume (" + recordPath_ + " holds where)"};
}

void ResumeKeeper::forget(const OutputFile& file) {
    if (!file.replacesTarget()) return;
    ::unlink(recordPath_.c_str());
    // The kept rows are removed only if this run started from them; without --resume, a file of
    // that name is left alone.
    if (resumed_ && resumed_->outputBytes > 0) ::unlink(partialPath_.c_str());
}

}  // namespace zxrun
