// A reference server for tests: started on free loopback ports, its access
// log kept, optionally with users written to a temporary users file.
#ifndef ZXTEST_SERVER_FIXTURE_H
#define ZXTEST_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/scram.h"
#include "server/reference_server.h"
#include "server/users.h"
#include "tests/support/deadline.h"

namespace zxtest {

// The access log lines a server wrote, safe to read while it serves.
class AccessLines {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits for count lines (a hang guard of 30 s at most; they come within
    // milliseconds): a line is written after its reply has gone out.
    std::vector<std::string> waitFor(std::size_t count) const {
        waitUntil([&] { return lines().size() >= count; }, std::chrono::seconds(30));
        return lines();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A temporary directory, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zxsrv-server-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A users file of name/password pairs (verifiers of few iterations: quick to check).
inline std::string writeUsersFile(const ScratchDirectory& directory,
                                  const std::vector<std::pair<std::string, std::string>>& users) {
    std::string path = directory.file("users");
    std::ofstream file(path);
    for (const auto& [name, password] : users) {
        file << zxserver::formatUserLine(name, zxprotocol::makeVerifier(password, 64)) << "\n";
    }
    return path;
}

// Options for a server on free loopback ports: HTTP and wireline, no HTTPS.
inline zxserver::ServerOptions freePortOptions(AccessLines& log) {
    zxserver::ServerOptions options;
    options.httpPort = 0;
    options.wirelinePort = 0;
    options.httpsPort = -1;
    options.accessLog = log.sink();
    return options;
}

inline std::unique_ptr<zxserver::ReferenceServer> startServer(zxserver::ServerOptions options) {
    auto server = std::make_unique<zxserver::ReferenceServer>(std::move(options));
    std::string reason;
    EXPECT_TRUE(server->start(reason)) << reason;
    return server;
}

}  // namespace zxtest

#endif
