#include "server/users.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zxserver {

namespace {

// Counted in bytes, so a UTF-8 name may reach it with fewer characters.
constexpr std::size_t longestName = 64;

// The lines are views into text, which must outlive them. Empty lines are kept so that an index
// plus one is the line number, but a final newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Blank lines and comments, a comment being a line whose first character after spaces and tabs is
// "#".
bool skipped(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// Without a colon, find gives npos and the whole line is the name.
std::string_view nameOf(std::string_view line) { return line.substr(0, line.find(':')); }

// The iteration count most users have (the larger of two as common); the
// default without users.
int32_t commonIterations(const std::map<std::string, zxprotocol::PasswordVerifier, std::less<>>& users) {
    std::map<int32_t, std::size_t> counts;
    for (const auto& [name, verifier] : users) ++counts[verifier.iterations];
    int32_t common = zxprotocol::defaultIterations;
    std::size_t most = 0;
    for (const auto& [iterations, count] : counts) {
        // The map runs from the smallest count of iterations up, and >= lets a later equal win:
        // two users at 4096 and two at 10000 give 10000.
        if (count >= most) {
            common = iterations;
            most = count;
        }
    }
    return common;
}

// A missing file is a success with exists false and text untouched: storeUser then starts a new
// file, while load makes it an error of its own. Content is appended to text, so pass it in empty.
bool readFile(const std::string& path, std::string& text, bool& exists, std::string& reason, int extraFlags = 0) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    exists = descriptor >= 0;
    if (descriptor < 0) {
        if (errno == ENOENT) return true;
        reason = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[8192];
    while (true) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            reason = "cannot read " + path + ": " + std::strerror(errno);
            ::close(descriptor);
            return false;
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return true;
}

// The users file may be replaced only when it is a regular file, or not there.
bool replaceable(const std::string& path, std::string& reason) {
    // lstat looks at the link itself; stat would follow it and the test for a link could not
    // succeed. Renaming over a link would replace the link and leave the file it points to
    // unchanged.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return true;
        reason = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        reason = "the users file " + path +
                 " is a symbolic link; it is not replaced: give the path of the file itself with --users";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "the users file " + path + " is not a regular file";
        return false;
    }
    return true;
}

// A name beside path that nothing has yet, created and opened for writing
// (mode 0600): O_EXCL never opens what is there, a symbolic link included,
// so a name taken is passed over for another.
int createTemporary(const std::string& path, std::string& temporary, std::string& reason) {
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string suffix;
        // Eight random bytes make sixteen hex digits; 0x3F, for example, adds "3f".
        for (unsigned char byte : zxprotocol::randomBytes(8)) {
            static constexpr char hex[] = "0123456789abcdef";
            suffix += hex[byte >> 4];
            suffix += hex[byte & 0xF];
        }
        temporary = path + ".new-" + suffix;
        int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) return descriptor;
        // Only a name already taken is worth another try. Other errors, such as a directory that
        // cannot be written, would come back each time.
        if (errno != EEXIST) break;
    }
    reason = "cannot create a new users file beside " + path + ": " + std::strerror(errno);
    return -1;
}

