// Hostile servers of the test's own on loopback against the real connectors:
// replies that never end, expand without bound or announce more than they
// send; descriptions and replies beyond the limits; wireline servers that
// skip or fake the SCRAM exchange; texts that carry control characters or
// NULs; results that are not one row per input row; TLS servers that must not
// be trusted. Each attack is small (the limits are set low where the
// default would need a large one) and ends by a hang guard well below what
// the faults it catches would take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/service_connector.h"
#include "protocol/compression.h"
#include "protocol/json_codec.h"
#include "protocol/scram.h"
#include "protocol/wireline.h"
#include "server/reference_server.h"
#include "tests/connectors/connector_driver.h"
#include "tests/connectors/loopback_peer.h"
#include "tests/connectors/test_service.h"
#include "tests/support/frame_reading.h"
#include "tests/support/named_cases.h"
#include "tests/support/test_certificates.h"

namespace {

using namespace std::chrono_literals;
using zxconnectors::ConnectorKind;
using zxprotocol::FrameType;
using zxtest::ConnectorPointer;
using zxtest::PeerSocket;
using zxtest::PrintTo;

constexpr auto hangGuard = 30s;  // every attack here ends in far less; the faults take far longer or forever

// Environment variables set while a connector is made, which reads them
// then; they are put back as they were when the object goes.
class ScopedEnvironment {
public:
    // Each old value is saved before the new one is set, so that the destructor can undo the
    // change. The names must differ from one another: restoring runs in the order of saving, so a
    // repeated name would end up with the earlier setting instead of its old value.
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> settings) {
        for (auto& [name, value] : settings) {
            const char* old = std::getenv(name.c_str());
            // The old text is copied into a string at once, since the pointer from getenv need not
            // survive the setenv that follows. An absent variable is saved as nullopt, which keeps
            // it apart from one set to an empty text.
            saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        // A variable that did not exist before is removed again; setting it to an empty text would
        // leave it visible to the next connector.
        for (auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    // A copy would restore the same variables a second time, at whatever moment it happened to go.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings hold just while createConnector runs. The environment object goes at the return, so
// the caller's later calls and the next connector see the old variables. The result can be null as
// far as this function knows; it does not check.
ConnectorPointer makeConnector(ConnectorKind kind, const Settings& settings = {}) {
    ScopedEnvironment environment(settings);
    return ConnectorPointer(zxconnectors::createConnector(kind, nullptr));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's peak resident size, in KiB, from the moment it was last
// reset; 0 when the kernel does not say.
std::size_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line has the form "VmHWM:   12345 kB". Dropping the six characters of the label
        // leaves the number, and stoul skips the blanks before it and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
}

// On Linux, writing 5 to this file sets the peak back to the current resident size. If the file
// cannot be opened the write does nothing, and the old peak stays.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The fields by which sendBlock lays out the rows of rowsOfPairs, so the two columns made there
// must stay in step with the service's inputs.
const std::vector<zxprotocol::Field> pairInputs = zxtest::pairsService().inputs;

std::vector<zxtest::Row> rowsOfPairs(int count) {
    static const char* texts[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    std::vector<zxtest::Row> rows;
    // The first column runs through the twelve letters and starts again, so row 12 holds "a" like
    // row 0; the second column is the text "1" throughout.
    for (int row = 0; row < count; ++row) rows.push_back({texts[row % 12], "1"});
    return rows;
}

// A description of count input fields, each with a long name.
zxprotocol::ServiceDescription wideService(std::size_t count) {
    // Name and outputs stay those of the pairs service, so that the number of inputs is what sets
    // this description apart.
    zxprotocol::ServiceDescription description = zxtest::pairsService();
    description.inputs.clear();
    for (std::size_t field = 0; field < count; ++field) {
        // The running number keeps the names distinct. With forty letters appended, the first name
        // has 47 characters, so 20000 fields come to roughly a megabyte of description.
        description.inputs.push_back({"FIELD_" + std::to_string(field) + std::string(40, 'w'), 0, 20});
    }
    return description;
}

// ---- An HTTP server that answers each endpoint as the test says ----

// Writes the reply to one request; false ends the connection.
using HttpAnswer = std::function<bool(PeerSocket&)>;

// The texts move into the closure and the reply is built anew for each request, so one answer can
// serve a connection many times. It passes on the result of the write, so the connection stays
// open for the next request unless the write fails.
HttpAnswer jsonAnswer(int status, std::string body, std::string extraHeaders = {}) {
    return [status, body = std::move(body), extraHeaders = std::move(extraHeaders)](PeerSocket& socket) {
        return socket.write(zxtest::httpReply(status, body, extraHeaders));
    };
}

// The defaults form a server that behaves: a version, the description of pairs and a result
// without rows. A test replaces the one answer it is about, and the connector gets through the
// steps before it undisturbed.
struct HttpScript {
    HttpAnswer version = jsonAnswer(200, R"({"major":9,"minor":1})");
    HttpAnswer describe = jsonAnswer(200, zxprotocol::encodeJson(zxtest::pairsService()));
    HttpAnswer run = jsonAnswer(200, R"({"outputs":["X","Y"],"rows":[]})");
};

// The session callback captures this, so the object must stay where it was built for as long as
// the peer runs. The sessions read the script and do not change it.
class HostileHttpServer {
public:
    explicit HostileHttpServer(HttpScript script)
        : script_(std::move(script)), peer_([this](PeerSocket& socket, int) { serve(socket); }) {}

    std::string url() const { return peer_.url(); }

private:
    void serve(PeerSocket& socket) {
        // One connection can carry several requests. The loop ends when no further request arrives
        // or when an answer returns false, which is how an answer cuts its own reply short.
        while (std::optional<std::string> request = socket.readHttpRequest()) {
            // Matching looks at the request line alone, so nothing in the headers or the body can
            // select an answer.
            std::string line = request->substr(0, request->find("\r\n"));
            // The run path is tested first, so a line that holds both patterns goes to run. The
            // blank after /run makes it match at the end of the path, before the HTTP version.
            // Whatever matches neither pattern gets the version answer.
            const HttpAnswer& answer = line.find("/run ") != std::string::npos        ? script_.run
                                       : line.find("/v1/services/") != std::string::npos ? script_.describe
                                                                                        : script_.version;
            if (!answer(socket)) return;
        }
    }

    HttpScript script_;
    zxtest::LoopbackPeer peer_;  // last: its sessions use the script
};

// A body sent in chunks of 64 KiB for as long as the client reads, up to
// total bytes, then cut off without its last chunk.
HttpAnswer endlessChunkedBody(std::size_t total) {
    return [total](PeerSocket& socket) {
        if (!socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) {
            return false;
        }
        // The size line is hexadecimal: 10000 stands for 65536, the length of the string of
        // blanks, and the two must be changed together. Blanks are legal before a JSON value, so a
        // parser finds nothing to object to and the size has to be what stops the reading.
        std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        for (std::size_t sent = 0; sent < total; sent += 0x10000) {
            if (!socket.write(chunk)) return false;
        }
        // Closing without the final chunk of size zero means that a client which read everything
        // still has no complete body.
        return false;
    };
}

// Header lines of 1 KiB for as long as the client reads, up to total bytes.
HttpAnswer endlessHeaders(std::size_t total) {
    return [total](PeerSocket& socket) {
        if (!socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) return false;
        // The line has 10 + 1014 + 2 = 1026 bytes. A limit of 65536 bytes is therefore passed in
        // the 64th line, and a limit of 4096 bytes in the fourth.
        std::string line = "X-Filler: " + std::string(1014, 'h') + "\r\n";
        for (std::size_t sent = 0; sent < total; sent += line.size()) {
            if (!socket.write(line)) return false;
        }
        // A client that takes in all the lines gets a complete reply after all. A missing limit
        // then shows as a different outcome, and cannot hide behind an error about a connection
        // cut off in the headers.
        socket.write("Content-Length: 2\r\n\r\n{}");
        return false;
    };
}

// One header line that does not end, up to total bytes.
HttpAnswer endlessHeaderLine(std::size_t total) {
    return [total](PeerSocket& socket) {
        if (!socket.write("HTTP/1.1 200 OK\r\nX-Filler: ")) return false;
        // The pieces hold no line end, so a limit that was checked per finished line would not
        // come into play; the bytes of the unfinished line have to be counted.
        std::string piece(0x10000, 'h');
        for (std::size_t sent = 0; sent < total; sent += piece.size()) {
            if (!socket.write(piece)) return false;
        }
        return false;
    };
}

// Headers that announce a body of length bytes, then nothing until the client goes.
HttpAnswer announcedBodyThenSilence(const std::string& length) {
    return [length](PeerSocket& socket) {
        socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + length + "\r\n\r\n");
        // The connection is held open on purpose. Closing it would show the client a body cut
        // short, while here it has to judge the announced length by itself or wait for its
        // timeout.
        socket.waitUntilClosed();
        return false;
    };
}

// A gzip body that expands to expanded bytes of blanks.
HttpAnswer gzipBomb(std::size_t expanded) {
    // The body is compressed once, and copies of the answer share it through the pointer. A run of
    // blanks shrinks to a tiny fraction of its length, so 16 MiB travel as far less than the limit
    // of 1 MiB and the expanded size is what has to be measured.
    auto body = std::make_shared<std::string>(zxprotocol::gzipCompress(std::string(expanded, ' ')));
    return [body](PeerSocket& socket) {
        return socket.write(zxtest::httpReply(200, *body, "Content-Encoding: gzip\r\n"));
    };
}

// The exchanges in the order in which driveTo reaches them; a later step needs the earlier ones
// answered well.
enum class Step { version, describe, run };

struct HttpAttack {
    const char* name;
    Settings settings;  // the connector's limits for the attack
    Step step;          // the exchange that meets it
    // A function that makes the answer, not the answer itself, so that large bodies are built when
    // their test runs and not when the cases are registered.
    std::function<HttpAnswer()> answer;
    const char* detail;  // what the connector must say
};

class HttpAttackTest : public ::testing::TestWithParam<HttpAttack> {};

// Goes through the module's steps up to the one given (opening meets the
// version endpoint first); the status of the first that fails, or of the
// last, with the error it leaves.
int32_t driveTo(Connector* c, const std::string& url, Step step, zxtest::ErrorSeen& error) {
    int32_t status = c->infoOpen(c, url.c_str(), 0);
    // An attack on the version endpoint can already end here, since opening asks for the version.
    // The error then has to be read from the info side, before any run connection exists.
    if (status != 0) {
        error = zxtest::infoErrorOf(c);
        return status;
    }
    // Twenty seconds lie below the hang guard of thirty, so a single exchange that runs into its
    // timeout still returns in time to be judged by its status.
    c->infoSetTimeout(c, 20);
    int32_t major = 0, minor = 0, inputs = 0, outputs = 0;
    if (status == 0) status = c->infoGetServerVersion(c, nullptr, nullptr, &major, &minor, nullptr);
    if (status == 0 && step != Step::version) status = c->infoGetColumnCounts(c, "pairs", &inputs, &outputs);
    // For the version and describe steps this is the end even when the status is 0, so a connector
    // that accepts the reply makes the test fail on the status it expects.
    if (status != 0 || step != Step::run) {
        error = zxtest::infoErrorOf(c);
        return status;
    }
    // From here on errors are read from the run side, which keeps its own; the info side would
    // still hold the outcome of the earlier calls.
    status = c->runOpen(c, url.c_str(), 0, "pairs", 2);
    c->runSetTimeout(c, 20);
    // No block is sent when opening failed, so the status of the opening is the one returned.
    if (status == 0) status = zxtest::sendBlock(c, pairInputs, rowsOfPairs(2));
    error = zxtest::runErrorOf(c);
    return status;
}

TEST_P(HttpAttackTest, IsRefusedAtTheLimitItPasses) {
    const HttpAttack& attack = GetParam();
    HttpScript script;
    // The answer is made before the clock starts, so the time to compress or encode a large body
    // does not count against the connector.
    HttpAnswer answer = attack.answer();
    (attack.step == Step::version ? script.version : attack.step == Step::describe ? script.describe : script.run) =
        answer;
    HostileHttpServer server(script);
    ConnectorPointer connector = makeConnector(ConnectorKind::plain, attack.settings);
    ASSERT_NE(connector, nullptr);

    auto start = std::chrono::steady_clock::now();
    zxtest::ErrorSeen error;
    int32_t status = driveTo(connector.get(), server.url(), attack.step, error);
    // All cases share this status and this message. The detail is what shows that the intended
    // limit stopped the reply and not some other one.
    EXPECT_EQ(status, connectorBadReply) << error.message << ": " << error.detail;
    EXPECT_EQ(error.message, "The server's reply is beyond the connector's limits");
    EXPECT_NE(error.detail.find(attack.detail), std::string::npos) << error.detail;
    // The time is compared after the call has come back, so this catches a connector that plods
    // through the whole reply. A silent server is cut short by the timeouts set in driveTo.
    EXPECT_LT(secondsSince(start), std::chrono::duration<double>(hangGuard).count());
}

// One MiB is far below the 64 MiB and 16 MiB that the cases send, so a small transfer is enough to
// pass it.
const Settings lowReplyLimit{{"ZXSRV_MAX_REPLY_BYTES", "1048576"}};
// Compression has to be asked for here. Otherwise the connector would refuse the gzip body by its
// header, as the HostileHttpEncoding test expects, and the expansion would not be reached.
const Settings alwaysCompressed{{"ZXSRV_MAX_REPLY_BYTES", "1048576"}, {"ZXSRV_COMPRESSION", "always"}};

// Cases with empty settings also pin the connector's defaults: 65536 bytes of headers, 268435456
// bytes (256 MiB) of body and 16 levels appear in the expected details and must change along with
// them. The low limits are passed by a small margin: four rows against 3, and three rows of two
// values, that is 6, against 5.
INSTANTIATE_TEST_SUITE_P(
    HostileHttp, HttpAttackTest,
    ::testing::Values(
        HttpAttack{"EndlessChunkedBody", lowReplyLimit, Step::run, [] { return endlessChunkedBody(64u << 20); },
                   "the reply's body is beyond 1048576 bytes (ZXSRV_MAX_REPLY_BYTES)"},
        HttpAttack{"GzipBomb", alwaysCompressed, Step::run, [] { return gzipBomb(16u << 20); },
                   "the reply's body is beyond 1048576 bytes (ZXSRV_MAX_REPLY_BYTES)"},
        HttpAttack{"HeadersWithoutEnd", {}, Step::version, [] { return endlessHeaders(10u << 20); },
                   "the reply's headers are beyond 65536 bytes (ZXSRV_MAX_HEADER_BYTES)"},
        HttpAttack{"OneHeaderLineWithoutEnd", {}, Step::version, [] { return endlessHeaderLine(10u << 20); },
                   "the reply's headers are beyond 65536 bytes (ZXSRV_MAX_HEADER_BYTES)"},
        HttpAttack{"HeadersBeyondALowLimit", {{"ZXSRV_MAX_HEADER_BYTES", "4096"}}, Step::version,
                   [] { return endlessHeaders(64u << 10); },
                   "the reply's headers are beyond 4096 bytes (ZXSRV_MAX_HEADER_BYTES)"},
        HttpAttack{"AnnouncedTerabyteThenSilence", {}, Step::describe,
                   [] { return announcedBodyThenSilence("1099511627776"); },
                   "the reply's body is announced as 1099511627776 bytes, beyond the limit of 268435456 bytes"},
        HttpAttack{"DescriptionOfTwentyThousandFields", {{"ZXSRV_MAX_FIELDS", "100"}}, Step::describe,
                   [] { return jsonAnswer(200, zxprotocol::encodeJson(wideService(20000))); },
                   "beyond the limit of 100 fields"},
        HttpAttack{"NestedObjectsInADescription", {}, Step::describe,
                   [] {
                       std::string nested;
                       // Each level adds five bytes, so 200000 levels make about a million, well
                       // below the default body limit. The objects are not closed; the parser has
                       // to stop at the depth limit long before it could notice the missing ends.
                       for (int level = 0; level < 200000; ++level) nested += R"({"a":)";
                       return jsonAnswer(200, R"({"name":"pairs","extra":)" + nested);
                   },
                   "beyond the limit of 16 levels"},
        HttpAttack{"MoreRowsThanTheLimit", {{"ZXSRV_MAX_REPLY_ROWS", "3"}}, Step::run,
                   [] { return jsonAnswer(200, R"({"outputs":["X","Y"],"rows":[["a","1"],["b","2"],["c","3"],["d","4"]]})"); },
                   "beyond the limit of 3 rows"},
        HttpAttack{"MoreValuesThanTheLimit", {{"ZXSRV_MAX_REPLY_VALUES", "5"}}, Step::run,
                   [] { return jsonAnswer(200, R"({"outputs":["X","Y"],"rows":[["a","1"],["b","2"],["c","3"]]})"); },
                   "beyond the limit of 5 values"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body compressed although the connector did not ask for it could not be
// read; it is refused for what it is, not as text that does not parse.
TEST(HostileHttpEncoding, GzipThatWasNotAskedForIsRefusedByItsHeader) {
    HttpScript script;
    // With 1024 blanks no size limit is near, which leaves the encoding header as the reason to
    // refuse the reply.
    script.version = gzipBomb(1024);
    HostileHttpServer server(script);
    ConnectorPointer connector = makeConnector(ConnectorKind::plain, {{"ZXSRV_COMPRESSION", "never"}});
    zxtest::ErrorSeen error;
    EXPECT_EQ(driveTo(connector.get(), server.url(), Step::version, error), connectorBadReply);
    EXPECT_EQ(error.message, "The server's reply cannot be understood");
    EXPECT_EQ(error.detail, "the reply's body is encoded as \"gzip\", which the connector did not ask for");
}

// ---- A wireline server that answers as the test says ----

bool readFrame(PeerSocket& socket, zxprotocol::Frame& frame) {
    // The shared frame reader fetches its bytes through this callback. On failure the caller's
    // frame is left as it was, so it must not be used when the result is false.
    auto read = zxtest::readFrame([&](std::string& out, std::size_t size) { return socket.read(out, size); });
    if (read) frame = std::move(*read);
    return read.has_value();
}

bool writeFrame(PeerSocket& socket, FrameType type, std::string_view payload) {
    return socket.write(zxprotocol::encodeFrame(type, payload));
}

// Four bytes, the most significant first: 2147483647 becomes 7f ff ff ff. The string is built from
// a list of characters, so u32(0) is four NUL bytes and not an empty string.
std::string u32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Answers the hello; false ends the connection.
using Greeting = std::function<bool(PeerSocket&, const zxprotocol::Frame& hello)>;
// Answers one request; false ends the connection.
using WirelineAnswer = std::function<bool(PeerSocket&, const zxprotocol::Frame& request)>;

// Sends the welcome straight after the hello, without a challenge. That serves the tests that set
// no credentials; the proof tests use it as the server that skips the exchange.
bool welcomeAnyone(PeerSocket& socket, const zxprotocol::Frame&) {
    return writeFrame(socket, FrameType::welcome, zxprotocol::encodeText(""));
}

// A run request falls to the default and ends the connection, so a test that gets as far as a run
// has to bring its own answer for it.
bool answerHonestly(PeerSocket& socket, const zxprotocol::Frame& request) {
    switch (request.type) {
        case FrameType::versionRequest:
            return writeFrame(socket, FrameType::versionReply, zxprotocol::encodeVersionReply({9, 1}));
        case FrameType::describeRequest:
            return writeFrame(socket, FrameType::describeReply, zxprotocol::encodeDescribeReply(zxtest::pairsService()));
        default: return false;
    }
}

class HostileWirelineServer {
public:
    HostileWirelineServer(Greeting greet, WirelineAnswer answer)
        : greet_(std::move(greet)), answer_(std::move(answer)), peer_([this](PeerSocket& socket, int) { serve(socket); }) {}

    std::string url() const { return peer_.url("wireline"); }
    // The types of the requests that came after the hello.
    std::vector<FrameType> requests() const {
        // The sessions add to the list while the test may be reading it, so the copy is made under
        // the lock.
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(PeerSocket& socket) {
        zxprotocol::Frame frame;
        // A connection that does not begin with a hello, or whose greeting fails, ends here and
        // leaves nothing in the list of requests.
        if (!readFrame(socket, frame) || frame.type != FrameType::hello || !greet_(socket, frame)) return;
        while (readFrame(socket, frame) && frame.type != FrameType::goodbye) {
            {
                std::lock_guard lock(mutex_);
                // The type is recorded before the answer goes out. Once the client holds a reply,
                // its request is therefore in the list and a test can compare without waiting. A
                // goodbye ends the loop and is not recorded.
                requests_.push_back(frame.type);
            }
            if (!answer_(socket, frame)) return;
        }
    }

    Greeting greet_;
    WirelineAnswer answer_;
    // Mutable so that requests() can lock it although it is const.
    mutable std::mutex mutex_;
    std::vector<FrameType> requests_;
    zxtest::LoopbackPeer peer_;  // last: its sessions use everything above
};

struct WirelineAttack {
    const char* name;
    Settings settings;
    Step step;
    WirelineAnswer answer;  // for the step's request; the others are answered honestly
    int32_t status;
    const char* detail;
};

class WirelineAttackTest : public ::testing::TestWithParam<WirelineAttack> {};

TEST_P(WirelineAttackTest, EndsWithinItsBoundsAndSaysWhy) {
    const WirelineAttack& attack = GetParam();
    // Translates the step into the frame type whose request gets the hostile answer; the earlier
    // steps still succeed through answerHonestly.
    FrameType hostileType = attack.step == Step::version    ? FrameType::versionRequest
                            : attack.step == Step::describe ? FrameType::describeRequest
                                                            : FrameType::runRequest;
    // The closure refers to attack and hostileType, which are declared before the server and so
    // outlive its sessions.
    HostileWirelineServer server(welcomeAnyone, [&](PeerSocket& socket, const zxprotocol::Frame& request) {
        return request.type == hostileType ? attack.answer(socket, request) : answerHonestly(socket, request);
    });
    ConnectorPointer connector = makeConnector(ConnectorKind::wireline, attack.settings);
    Connector* c = connector.get();
    ASSERT_EQ(c->infoOpen(c, server.url().c_str(), 0), 0);

    // Without the reset the peak would include what earlier tests used, and a new rise below that
    // old peak would go unseen. The first reading follows at once and serves as the base.
    resetPeakResident();
    std::size_t peakBefore = peakResidentKiB();
    auto start = std::chrono::steady_clock::now();
    c->infoSetTimeout(c, 1);  // a silent server is given up after a second
    zxtest::ErrorSeen error;
    int32_t status = 0;
    int32_t major = 0, minor = 0, inputs = 0, outputs = 0;
    if (attack.step == Step::version) {
        status = c->infoGetServerVersion(c, nullptr, nullptr, &major, &minor, nullptr);
        error = zxtest::infoErrorOf(c);
    } else if (attack.step == Step::describe) {
        status = c->infoGetColumnCounts(c, "pairs", &inputs, &outputs);
        error = zxtest::infoErrorOf(c);
    } else {
        // The run connection is opened separately from the info connection above and has its own
        // timeout and its own error.
        ASSERT_EQ(c->runOpen(c, server.url().c_str(), 0, "pairs", 2), 0);
        c->runSetTimeout(c, 5);
        status = zxtest::sendBlock(c, pairInputs, rowsOfPairs(2));
        error = zxtest::runErrorOf(c);
    }
    EXPECT_EQ(status, attack.status) << error.message << ": " << error.detail;
    EXPECT_NE(error.detail.find(attack.detail), std::string::npos) << error.detail;
    EXPECT_LT(secondsSince(start), std::chrono::duration<double>(hangGuard).count());
    std::size_t peakAfter = peakResidentKiB();
    // The bound is 65536 KiB, that is 64 MiB, while filling a buffer for the announced frame would
    // take about 256 MiB. Server and connector share the process, so the server's own buffers
    // count too. Subtracting the smaller value keeps the unsigned difference from wrapping; if the
    // kernel reports nothing, both readings are 0 and the check passes.
    EXPECT_LT(peakAfter - std::min(peakAfter, peakBefore), std::size_t{64} << 10)
        << "KiB of peak resident memory the attack made the connector hold";
}

// A header announcing the largest frame, and not a byte of its payload.
bool largestFrameThenSilence(PeerSocket& socket, const zxprotocol::Frame&) {
    // Six bytes in all: the length, the protocol version and the frame type. The type is the one
    // the version request expects, so the frame is not refused for being of the wrong kind.
    socket.write(u32(zxprotocol::maximumFrameLength) +
                 std::string{static_cast<char>(zxprotocol::wirelineVersion), static_cast<char>(FrameType::versionReply)});
    // Closing would give the connector an error at once; staying open makes it depend on its limit
    // or its timeout.
    socket.waitUntilClosed();
    return false;
}

// The first two cases send the same bytes. Under the default limit the frame is still allowed and
// the wait for its payload ends by the timeout; under the limit of 1 MiB the header alone is
// enough to refuse it. The row count case needs its own check, because a frame of a few bytes
// passes any limit on size.
INSTANTIATE_TEST_SUITE_P(
    HostileWireline, WirelineAttackTest,
    ::testing::Values(
        WirelineAttack{"LargestFrameAnnouncedThenSilence", {}, Step::version, largestFrameThenSilence,
                       connectorTimedOut, ""},
        WirelineAttack{"FrameBeyondTheReplyLimit", lowReplyLimit, Step::version, largestFrameThenSilence,
                       connectorBadReply,
                       "a reply frame announces 268435454 bytes, beyond the limit of 1048576 bytes "
                       "(ZXSRV_MAX_REPLY_BYTES)"},
        WirelineAttack{"TwoBillionRowsOfNoOutputs", {}, Step::run,
                       [](PeerSocket& socket, const zxprotocol::Frame&) {
                           // no outputs, then 2^31 - 1 rows of no columns: twelve bytes of payload
                           return writeFrame(socket, FrameType::runReply, u32(0) + u32(2147483647) + u32(0));
                       },
                       connectorBadReply, "beyond the limit of 1000000 rows"},
        WirelineAttack{"DescriptionOfTwentyThousandFields", {{"ZXSRV_MAX_FIELDS", "100"}}, Step::describe,
                       [](PeerSocket& socket, const zxprotocol::Frame&) {
                           return writeFrame(socket, FrameType::describeReply,
                                             zxprotocol::encodeDescribeReply(wideService(20000)));
                       },
                       connectorBadReply, "beyond the limit of 100"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Wireline servers that do not prove they know the password ----

constexpr const char* user = "ann";
// The client is given this password and the server derives its verifier from it, so the password
// is right in each proof case and the server's conduct is what differs.
constexpr const char* password = "pw-Secret1";

// The dishonest values depart from the exchange at successive points: no challenge at all, a false
// challenge, and a false final message.
enum class Proof { honest, skipsTheChallenge, foreignNonce, forgedSignature };

// The SCRAM exchange as the server plays it, honestly or not.
Greeting scramServer(Proof proof) {
    return [proof](PeerSocket& socket, const zxprotocol::Frame& hello) {
        // The hello is not even decoded here; the welcome arrives where the client must insist on
        // a challenge.
        if (proof == Proof::skipsTheChallenge) return welcomeAnyone(socket, hello);
        std::string first, final, reason;
        zxprotocol::ScramServer scram;
        if (!zxprotocol::decodeText(hello.payload, first, reason) || !scram.userOf(first)) return false;
        std::string challenge = scram.serverFirst(zxprotocol::makeVerifier(password, 4096));
        if (proof == Proof::foreignNonce) {
            // A SCRAM challenge reads "r=nonce,s=salt,i=count". The part before ",s=" is replaced
            // and the salt and count are kept. The client requires the nonce to begin with its
            // own, which fresh random bytes do not.
            challenge = "r=" + zxprotocol::base64Encode(zxprotocol::randomBytes(24)) + challenge.substr(challenge.find(",s="));
        }
        if (!writeFrame(socket, FrameType::challenge, zxprotocol::encodeText(challenge))) return false;
        zxprotocol::Frame answer;
        // A client that turns the challenge down sends no proof, so the foreign nonce case
        // normally ends at this point.
        if (!readFrame(socket, answer) || answer.type != FrameType::proof) return false;
        if (!zxprotocol::decodeText(answer.payload, final, reason)) return false;
        // The client's proof is checked before any signature goes out. The forged case gets this
        // far with a valid proof as well, so the signature is the one thing wrong with it.
        std::optional<std::string> signature = scram.serverFinal(final);
        if (!signature) return false;
        // The replacement keeps the form of a final message, "v=" and base64, so it has to be
        // refused by comparing the signature and not by failing to parse.
        if (proof == Proof::forgedSignature) signature = "v=" + zxprotocol::base64Encode(std::string(32, 'x'));
        return writeFrame(socket, FrameType::welcome, zxprotocol::encodeText(*signature));
    };
}

struct ProofCase {
    const char* name;
    Proof proof;
    const char* detail;  // "" for the honest server, which is served
};

class WirelineProofTest : public ::testing::TestWithParam<ProofCase> {};

TEST_P(WirelineProofTest, AClientWithCredentialsSendsNoRequestToAServerThatCannotProveItself) {
    const ProofCase& test = GetParam();
    HostileWirelineServer server(scramServer(test.proof), answerHonestly);
    ConnectorPointer connector = makeConnector(ConnectorKind::wireline);
    Connector* c = connector.get();
    ASSERT_EQ(c->infoOpen(c, server.url().c_str(), 0), 0);
    c->infoSetTimeout(c, 10);
    // Opening is expected to succeed before the credentials are given, so the exchange that needs
    // them has to belong to the call that follows. Setting them later than that call would be too
    // late.
    c->infoSetCredentials(c, user, password);
    int32_t major = 0, minor = 0;
    int32_t status = c->infoGetServerVersion(c, nullptr, nullptr, &major, &minor, nullptr);
    zxtest::ErrorSeen error = zxtest::infoErrorOf(c);
    // The honest server is the control: it shows that the exchange can succeed with these
    // credentials and that exactly one request follows, so an empty list in the other cases means
    // something.
    if (test.proof == Proof::honest) {
        EXPECT_EQ(status, 0) << error.message << ": " << error.detail;
        EXPECT_EQ(server.requests(), std::vector<FrameType>{FrameType::versionRequest});
        return;
    }
    EXPECT_EQ(status, connectorRefused);
    EXPECT_EQ(error.message, "The server did not prove that it knows the password");
    EXPECT_NE(error.detail.find(test.detail), std::string::npos) << error.detail;
    EXPECT_EQ(server.requests(), std::vector<FrameType>{}) << "no request may reach such a server";
}

INSTANTIATE_TEST_SUITE_P(
    HostileWireline, WirelineProofTest,
    ::testing::Values(ProofCase{"Honest", Proof::honest, ""},
                      ProofCase{"SkipsTheChallenge", Proof::skipsTheChallenge, "welcomed the client without the challenge"},
                      ProofCase{"ForeignNonce", Proof::foreignNonce, "does not extend the nonce the client sent"},
                      ProofCase{"ForgedSignature", Proof::forgedSignature, "its SCRAM signature does not verify"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What a server puts in its texts and results, over either form ----

enum class Form { http, wireline };

// A server of either form whose "pairs" service has the description given
// and answers every run request with the reply given, or with the error.
class ScriptedService {
public:
    // Exactly one of the two servers is created, and url() relies on that. An error, when given,
    // takes the place of the reply for run requests; descriptions are still answered.
    ScriptedService(Form form, zxprotocol::ServiceDescription description, zxprotocol::RunReply reply,
                    std::optional<zxprotocol::WirelineError> error = std::nullopt) {
        if (form == Form::http) {
            HttpScript script;
            script.describe = jsonAnswer(200, zxprotocol::encodeJson(description));
            // Over HTTP the error's status becomes the status of the response, while the wireline
            // form carries it inside the error frame. The connector is expected to report the same
            // number for both.
            script.run = error ? jsonAnswer(error->status, zxprotocol::encodeJson(error->reply))
                               : jsonAnswer(200, zxprotocol::encodeJson(reply));
            http_.emplace(script);
            return;
        }
        // The values are captured by copy because the constructor's parameters are gone by the
        // time a session calls this.
        auto answer = [description, reply, error](PeerSocket& socket, const zxprotocol::Frame& request) {
            if (request.type == FrameType::describeRequest) {
                return writeFrame(socket, FrameType::describeReply, zxprotocol::encodeDescribeReply(description));
            }
            // Describe requests are handled above because the description may differ from the
            // standard one; of the rest, the version can be answered as usual.
            if (request.type != FrameType::runRequest) return answerHonestly(socket, request);
            if (error) return writeFrame(socket, FrameType::errorReply, zxprotocol::encodeErrorReply(*error));
            return writeFrame(socket, FrameType::runReply, zxprotocol::encodeRunReply(reply));
        };
        // Built in place, since a server with a mutex and a callback bound to its own address
        // cannot be copied or moved.
        wireline_.emplace(welcomeAnyone, answer);
    }

    std::string url() const { return http_ ? http_->url() : wireline_->url(); }

private:
    std::optional<HostileHttpServer> http_;
    std::optional<HostileWirelineServer> wireline_;
};

ConnectorKind kindOf(Form form) { return form == Form::http ? ConnectorKind::plain : ConnectorKind::wireline; }

// The connector with the run connection open on the service.
ConnectorPointer openRun(Form form, const std::string& url) {
    ConnectorPointer connector = makeConnector(kindOf(form));
    Connector* c = connector.get();
    // An expectation and not an assertion, because ASSERT macros cannot be used in a function that
    // returns a value. After a failure the connector is still returned and the test goes on with
    // it.
    EXPECT_EQ(c->runOpen(c, url.c_str(), 0, "pairs", 2), 0) << zxtest::runErrorOf(c).detail;
    c->runSetTimeout(c, 10);
    return connector;
}

zxprotocol::RunReply pairsReply(const std::vector<std::pair<std::string, std::string>>& rows) {
    zxprotocol::RunReply reply;
    reply.outputs = {"X", "Y"};
    // The number of columns is fixed before the first row is added and has to match the two output
    // names; each set then fills a column of the row just added.
    reply.rows.reset(2);
    for (const auto& [x, y] : rows) {
        reply.rows.addRow();
        reply.rows.set(0, x);
        reply.rows.set(1, y);
    }
    return reply;
}

class PeerTextTest : public ::testing::TestWithParam<Form> {};

TEST_P(PeerTextTest, ControlCharactersOfAnErrorTextAreHandedOutEscaped) {
    // Printed raw, the escape sequences would clear a terminal and move its cursor, and the line
    // feed would let the server's text pass for a separate log line.
    zxprotocol::WirelineError error{500, {"Service failed\x1b[2J\x1b[H", "first line\nzxrun: 10 rows in, 10 rows out\r\t\x7f"}};
    ScriptedService server(GetParam(), zxtest::pairsService(), {}, error);
    ConnectorPointer connector = openRun(GetParam(), server.url());
    EXPECT_EQ(zxtest::sendBlock(connector.get(), pairInputs, rowsOfPairs(1)), 500);
    zxtest::ErrorSeen seen = zxtest::runErrorOf(connector.get());
    // The doubled backslashes make the expected text hold a visible backslash, x, 1 and b: four
    // characters in place of the single control character that was sent.
    EXPECT_EQ(seen.message, "Service failed\\x1b[2J\\x1b[H");
    EXPECT_EQ(seen.detail, "first line\\nzxrun: 10 rows in, 10 rows out\\r\\t\\x7f");
}

TEST_P(PeerTextTest, AValueHoldingANulIsRefusedNamingItsField) {
    // The length of 7 is given explicitly because a string made from the literal alone would end
    // at the NUL, after "cut". The bad value stands in the second row, and the message counts rows
    // from 1.
    ScriptedService server(GetParam(), zxtest::pairsService(), pairsReply({{"ok", "1"}, {std::string("cut\0off", 7), "2"}}));
    ConnectorPointer connector = openRun(GetParam(), server.url());
    EXPECT_EQ(zxtest::sendBlock(connector.get(), pairInputs, rowsOfPairs(2)), connectorBadReply);
    EXPECT_EQ(zxtest::runErrorOf(connector.get()).detail,
              "the value of output field X in result row 2 holds a NUL character, which a value of the host cannot hold");
    // The first row was valid, yet it is dropped with the second: a refused reply yields no
    // partial result.
    EXPECT_EQ(connector->runGetRowCount(connector.get()), 0) << "no results are handed out";
}

INSTANTIATE_TEST_SUITE_P(HostileServers, PeerTextTest, ::testing::Values(Form::http, Form::wireline),
                         [](const auto& info) { return info.param == Form::http ? "Http" : "Wireline"; });

struct RowCountCase {
    const char* name;
    Form form;
    bool oneRowPerInputRow;
};

class ResultRowCountTest : public ::testing::TestWithParam<RowCountCase> {};

// Seven result rows for ten input rows: an error for a service that answers
// one row per input row, the results as they are for any other.
TEST_P(ResultRowCountTest, SevenRowsForTen) {
    const RowCountCase& test = GetParam();
    zxprotocol::ServiceDescription description = zxtest::pairsService();
    // The flag travels in the server's own description, so the connector has to take the rule from
    // there and apply it to the run reply.
    description.oneRowPerInputRow = test.oneRowPerInputRow;
    std::vector<std::pair<std::string, std::string>> seven(7, {"x", "1"});
    ScriptedService server(test.form, description, pairsReply(seven));
    ConnectorPointer connector = openRun(test.form, server.url());
    int32_t status = zxtest::sendBlock(connector.get(), pairInputs, rowsOfPairs(10));
    if (!test.oneRowPerInputRow) {
        EXPECT_EQ(status, 0) << zxtest::runErrorOf(connector.get()).detail;
        EXPECT_EQ(connector->runGetRowCount(connector.get()), 7);
        return;
    }
    EXPECT_EQ(status, connectorBadReply);
    std::string detail = zxtest::runErrorOf(connector.get()).detail;
    // The text is matched from "-1" onward and its beginning is checked separately below, which
    // leaves open how the block is named in between.
    EXPECT_NE(detail.find("-1 sent 10 rows and its results hold 7; service pairs answers one row per input row"),
              std::string::npos)
        << detail;
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(detail.rfind("block ", 0), 0u) << detail;
}

INSTANTIATE_TEST_SUITE_P(HostileServers, ResultRowCountTest,
                         ::testing::Values(RowCountCase{"HttpOnePerRow", Form::http, true},
                                           RowCountCase{"WirelineOnePerRow", Form::wireline, true},
                                           RowCountCase{"HttpAnyCount", Form::http, false},
                                           RowCountCase{"WirelineAnyCount", Form::wireline, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- TLS servers that must not be trusted ----

struct TlsCase {
    const char* name;
    // Pointers to member functions let the table name the files without creating certificates
    // while the cases are registered; the shared set is fetched inside the test.
    std::string (zxtest::TestCertificates::*certificate)() const;
    std::string (zxtest::TestCertificates::*key)() const;
    bool caFileMissing;
    const char* message;
    const char* detail;  // text the detail holds
};

class UntrustedTlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(UntrustedTlsTest, SaysWhichCheckFailed) {
    const TlsCase& test = GetParam();
    const zxtest::TestCertificates& certificates = zxtest::TestCertificates::shared();
    zxserver::ServerOptions options;
    options.httpPort = -1;
    options.wirelinePort = -1;
    // Port 0 leaves the choice to the system, so the test has to ask for httpsPort() after the
    // start has succeeded.
    options.httpsPort = 0;
    options.certificateFile = (certificates.*test.certificate)();
    options.keyFile = (certificates.*test.key)();
    zxserver::ReferenceServer server(options);
    std::string reason;
    ASSERT_TRUE(server.start(reason)) << reason;
    // In the missing file case the server's certificate is the good one and the CA path names no
    // file. In the others the CA file can be read, so the certificate has to be what fails.
    std::string caFile = test.caFileMissing ? certificates.directory() + "/absent-ca.pem" : certificates.caCertificate();
    ConnectorPointer connector = makeConnector(ConnectorKind::tls, {{"ZXSRV_CA_FILE", caFile}});
    Connector* c = connector.get();
    // The failure is expected from opening itself, before any request is made. The address used
    // here is also the host name that the certificate is checked against.
    EXPECT_EQ(c->infoOpen(c, "https://127.0.0.1", server.httpsPort()), connectorTlsFailed);
    zxtest::ErrorSeen error = zxtest::infoErrorOf(c);
    EXPECT_EQ(error.message, test.message) << error.detail;
    EXPECT_NE(error.detail.find(test.detail), std::string::npos) << error.detail;
    server.stop();
}

using Certificates = zxtest::TestCertificates;

INSTANTIATE_TEST_SUITE_P(
    HostileServers, UntrustedTlsTest,
    ::testing::Values(
        TlsCase{"SelfSigned", &Certificates::selfSignedCertificate, &Certificates::selfSignedKey, false,
                "TLS failed: the server's certificate is not trusted",
                "set ZXSRV_CA_FILE to a PEM file of the CA's certificate"},
        TlsCase{"WrongHostName", &Certificates::wrongHostCertificate, &Certificates::wrongHostKey, false,
                "TLS failed: the server's certificate does not match the host name", "127.0.0.1"},
        TlsCase{"Expired", &Certificates::expiredCertificate, &Certificates::expiredKey, false,
                "TLS failed: the server's certificate has expired", "expired"},
        TlsCase{"MissingCaFile", &Certificates::serverCertificate, &Certificates::serverKey, true,
                "TLS failed: the CA file cannot be read", "absent-ca.pem, which cannot be read: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Limits that do not read ----

struct BadSetting {
    const char* name;
    const char* variable;
    const char* value;
};

class BadLimitSettingTest : public ::testing::TestWithParam<BadSetting> {};

// The connector is made, but refuses to work, naming the variable, so that
// the first message the host logs says what to fix.
TEST_P(BadLimitSettingTest, EveryConnectorRefusesToWorkNamingTheVariable) {
    const BadSetting& setting = GetParam();
    // All three kinds have to read the limits when they are made, including limits that matter
    // little to the form of protocol they speak.
    for (ConnectorKind kind : {ConnectorKind::plain, ConnectorKind::tls, ConnectorKind::wireline}) {
        ConnectorPointer connector = makeConnector(kind, {{setting.variable, setting.value}});
        ASSERT_NE(connector, nullptr);
        Connector* c = connector.get();
        // No server runs for this test. The expected status shows that the connector refuses
        // before it tries to connect, which is also why one URL will do for all kinds.
        EXPECT_EQ(c->infoOpen(c, "http://127.0.0.1", 1), connectorOutOfOrder);
        zxtest::ErrorSeen error = zxtest::infoErrorOf(c);
        EXPECT_EQ(error.message, "The connector's limits cannot be read");
        EXPECT_EQ(error.detail, std::string(setting.variable) + " is \"" + setting.value +
                                    "\", which is not a whole number from 1 up");
    }
}

// The values are ones a lenient number parser would let through: it would read "64k" as 64, skip
// the blank in " 5", wrap "-5" to a huge unsigned number and clamp or wrap the one that exceeds 64
// bits. Zero is a number, but a limit starts at 1.
INSTANTIATE_TEST_SUITE_P(HostileServers, BadLimitSettingTest,
                         ::testing::Values(BadSetting{"Word", "ZXSRV_MAX_REPLY_ROWS", "many"},
                                           BadSetting{"Zero", "ZXSRV_MAX_REPLY_BYTES", "0"},
                                           BadSetting{"Negative", "ZXSRV_MAX_FIELDS", "-5"},
                                           BadSetting{"WithUnit", "ZXSRV_MAX_HEADER_BYTES", "64k"},
                                           BadSetting{"Overflow", "ZXSRV_MAX_DEPTH", "99999999999999999999999"},
                                           BadSetting{"Blank", "ZXSRV_MAX_REPLY_VALUES", " 5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
