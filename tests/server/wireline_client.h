// A raw wireline client for tests: frames as protocol/wireline.h makes
// them, or any bytes at all, over one TCP connection to 127.0.0.1, from a
// source address of the test's choosing when it gives one.
#ifndef ZXTEST_WIRELINE_CLIENT_H
#define ZXTEST_WIRELINE_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "protocol/scram.h"
#include "protocol/wireline.h"
#include "tests/support/deadline.h"
#include "tests/support/frame_reading.h"

namespace zxtest {

class WirelineClient {
public:
    // sourceAddress: an address of 127/8 to connect from (Linux routes all of
    // it to the loopback device), so that one test can be many peers; by
    // default the system picks one.
    explicit WirelineClient(int port, const char* sourceAddress = nullptr) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = (sourceAddress == nullptr || bindTo(sourceAddress)) &&
                     ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~WirelineClient() { ::close(socket_); }
    WirelineClient(const WirelineClient&) = delete;
    WirelineClient& operator=(const WirelineClient&) = delete;

    bool connected() const { return connected_; }

    bool sendBytes(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    bool send(zxprotocol::FrameType type, std::string_view payload = {}) {
        return sendBytes(zxprotocol::encodeFrame(type, payload));
    }

    // The next frame from the server; nothing when the connection ends or
    // nothing whole comes within the time.
    std::optional<zxprotocol::Frame> receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        return readFrame([&](std::string& out, std::size_t size) { return receiveBytes(size, out, wait); });
    }

    // Whether the server closes the connection within the time (any bytes
    // still coming are read and dropped).
    bool closedWithin(std::chrono::milliseconds wait) {
        auto deadline = deadlineAfter(wait);
        char buffer[4096];
        while (readableBefore(socket_, deadline)) {
            ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
            if (count <= 0) return true;
        }
        return false;
    }

    // hello, and (with credentials) challenge, proof, welcome; the frame
    // that ended the exchange (welcome, or an error reply).
    std::optional<zxprotocol::Frame> greet(const std::string& user = {}, const std::string& password = {}) {
        if (user.empty()) {
            send(zxprotocol::FrameType::hello, zxprotocol::encodeText(""));
            return receive();
        }
        zxprotocol::ScramClient scram(user, password);
        send(zxprotocol::FrameType::hello, zxprotocol::encodeText(scram.clientFirst()));
        auto challenge = receive();
        if (!challenge || challenge->type != zxprotocol::FrameType::challenge) return challenge;
        std::string serverFirst, reason;
        zxprotocol::decodeText(challenge->payload, serverFirst, reason);
        auto proof = scram.clientFinal(serverFirst);
        if (!proof) return std::nullopt;
        send(zxprotocol::FrameType::proof, zxprotocol::encodeText(*proof));
        auto welcome = receive();
        if (welcome && welcome->type == zxprotocol::FrameType::welcome) {
            std::string serverFinal;
            zxprotocol::decodeText(welcome->payload, serverFinal, reason);
            serverVerified_ = scram.verifyServerFinal(serverFinal);
        }
        return welcome;
    }
    bool serverVerified() const { return serverVerified_; }

private:
    bool bindTo(const char* sourceAddress) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        return ::inet_pton(AF_INET, sourceAddress, &source.sin_addr) == 1 &&
               ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
    }

    bool receiveBytes(std::size_t size, std::string& out, std::chrono::milliseconds wait) {
        auto deadline = deadlineAfter(wait);
        out.clear();
        char buffer[65536];
        while (out.size() < size) {
            if (!readableBefore(socket_, deadline)) return false;
            ssize_t count = ::recv(socket_, buffer, std::min(sizeof buffer, size - out.size()), 0);
            if (count <= 0) return false;
            out.append(buffer, static_cast<std::size_t>(count));
        }
        return true;
    }

    int socket_ = -1;
    bool connected_ = false;
    bool serverVerified_ = false;
};

// The error reply a frame carries; status 0 when it is not one.
inline zxprotocol::WirelineError errorIn(const std::optional<zxprotocol::Frame>& frame) {
    zxprotocol::WirelineError error;
    std::string reason;
    if (frame && frame->type == zxprotocol::FrameType::errorReply) {
        zxprotocol::decodeErrorReply(frame->payload, error, reason);
    }
    return error;
}

}  // namespace zxtest

#endif
