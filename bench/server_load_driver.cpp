// Drives a running zxsrvd over plain HTTP on loopback as lightly as a client
// can, so that what is measured is the server: many kept-alive connections,
// each sending one prepared run request of the echo service after another
// and reading each reply whole (its status checked, its body skipped).
//
//   server_load_driver PORT [CONNECTIONS=64] [SECONDS=10] [ROWS=1000] [PADDED=0]
//
// Prints requests/s and rows/s; exits 1 when a request fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json_codec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the JSON body once for the whole run. The values vary with the row number alone, so equal
// arguments give an equal body.
std::string echoBody(std::size_t rows, bool padded) {
    zxprotocol::RunRequest request;
    request.inputs = {{"S1", zxprotocol::typeString, 64}, {"S2", zxprotocol::typeString, 64},
                      {"N1", zxprotocol::typeReal, 8},    {"N2", zxprotocol::typeInteger, 8},
                      {"B1", zxprotocol::typeBoolean, 8}, {"D1", zxprotocol::typeDateTime, 8}};
    // One column per input, so the indexes passed to set below follow the order of inputs.
    request.rows.reset(request.inputs.size());
    for (std::size_t row = 0; row < rows; ++row) {
        std::string real = std::to_string(row) + ".25";
        // The remainder keeps the number at seven digits or fewer: row 200 gives 1583800 % 1000003
        // = 583797.
        std::string integer = std::to_string(row * 7919 % 1000003);
        std::string boolean = row % 2 == 0 ? "true" : "false";
        // Padding widens numbers to 20 characters with leading blanks and booleans to 8 with
        // trailing ones: row 12 turns "12.25" into 15 blanks and the text.
        if (padded) {
            real = std::string(20 - real.size(), ' ') + real;
            integer = std::string(20 - integer.size(), ' ') + integer;
            boolean += std::string(8 - boolean.size(), ' ');
        }
        request.rows.addRow();
        request.rows.set(0, "customer " + std::to_string(row) + " of the north region");
        // The quotes, backslash and tab must be escaped in JSON, so each row carries text that
        // cannot be copied through unchanged.
        request.rows.set(1, "Smith \"Jr\" \\ line\tend");
        request.rows.set(2, real);
        request.rows.set(3, integer);
        request.rows.set(4, boolean);
        // Seconds need two digits: row 65 gives 65 % 60 = 5, written as "05".
        request.rows.set(5, "2024-03-05T14:30:" + std::string(row % 60 < 10 ? "0" : "") + std::to_string(row % 60));
    }
    return zxprotocol::encodeJson(request);
}

// Returns a connected socket that the caller must close, or -1 with the descriptor already closed.
int connectTo(int port) {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    // Without TCP_NODELAY the tail of a request could wait for an acknowledgement, and that delay
    // would be measured as server time.
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return socket;
}

bool sendAll(int socket, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return instead of a SIGPIPE that ends the process.
        ssize_t moved = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (moved <= 0) return false;
        sent += static_cast<std::size_t>(moved);
    }
    return true;
}

// Reads one reply whole; true for a 200. buffer keeps what follows it.
bool readReply(int socket, std::string& buffer) {
    std::size_t headEnd = std::string::npos;
    char piece[65536];
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(socket, piece, sizeof piece, 0);
        if (got <= 0) return false;
        buffer.append(piece, static_cast<std::size_t>(got));
    }
    // A reply with another status is still read to its end before false is returned.
    bool ok = buffer.compare(0, 12, "HTTP/1.1 200") == 0;
    std::size_t at = buffer.find("Content-Length:");
    // A match beyond headEnd lies in the body and is no header.
    if (at == std::string::npos || at > headEnd) return false;
    // 15 is the length of "Content-Length:"; strtoull skips the blank after it and stops at the
    // carriage return.
    std::size_t length = std::strtoull(buffer.c_str() + at + 15, nullptr, 10);
    // The 4 covers the blank line's bytes: a head ending at 120 with a length of 500 makes 624
    // bytes.
    std::size_t total = headEnd + 4 + length;
    while (buffer.size() < total) {
        ssize_t got = ::recv(socket, piece, sizeof piece, 0);
        if (got <= 0) return false;
        buffer.append(piece, static_cast<std::size_t>(got));
    }
    buffer.erase(0, total);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [CONNECTIONS] [SECONDS] [ROWS] [PADDED]\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    int connections = argc > 2 ? std::atoi(argv[2]) : 64;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    std::size_t rows = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000;
    bool padded = argc > 5 && std::atoi(argv[5]) != 0;

    std::string body = echoBody(rows, padded);
    // All clients send this one string and none changes it, so no lock is needed. HTTP/1.1 keeps
    // the connection open by default.
    std::string request = "POST /v1/services/echo/run HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<int64_t> served{0};
    std::atomic<int64_t> failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int client = 0; client < connections; ++client) {
        // The lambda holds references to main's locals, which stay valid because every thread is
        // joined before main returns.
        clients.emplace_back([&] {
            int socket = connectTo(port);
            if (socket < 0) {
                ++failed;
                return;
            }
            std::string buffer;
            // stop is looked at only between requests, so a request under way is still finished
            // and counted.
            while (!stop) {
                if (!sendAll(socket, request) || !readReply(socket, buffer)) {
                    // The first failure ends this client, so failed rises by at most one per
                    // connection.
                    ++failed;
                    break;
                }
                ++served;
            }
            ::close(socket);
        });
    }
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The counters are final only after the joins.
    for (std::thread& client : clients) client.join();
    double perSecond = static_cast<double>(served.load()) / elapsed;
    std::printf("connections %d, rows %zu, body %zu bytes, padded %d: %lld requests, %.0f requests/s, %.0f rows/s, "
                "%lld failed\n",
                connections, rows, body.size(), padded ? 1 : 0, static_cast<long long>(served.load()), perSecond,
                perSecond * static_cast<double>(rows), static_cast<long long>(failed.load()));
    return failed.load() == 0 ? 0 : 1;
}