// Makes the rename itself last (best effort: not every file system syncs a directory).
void syncDirectoryOf(const std::string& path) {
    std::string directory = std::filesystem::path(path).parent_path().string();
    // A bare file name such as "users" has an empty parent path and lies in the working directory.
    if (directory.empty()) directory = ".";
    int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// write may take only part of the text, so the view shrinks by what was taken until it is empty. A
// result of zero counts as failure, which keeps the loop from running forever.
bool writeWhole(int descriptor, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

// The colon separates the fields of a line, and a newline in a name would start another line, so
// neither may occur. Bytes from 0x80 up are accepted, which lets UTF-8 names through.
bool validUserName(std::string_view name, std::string& reason) {
    if (name.empty() || name.size() > longestName) {
        reason = "a user name has 1 to " + std::to_string(longestName) + " bytes";
        return false;
    }
    for (char character : name) {
        // Where char is signed, a byte such as 0xC3 is negative and would otherwise count as a
        // control character.
        auto byte = static_cast<unsigned char>(character);
        if (character == ':' || byte <= 0x20 || byte == 0x7F) {
            reason = "a user name holds no blank, control character or \":\"";
            return false;
        }
    }
    return true;
}

UserDirectory::UserDirectory()
    : standInSecret_(zxprotocol::randomBytes(32)), standIns_(standInSecret_, zxprotocol::defaultIterations) {}

bool UserDirectory::parse(std::string_view text, std::string& reason) {
    // The old users go before the new text is checked, so after a false return the directory holds
    // only the users ahead of the bad line. To keep the old ones in service, parse into a fresh
    // directory.
    users_.clear();
    standIns_ = zxprotocol::StandInVerifiers(standInSecret_, zxprotocol::defaultIterations);
    std::vector<std::string_view> lines = splitLines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string_view line = lines[index];
        if (skipped(line)) continue;
        std::string where = "line " + std::to_string(index + 1) + ": ";
        std::size_t colon = line.find(':');
        std::string_view name = nameOf(line);
        std::string nameReason;
        if (colon == std::string_view::npos || !validUserName(name, nameReason)) {
            reason = where + (colon == std::string_view::npos ? "not NAME:ITERATIONS:SALT:STOREDKEY:SERVERKEY"
                                                              : nameReason);
            return false;
        }
        auto verifier = zxprotocol::parseVerifier(line.substr(colon + 1));
        if (!verifier) {
            reason = where + "the verifier of " + std::string(name) +
                     " is not ITERATIONS:SALT:STOREDKEY:SERVERKEY with base64 keys of 32 bytes";
            return false;
        }
        // emplace leaves the first entry in place, so without this check a second line for the
        // same name would be ignored silently.
        if (!users_.emplace(std::string(name), *verifier).second) {
            reason = where + std::string(name) + " is there twice";
            return false;
        }
    }
    standIns_ = zxprotocol::StandInVerifiers(standInSecret_, commonIterations(users_));
    return true;
}

bool UserDirectory::load(const std::string& path, std::string& reason) {
    std::string text;
    bool exists = false;
    if (!readFile(path, text, exists, reason)) return false;
    if (!exists) {
        reason = "the users file " + path + " does not exist";
        return false;
    }
    if (!parse(text, reason)) {
        reason = "the users file " + path + ", " + reason;
        return false;
    }
    if (users_.empty()) {
        reason = "the users file " + path + " holds no user";
        return false;
    }
    return true;
}

// Returns a copy, which stays valid when the directory is parsed again or destroyed.
std::optional<zxprotocol::PasswordVerifier> UserDirectory::find(std::string_view name) const {
    auto found = users_.find(name);
    if (found == users_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> UserDirectory::names() const {
    std::vector<std::string> names;
    names.reserve(users_.size());
    for (const auto& entry : users_) names.push_back(entry.first);
    return names;
}

// The flag is true only for a stored user. A caller must look at it, since an unknown name gets a
// verifier too.
Credential UserDirectory::credentialFor(std::string_view name) const {
    // The stand-in is made for users too, so that finding one costs what making one does.
    Credential credential{standIns_.forName(name), false};
    auto found = users_.find(name);
    if (found != users_.end()) credential = Credential{found->second, true};
    return credential;
}

std::string formatUserLine(std::string_view name, const zxprotocol::PasswordVerifier& verifier) {
    return std::string(name) + ":" + zxprotocol::formatVerifier(verifier);
}

bool storeUser(const std::string& path, std::string_view name, const zxprotocol::PasswordVerifier& verifier,
               std::string& reason) {
    if (!validUserName(name, reason)) return false;
    if (!replaceable(path, reason)) return false;
    std::string text;
    bool exists = false;
    // No following a link put there since the look above.
    if (!readFile(path, text, exists, reason, O_NOFOLLOW)) return false;
    std::string updated;
    bool replaced = false;
    for (std::string_view line : splitLines(text)) {
        // The first line for the name is replaced where it stands and later ones are dropped, so
        // the name ends up there once. Comments and other users keep their text and order, though
        // CRLF endings become LF.
        if (!skipped(line) && nameOf(line) == name) {
            if (!replaced) updated += formatUserLine(name, verifier) + "\n";
            replaced = true;
        } else {
            updated.append(line);
            updated += '\n';
        }
    }
    // A new name goes at the end; with no file yet, this is its only line.
    if (!replaced) updated += formatUserLine(name, verifier) + "\n";

    std::string temporary;
    int descriptor = createTemporary(path, temporary, reason);
    if (descriptor < 0) return false;
    // fchmod sets the mode whatever the umask took away. fsync comes before the rename so that a
    // crash cannot leave the final name on data that never reached the disk. The chain stops at
    // the first failure, so errno is that step's.
    bool written = ::fchmod(descriptor, 0600) == 0 && writeWhole(descriptor, updated) && ::fsync(descriptor) == 0;
    // Kept because close may overwrite errno; it is read only if something failed.
    int failure = errno;
    // close can report a write error late, but it must not hide an earlier failure.
    if (::close(descriptor) != 0 && written) {
        written = false;
        failure = errno;
    }
    // Up to this rename the users file is untouched, so the failures before it leave the old users
    // as they were.
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        reason = "cannot write " + path + ": " + std::strerror(failure);
        ::unlink(temporary.c_str());
        return false;
    }
    // The new file is already in place, so a failure to sync the directory does not turn the
    // result into an error.
    syncDirectoryOf(path);
    return true;
}

}  // namespace zxserver
