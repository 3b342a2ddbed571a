/*
 * Reduces a run's settings, its input's columns and its records to digests, so that a later run
 * can be compared with a failed one without storing the values. settingFingerprints collects one
 * digest per flag, and changedSettings matches two such lists by flag name. Labels such as "on" or
 * "(not given)" are digested too, so rewording one makes earlier records compare as changed. The
 * columns and the records have digests of their own, taken over their fields in order.
 */
#include "tools/resume_fingerprint.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/input_error.h"
#include "tools/output_choice.h"

namespace zxrun {

namespace {

// Collects the prints in the order of the add calls, which is also the order in which
// changedSettings names the flags. The flag is digested along with the value, so equal values
// under two flags are fed to the digest differently. take moves the list out, so it comes last.
class Fingerprints {
public:
    void add(const std::string& flag, std::string_view value) {
        Sha256Digest digest;
        digest.addField(flag);
        digest.addField(value);
        prints_.emplace_back(flag, digest.hex());
    }
    template <class Value>
    void addOptional(const std::string& flag, const std::optional<Value>& value) {
        // The "=" before a given value keeps it apart from this marker: a value typed as "(not
        // given)" is digested as "=(not given)".
        if (!value) return add(flag, "(not given)");
        if constexpr (std::is_same_v<Value, std::string>) {
            add(flag, "=" + *value);
        } else {
            add(flag, "=" + std::to_string(*value));
        }
    }
    std::vector<SettingFingerprint> take() { return std::move(prints_); }

private:
    std::vector<SettingFingerprint> prints_;
};

std::string fileContent(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError(path + ": cannot be read");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Where the authority of a URL (or of a bare address) that starts at begin ends.
size_t authorityEnd(std::string_view text, size_t begin) {
    size_t end = begin;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != ' ') ++end;
    return end;
}

}  // namespace

std::string withoutUserInformation(std::string_view text) {
    std::string out;
    size_t copied = 0;
    size_t separator = text.find("://");
    bool bare = separator == std::string_view::npos;
    size_t begin = bare ? 0 : separator + 3;
    // begin equals the size when the text ends in "://"; the authority is then empty and nothing
    // is cut.
    while (begin <= text.size()) {
        size_t end = authorityEnd(text, begin);
        size_t at = text.substr(begin, end - begin).rfind('@');
        if (at != std::string_view::npos) {
            out += text.substr(copied, begin - copied);
            copied = begin + at + 1;
        }
        if (bare) break;
        separator = text.find("://", end);
        if (separator == std::string_view::npos) break;
        begin = separator + 3;
    }
    out += text.substr(copied);
    return out;
}

std::vector<SettingFingerprint> settingFingerprints(const CommandLine& line) {
    Fingerprints prints;
    const RequestFlags& request = line.request;
    prints.add("--service", request.service);
    std::optional<std::string> server;
    if (request.server) server = withoutUserInformation(*request.server);
    prints.addOptional("--server", server);
    prints.addOptional("--port", request.port);
    prints.add("--block-size", std::to_string(request.blockSize));
    prints.addOptional("--macros", request.macros);
    prints.add("--trim", request.trimText ? "on" : "off");
    prints.add("--allow-absent", request.allowAbsentColumns ? "on" : "off");
    // A NUL closes every field and column, so that the pairs "ab", "c" and "a", "bc" do not run
    // together into the same text. The order of the mappings counts as well.
    std::string mappings;
    for (const ColumnMapping& mapping : line.columnMap) mappings += mapping.field + '\0' + mapping.column + '\0';
    prints.add("--map", mappings);
    std::string options;
    for (const auto& [name, value] : line.options) options += name + '\0' + withoutUserInformation(value) + '\0';
    prints.add("--option", options);
    std::string keptNames;
    for (const std::string& name : line.keep.names) keptNames += name + '\0';
    prints.add("--keep", keptNames);
    prints.add("--keep-all", line.keep.all ? "on" : "off");
    prints.add("--keep-prefix", line.keep.prefix);
    // What chooseOutput settles on is digested, not the flags as typed, so two command lines that
    // lead to the same format and compression agree here.
    OutputChoice output = chooseOutput(line.output, line.outputFormat, line.gzipOutput);
    prints.add("--output-format", output.format == OutputFormat::jsonLines ? "jsonl" : "csv");
    prints.add("--gzip-output", output.gzip ? "on" : "off");
    prints.add("--encoding", line.encoding == zxhost::HostEncoding::latin1 ? "latin1" : "utf-8");
    // The path is not digested, so a schema file may move, but an edit to it under the same name
    // shows as a change. One that cannot be opened ends in an InputError.
    prints.add("--schema", line.schema.empty() ? std::string("(not given)") : "=" + fileContent(line.schema));
    InputDialect dialect = settledFor(line.dialect, line.input);
    prints.add("--delimiter", std::string(1, dialect.delimiter));
    prints.add("--no-header", dialect.header ? "off" : "on");
    prints.add("--skip-lines", std::to_string(dialect.skipLines));
    prints.add("--comment", dialect.comment ? std::string(1, *dialect.comment) : std::string());
    prints.add("--input-encoding", dialect.encoding);
    prints.add("--gzip", dialect.gzip ? "on" : "off");
    return prints.take();
}

std::vector<std::string> changedSettings(const std::vector<SettingFingerprint>& recorded,
                                         const std::vector<SettingFingerprint>& now) {
    std::vector<std::string> changed;
    auto named = [](const std::vector<SettingFingerprint>& prints, const std::string& flag) {
        return std::find_if(prints.begin(), prints.end(),
                            [&flag](const SettingFingerprint& print) { return print.first == flag; });
    };
    // Recorded flags come first, then those only now has. With A=1, B=2 recorded and B=3, C=4 now,
    // the result is A, B, C.
    for (const SettingFingerprint& print : recorded) {
        auto same = named(now, print.first);
        if (same == now.end() || same->second != print.second) changed.push_back(print.first);
    }
    for (const SettingFingerprint& print : now) {
        if (named(recorded, print.first) == recorded.end()) changed.push_back(print.first);
    }
    return changed;
}

std::string layoutFingerprint(const InputLayout& layout) {
    Sha256Digest digest;
    digest.addNumber(static_cast<int64_t>(layout.columns.size()));
    for (const ColumnSpec& column : layout.columns) {
        digest.addField(column.name);
        digest.addNumber(static_cast<int64_t>(column.kind));
        digest.addNumber(column.length);
        digest.addNumber(column.described ? 1 : 0);
    }
    return digest.hex();
}

void RecordsFingerprint::add(const RecordBatch& batch, size_t count) {
    // Neither count nor the batch's size enters the digest, so it does not depend on how the
    // records were split into batches. Nor does the number of columns, which layoutFingerprint
    // covers.
    for (size_t record = 0; record < count; ++record) {
        for (size_t column = 0; column < batch.columns; ++column) digest_.addField(batch.cell(record, column));
    }
}

}  // namespace zxrun
