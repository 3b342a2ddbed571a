// The fingerprints that tie a resumable run's kept output to what made it
// (tools/resume_record.h): one per setting that changes the output, and
// one of the input's layout and covered records.
#ifndef ZXRUN_RESUME_FINGERPRINT_H
#define ZXRUN_RESUME_FINGERPRINT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/command_line.h"
#include "tools/input_layout.h"
#include "tools/record_batch.h"
#include "tools/resume_record.h"
#include "tools/sha256_digest.h"

namespace zxrun {

// The settings of line that change what a run writes: the service, the
// server (its address without user information; the reference services in
// process are one server whatever their ports), the block size, the
// macros, --trim, --allow-absent, --map, the host options (without the
// user information of a URL in them), the output format and gzip, the
// host encoding, the schema file's content, and how the input is written.
// Not the user, the password, the jobs or the connections, which change
// nothing in the output. line is the command line as given, before zxrun
// adds settings of its own.
std::vector<SettingFingerprint> settingFingerprints(const CommandLine& line);

// text without the user information of any URL in it ("http://ann:pw@host"
// reads "http://host"); a bare "user@host" loses "user@" too.
std::string withoutUserInformation(std::string_view text);

// The flags whose fingerprints differ between two runs (or that one of
// them has and the other not), in the order the record has them.
std::vector<std::string> changedSettings(const std::vector<SettingFingerprint>& recorded,
                                         const std::vector<SettingFingerprint>& now);

// The input's settled columns: names, kinds, lengths.
std::string layoutFingerprint(const InputLayout& layout);

// The records of an input, added batch by batch: each cell by its length
// and bytes.
class RecordsFingerprint {
public:
    // The first count records of batch.
    void add(const RecordBatch& batch, size_t count);
    std::string hex() { return digest_.hex(); }

private:
    Sha256Digest digest_;
};

}  // namespace zxrun

#endif
