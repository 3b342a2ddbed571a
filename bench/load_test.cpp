// The reference server under load: 32 clients at once, each a real
// connector (24 over HTTP, 8 over wireline) with its own kept-alive
// connection and a user's credentials, each running blocks of 100 rows of
// the echo service. Two phases, each of a fixed number of requests:
//
// - held: every client keeps its connection for some seconds, pausing
//   between blocks as a procedure does while it reads and converts rows;
//   all 32 must be served at once, within the connector's time-out;
// - flat out: every client sends its blocks back to back.
//
// Every reply is checked (status, rows, the values echoed). Exits 1 when
// any request failed, or when a phase hung: its clients send nothing after
// the phase's hang guard of some minutes. Prints the latency percentiles
// and the requests per second of each phase and wire form: figures of the
// benchmark for a reader, never judged here, so that the test holds on a
// slow or busy machine.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connectors/service_connector.h"
#include "protocol/scram.h"
#include "server/reference_server.h"
#include "server/users.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int httpClients = 24;
constexpr int wirelineClients = 8;
constexpr int rowsPerBlock = 100;
constexpr const char* user = "loader";
constexpr const char* password = "load-test-password";

struct Phase {
    const char* name;
    int requestsPerClient;
    std::chrono::milliseconds pause;  // between a client's blocks
    int64_t timeoutSeconds;           // the connector's, for each block
    std::chrono::minutes hangGuard;   // no block is sent after it
};

enum class Form { http, wireline };

const char* formName(Form form) { return form == Form::http ? "http" : "wireline"; }

struct Outcome {
    Form form = Form::http;
    std::vector<double> milliseconds;  // of each block that came back right
    int failed = 0;
    int notSent = 0;  // left when the phase's hang guard was reached
    std::string firstFailure;
};

struct EchoField {
    const char* name;
    int32_t type;
};

const EchoField echoFields[] = {{"S1", 0}, {"S2", 0}, {"N1", 3}, {"N2", 2}, {"B1", 1}, {"D1", 5}};

// The values of row r of client c's block b, as texts.
std::vector<std::string> rowValues(int client, int block, int row) {
    return {"client " + std::to_string(client) + " row " + std::to_string(row),
            "block " + std::to_string(block),
            std::to_string(row) + ".25",
            std::to_string(client * 1000000 + block * 1000 + row),
            row % 2 == 0 ? "true" : "false",
            "2024-03-05T14:30:" + std::string(row % 60 < 10 ? "0" : "") + std::to_string(row % 60)};
}

struct ConnectorRelease {
    void operator()(Connector* connector) const {
        if (connector != nullptr) connector->release(connector);
    }
};
using ConnectorPointer = std::unique_ptr<Connector, ConnectorRelease>;

std::string errorOf(Connector* connector) {
    const char* message = nullptr;
    const char* detail = nullptr;
    connector->runGetError(connector, &message, &detail);
    return std::string(message != nullptr ? message : "") + ": " + (detail != nullptr ? detail : "");
}

// Builds and executes one block; an empty text when its results are right.
std::string runBlock(Connector* connector, int client, int block) {
    for (std::size_t index = 0; index < std::size(echoFields); ++index) {
        if (connector->runDefineInput(connector, static_cast<int64_t>(index), echoFields[index].name,
                                      echoFields[index].type, 64) != 0) {
            return "runDefineInput: " + errorOf(connector);
        }
    }
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < rowsPerBlock; ++row) {
        rows.push_back(rowValues(client, block, row));
        if (connector->runNewRow(connector) != 0) return "runNewRow: " + errorOf(connector);
        for (std::size_t column = 0; column < rows.back().size(); ++column) {
            if (connector->runSetValue(connector, static_cast<int64_t>(column), rows.back()[column].c_str()) != 0) {
                return "runSetValue: " + errorOf(connector);
            }
        }
    }
    int32_t status = connector->runExecute(connector);
    if (status != 0) return "runExecute status " + std::to_string(status) + ": " + errorOf(connector);
    if (connector->runGetRowCount(connector) != rowsPerBlock) {
        return "the reply holds " + std::to_string(connector->runGetRowCount(connector)) + " rows";
    }
    for (int row = 0; row < rowsPerBlock; row += 33) {
        for (int column : {0, 3}) {
            const char* value = connector->runGetValue(connector, column, row);
            if (value == nullptr || rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] != value) {
                return "row " + std::to_string(row) + " column " + std::to_string(column) + " came back as " +
                       (value != nullptr ? value : "null");
            }
        }
    }
    return {};
}

void runClient(const Phase& phase, Form form, int port, int client, Clock::time_point deadline,
               std::barrier<>& start, Outcome& outcome) {
    outcome.form = form;
    auto kind = form == Form::http ? zxconnectors::ConnectorKind::plain : zxconnectors::ConnectorKind::wireline;
    ConnectorPointer connector(zxconnectors::createConnector(kind, nullptr));
    int32_t opened = connector ? connector->runOpen(connector.get(), "http://127.0.0.1", port, "echo", 6) : -1;
    if (opened == 0) {
        connector->runSetCredentials(connector.get(), user, password);
        connector->runSetTimeout(connector.get(), phase.timeoutSeconds);
    }
    start.arrive_and_wait();
    if (opened != 0) {
        outcome.failed = phase.requestsPerClient;
        outcome.firstFailure = "runOpen: " + (connector ? errorOf(connector.get()) : std::string("no connector"));
        return;
    }
    for (int block = 0; block < phase.requestsPerClient; ++block) {
        if (Clock::now() > deadline) {
            outcome.notSent = phase.requestsPerClient - block;
            return;
        }
        auto sent = Clock::now();
        std::string failure = runBlock(connector.get(), client, block);
        double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        if (failure.empty()) {
            outcome.milliseconds.push_back(elapsed);
        } else {
            if (outcome.failed++ == 0) outcome.firstFailure = "block " + std::to_string(block) + ": " + failure;
        }
        if (phase.pause.count() > 0) std::this_thread::sleep_for(phase.pause);
    }
    connector->runClose(connector.get());
}

double percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void printLine(const char* phase, const char* form, std::vector<double> latencies, int failed, int notSent,
               double seconds) {
    std::sort(latencies.begin(), latencies.end());
    double requests = static_cast<double>(latencies.size());
    std::printf("%-9s %-9s %9zu %7d %8d %10.0f %12.0f %8.2f %8.2f %8.2f %8.2f\n", phase, form, latencies.size(), failed,
                notSent, requests / seconds, requests * rowsPerBlock / seconds, percentile(latencies, 0.50),
                percentile(latencies, 0.90), percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
}

// Runs the phase; whether every request of it was sent and came back right.
bool runPhase(const Phase& phase, const zxserver::ReferenceServer& server) {
    constexpr int clients = httpClients + wirelineClients;
    std::vector<Outcome> outcomes(clients);
    std::barrier<> start(clients + 1);
    std::vector<std::thread> threads;
    auto deadline = Clock::now() + phase.hangGuard;
    for (int client = 0; client < clients; ++client) {
        Form form = client < httpClients ? Form::http : Form::wireline;
        int port = form == Form::http ? server.httpPort() : server.wirelinePort();
        threads.emplace_back(runClient, std::cref(phase), form, port, client, deadline, std::ref(start),
                             std::ref(outcomes[static_cast<std::size_t>(client)]));
    }
    start.arrive_and_wait();
    auto began = Clock::now();
    for (std::thread& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();

    std::map<std::string, Outcome> byForm;
    Outcome all;
    std::vector<std::string> failures;
    for (const Outcome& outcome : outcomes) {
        for (Outcome* total : {&byForm[formName(outcome.form)], &all}) {
            total->milliseconds.insert(total->milliseconds.end(), outcome.milliseconds.begin(),
                                       outcome.milliseconds.end());
            total->failed += outcome.failed;
            total->notSent += outcome.notSent;
        }
        if (!outcome.firstFailure.empty()) {
            failures.push_back(std::string(phase.name) + " phase, a " + formName(outcome.form) +
                               " client: " + outcome.firstFailure);
        }
    }
    for (const auto& [form, outcome] : byForm) {
        printLine(phase.name, form.c_str(), outcome.milliseconds, outcome.failed, outcome.notSent, seconds);
    }
    printLine(phase.name, "all", all.milliseconds, all.failed, all.notSent, seconds);
    for (const std::string& failure : failures) std::printf("  failed: %s\n", failure.c_str());
    if (all.notSent > 0) {
        std::printf("  hung: %d requests not sent within %lld minutes\n", all.notSent,
                    static_cast<long long>(phase.hangGuard.count()));
    }
    return all.failed == 0 && all.notSent == 0;
}

// A users file of the one user, in a directory of its own.
class UsersFile {
public:
    UsersFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zxsrv-load-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
        std::ofstream(path()) << zxserver::formatUserLine(user, zxprotocol::makeVerifier(password)) << "\n";
    }
    ~UsersFile() {
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }
    std::string path() const { return directory_ + "/users"; }

private:
    std::string directory_;
};

}  // namespace

int main() {
    UsersFile users;
    zxserver::ServerOptions options;
    options.httpPort = 0;
    options.wirelinePort = 0;
    options.httpsPort = -1;
    options.usersFile = users.path();
    zxserver::ReferenceServer server(options);
    std::string reason;
    if (!server.start(reason)) {
        std::fprintf(stderr, "load: the server cannot start: %s\n", reason.c_str());
        return 1;
    }

    // Some 4.5 s and well under 1 s in an optimised build on a quiet
    // machine, 5 s and 3 s with the sanitizers; a phase still sending after
    // 3 minutes has hung.
    const Phase phases[] = {
        {"held", 40, std::chrono::milliseconds(100), 3, std::chrono::minutes(3)},
        {"flat-out", 100, std::chrono::milliseconds(0), 3, std::chrono::minutes(3)},
    };
    std::printf("%d clients (%d http, %d wireline), %d rows per block; latencies in ms\n",
                httpClients + wirelineClients, httpClients, wirelineClients, rowsPerBlock);
    std::printf("%-9s %-9s %9s %7s %8s %10s %12s %8s %8s %8s %8s\n", "phase", "form", "requests", "failed", "not sent",
                "req/s", "rows/s", "p50", "p90", "p99", "max");
    bool passed = true;
    for (const Phase& phase : phases) passed = runPhase(phase, server) && passed;
    server.stop();
    std::printf("%s\n", passed ? "load: every request came back right" : "load: FAILED");
    return passed ? 0 : 1;
}
