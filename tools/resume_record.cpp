/*
 * Turns a ResumeRecord into JSON and back, and moves that text to and from its file.
 * writeResumeRecord builds the whole text first and puts it in place through a temporary file;
 * readResumeRecord loads the text and leaves judging it to parseRecordJson. The key names are
 * spelled out in both recordJson and parseRecordJson and must change together. Writing reports a
 * failure by false and a reason, reading by an InputError.
 */
#include "tools/resume_record.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/input_error.h"
#include "tools/output_file.h"

namespace zxrun {

namespace {

// parseRecordJson accepts this number alone, so raising it makes every record written before
// unreadable to --resume. It should go up when the meaning of a field changes.
constexpr int recordVersion = 1;
constexpr char versionKey[] = "zxrun-resume";
// Bounds the tries in writeResumeRecord, where only a name already taken leads to another one.
constexpr int freshNameAttempts = 64;

void putText(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key, const std::string& value) {
    writer.Key(key);
    // The length is passed along, so a NUL inside the value does not cut it short.
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// An absent value is written as null, which textOf reads back as nullopt, so absence survives the
// round trip and stays distinct from an empty text.
void putOptional(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key,
                 const std::optional<std::string>& value) {
    if (value) {
        putText(writer, key, *value);
    } else {
        writer.Key(key);
        writer.Null();
    }
}

void putNumber(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key, int64_t value) {
    writer.Key(key);
    writer.Int64(value);
}

std::optional<std::string> textOf(const rapidjson::Value& object, const char* key) {
    auto member = object.FindMember(key);
    // A missing key, a null and a value of another type all give nullopt; the caller decides
    // whether that is an error.
    if (member == object.MemberEnd() || !member->value.IsString()) return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

std::optional<int64_t> countOf(const rapidjson::Value& object, const char* key) {
    auto member = object.FindMember(key);
    // Negative numbers, fractions and integers too large for int64_t count as missing, so the
    // counts of a parsed record are at least 0.
    if (member == object.MemberEnd() || !member->value.IsInt64() || member->value.GetInt64() < 0) return std::nullopt;
    return member->value.GetInt64();
}

// write may take only part of the text: if it takes 100 of 300 bytes, the next call starts at
// offset 100 with 200 left. An interrupted call is repeated, and a count of 0 ends in failure
// rather than an endless loop. errno is left for the caller to read.
bool writeAll(int descriptor, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

std::string resumeRecordPath(const std::string& output) { return output + ".zxrun-resume"; }

std::string recordJson(const ResumeRecord& record) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    putNumber(writer, versionKey, recordVersion);
    writer.Key("settings");
    writer.StartObject();
    // The settings become the members of one object in list order. Parsing walks them in the same
    // order, which changedSettings then follows when it names the flags.
    for (const auto& [flag, digest] : record.settings) putText(writer, flag.c_str(), digest);
    writer.EndObject();
    putOptional(writer, "inputColumns", record.inputColumns);
    putOptional(writer, "inputRecords", record.inputRecords);
    putText(writer, "inputUnchecked", record.inputUnchecked);
    putNumber(writer, "coveredRows", record.coveredRows);
    putNumber(writer, "coveredLine", record.coveredLine);
    putNumber(writer, "outputRows", record.outputRows);
    putNumber(writer, "outputBytes", record.outputBytes);
    putText(writer, "outputDigest", record.outputDigest);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::optional<ResumeRecord> parseRecordJson(const std::string& text, std::string& why) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
        why = "it is not JSON";
        return std::nullopt;
    }
    const rapidjson::Value& root = document;
    // The comparison is with an optional, so a record without a version is refused just like one
    // with another number. It comes before the other fields are looked at, as their meaning
    // depends on the version.
    if (countOf(root, versionKey) != recordVersion) {
        why = "it is not a record of this zxrun";
        return std::nullopt;
    }
    ResumeRecord record;
    auto settings = root.FindMember("settings");
    if (settings == root.MemberEnd() || !settings->value.IsObject()) {
        why = "it has no settings";
        return std::nullopt;
    }
    const rapidjson::Value& settingsObject = settings->value;
    for (auto member = settingsObject.MemberBegin(); member != settingsObject.MemberEnd(); ++member) {
        if (!member->value.IsString()) {
            why = "a setting's fingerprint is not a text";
            return std::nullopt;
        }
        record.settings.emplace_back(member->name.GetString(), member->value.GetString());
    }
    // These three may be absent without the record being refused here; resumeFrom turns away one
    // that lacks either digest and shows inputUnchecked.
    record.inputColumns = textOf(root, "inputColumns");
    record.inputRecords = textOf(root, "inputRecords");
    record.inputUnchecked = textOf(root, "inputUnchecked").value_or("");
    std::optional<int64_t> coveredRows = countOf(root, "coveredRows");
    std::optional<int64_t> coveredLine = countOf(root, "coveredLine");
    std::optional<int64_t> outputRows = countOf(root, "outputRows");
    std::optional<int64_t> outputBytes = countOf(root, "outputBytes");
    std::optional<std::string> outputDigest = textOf(root, "outputDigest");
    // Tests whether the values are there, not what they are: a coveredLine of 0 is valid and means
    // that there is none.
    if (!coveredRows || !coveredLine || !outputRows || !outputBytes || !outputDigest) {
        why = "a count or the output's fingerprint is missing";
        return std::nullopt;
    }
    record.coveredRows = *coveredRows;
    record.coveredLine = *coveredLine;
    record.outputRows = *outputRows;
    record.outputBytes = *outputBytes;
    record.outputDigest = *outputDigest;
    return record;
}

bool writeResumeRecord(const std::string& path, const ResumeRecord& record, std::string& why) {
    std::string text = recordJson(record);
    // Only a taken name goes round again; any other outcome returns from within the loop.
    for (int attempt = 0; attempt < freshNameAttempts; ++attempt) {
        std::string temporary = path + ".tmp-" + randomNameSuffix();
        int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno == EEXIST) continue;
        if (descriptor < 0) {
            why = std::strerror(errno);
            return false;
        }
        // The data is synced before the rename, so that the final name does not come to stand for
        // content that has not reached the disk.
        bool written = writeAll(descriptor, text) && ::fsync(descriptor) == 0;
        // Saved at once, because close may overwrite the errno of a failed write or sync.
        int error = errno;
        // close stands first in the condition so that it runs even after a failed write; the other
        // way round, the descriptor would stay open.
        written = ::close(descriptor) == 0 && written;
        // rename replaces an older record in one step, so a reader finds either the old one or the
        // new one. On failure the temporary file is removed below.
        if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
        why = std::strerror(written ? errno : error);
        ::unlink(temporary.c_str());
        return false;
    }
    why = "no fresh temporary name was found beside it";
    return false;
}

ResumeRecord readResumeRecord(const std::string& path) {
    // With O_NOFOLLOW, a symbolic link at this path makes open fail, and the error is reported as
    // a record that cannot be read.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        // A missing record is the ordinary case of having nothing to resume, so it gets advice
        // rather than a system error.
        if (errno == ENOENT) {
            throw InputError("--resume: " + path + " is missing: there is no failed run to go on from (a run that " +
                             "succeeds removes it, and one that kept no rows writes none); run without --resume");
        }
        throw InputError("--resume: " + path + " cannot be read: " + std::strerror(errno));
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t count = ::read(descriptor, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            int error = errno;
            ::close(descriptor);
            throw InputError("--resume: " + path + " cannot be read: " + std::strerror(error));
        }
        if (count == 0) break;
        text.append(chunk, static_cast<size_t>(count));
        // The size is tested after each chunk, so at most 1048576 + 4096 bytes are held, however
        // large the file is.
        if (text.size() > (size_t{1} << 20)) break;  // a record is a few hundred bytes
    }
    ::close(descriptor);
    std::string why;
    std::optional<ResumeRecord> record = parseRecordJson(text, why);
    if (!record) throw InputError("--resume: " + path + " is not a resume record: " + why);
    return *record;
}

}  // namespace zxrun
