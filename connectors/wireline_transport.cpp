#include "connectors/wireline_transport.h"

#include "connectors/server_address.h"
#include "protocol/scram.h"

namespace zxconnectors {

namespace {

using zxprotocol::Frame;
using zxprotocol::FrameType;

constexpr const char* badReplyMessage = "The server's reply cannot be understood";

}  // namespace

WirelineTransport::~WirelineTransport() {
    if (connection_.isOpen() && sessionReady_) {
        (void)sendFrame(FrameType::goodbye, {}, Clock::now() + Milliseconds{200});
    }
}

void WirelineTransport::drop() noexcept {
    connection_.close();
    sessionReady_ = false;
}

Outcome WirelineTransport::open(std::string_view url, int64_t port, Deadline deadline) {
    ServerAddress address;
    std::string reason;
    if (!parseServerAddress(url, port, address, reason)) {
        return Outcome::failure(connectorUnreachable, "The server cannot be reached", reason);
    }
    int chosenPort = address.port > 0 ? address.port : defaultWirelinePort;
    if (address.host == host_ && chosenPort == port_ && connection_.idleAndAlive()) return Outcome::success();
    drop();
    host_ = address.host;
    port_ = chosenPort;
    Outcome connected = connection_.connect(host_, port_, deadline);
    if (!connected.ok()) drop();
    return connected;
}

Outcome WirelineTransport::readVersion(zxprotocol::ServerVersion& version, Deadline deadline) {
    Frame reply;
    Outcome outcome = exchange(FrameType::versionRequest, {}, FrameType::versionReply, reply, deadline);
    if (!outcome.ok()) return outcome;
    std::string reason;
    if (!zxprotocol::decodeVersionReply(reply.payload, version, reason)) return malformed("the version: " + reason);
    return Outcome::success();
}

Outcome WirelineTransport::describe(const std::string& service, zxprotocol::ServiceDescription& description,
                                    Deadline deadline) {
    Frame reply;
    Outcome outcome =
        exchange(FrameType::describeRequest, zxprotocol::encodeText(service), FrameType::describeReply, reply, deadline);
    if (!outcome.ok()) return outcome;
    std::string reason;
    if (!zxprotocol::decodeDescribeReply(reply.payload, description, reason)) {
        return malformed("the description of " + service + ": " + reason);
    }
    return Outcome::success();
}

Outcome WirelineTransport::run(const std::string& service, const std::string& blockId,
                               const zxprotocol::RunRequest& request, zxprotocol::RunReply& runReply,
                               Deadline deadline) {
    std::string payload = zxprotocol::encodeRunRequest(service, blockId, request);
    if (payload.size() + 2 > zxprotocol::maximumFrameLength) {
        return Outcome::failure(connectorTooLarge, "The block is too large for one frame",
                                "a frame holds at most " + std::to_string(zxprotocol::maximumFrameLength) + " bytes");
    }
    Frame reply;
    Outcome outcome = exchange(FrameType::runRequest, payload, FrameType::runReply, reply, deadline);
    if (!outcome.ok()) return outcome;
    std::string reason;
    if (!zxprotocol::decodeRunReply(reply.payload, runReply, reason)) {
        return malformed("the results of " + service + ": " + reason);
    }
    return Outcome::success();
}

Outcome WirelineTransport::useIntegratedAuth() {
    return Outcome::failure(connectorNoIntegratedAuth, "Integrated authentication is not available",
                            "the wireline form authenticates by user name and password only");
}

Outcome WirelineTransport::exchange(FrameType type, std::string_view payload, FrameType expected, Frame& reply,
                                    Deadline deadline) {
    if (host_.empty()) return Outcome::failure(connectorOutOfOrder, "No connection is open");
    Outcome session = ensureSession(deadline);
    if (!session.ok()) return session;
    Outcome sent = sendFrame(type, payload, deadline);
    if (!sent.ok()) return sent;
    Outcome received = receiveFrame(reply, deadline);
    if (!received.ok()) return received;
    if (reply.type == FrameType::errorReply) return errorOf(reply);
    if (reply.type != expected) return unexpected(reply, "the reply to the request");
    return Outcome::success();
}

Outcome WirelineTransport::ensureSession(Deadline deadline) {
    if (sessionReady_ && sessionGeneration_ == credentials_.generation() && connection_.isOpen()) {
        return Outcome::success();
    }
    if (sessionReady_ || !connection_.isOpen()) {
        // Other credentials, or a connection that went: a new connection and session.
        drop();
        Outcome connected = connection_.connect(host_, port_, deadline);
        if (!connected.ok()) return connected;
    }
    Outcome greeted = handshake(deadline);
    if (!greeted.ok()) {
        drop();
        return greeted;
    }
    sessionReady_ = true;
    sessionGeneration_ = credentials_.generation();
    return greeted;
}

Outcome WirelineTransport::handshake(Deadline deadline) {
    std::optional<zxprotocol::ScramClient> scram;
    std::string first;
    if (credentials_.present()) {
        scram.emplace(credentials_.user(), credentials_.password());
        first = scram->clientFirst();
    }
    Outcome sent = sendFrame(FrameType::hello, zxprotocol::encodeText(first), deadline);
    if (!sent.ok()) return sent;
    Frame frame;
    Outcome received = receiveFrame(frame, deadline);
    if (!received.ok()) return received;
    if (frame.type == FrameType::errorReply) return errorOf(frame);
    std::string text;
    std::string reason;
    if (frame.type == FrameType::welcome) return Outcome::success();  // the server needs no credentials
    if (frame.type != FrameType::challenge) return unexpected(frame, "a welcome or a challenge");
    if (!scram) {
        return Outcome::failure(connectorRefused, "The server asks for credentials",
                                "no user name and password are given");
    }
    if (!zxprotocol::decodeText(frame.payload, text, reason)) return malformed("the challenge: " + reason);
    std::optional<std::string> proof = scram->clientFinal(text);
    if (!proof) return malformed("the challenge is not a SCRAM server-first message");
    sent = sendFrame(FrameType::proof, zxprotocol::encodeText(*proof), deadline);
    if (!sent.ok()) return sent;
    received = receiveFrame(frame, deadline);
    if (!received.ok()) return received;
    if (frame.type == FrameType::errorReply) return errorOf(frame);
    if (frame.type != FrameType::welcome) return unexpected(frame, "a welcome");
    if (!zxprotocol::decodeText(frame.payload, text, reason)) return malformed("the welcome: " + reason);
    if (!scram->verifyServerFinal(text)) {
        return malformed("the server's SCRAM signature does not verify: it does not know the password verifier");
    }
    return Outcome::success();
}

Outcome WirelineTransport::sendFrame(FrameType type, std::string_view payload, Deadline deadline) {
    Outcome sent = connection_.send(zxprotocol::encodeFrame(type, payload), deadline);
    if (!sent.ok()) drop();
    return sent;
}

Outcome WirelineTransport::receiveFrame(Frame& frame, Deadline deadline) {
    unsigned char header[zxprotocol::frameHeaderSize];
    Outcome received = connection_.receive(reinterpret_cast<char*>(header), sizeof header, deadline);
    if (!received.ok()) {
        drop();
        return received;
    }
    uint32_t length = 0;
    std::string reason;
    if (!zxprotocol::decodeHeader(header, length, frame.type, reason)) return malformed(reason);
    frame.payload.resize(length - 2);
    received = connection_.receive(frame.payload.data(), frame.payload.size(), deadline);
    if (!received.ok()) drop();
    return received;
}

Outcome WirelineTransport::errorOf(const Frame& frame) {
    zxprotocol::WirelineError error;
    std::string reason;
    if (!zxprotocol::decodeErrorReply(frame.payload, error, reason)) return malformed("an error reply: " + reason);
    if (error.status < 400 || error.status > 599) {
        return malformed("an error reply with status " + std::to_string(error.status) + ": " + error.reply.message);
    }
    if (error.status == connectorRefused) drop();  // the server closes after refusing credentials
    return Outcome::failure(error.status, error.reply.message, error.reply.detail);
}

Outcome WirelineTransport::unexpected(const Frame& frame, const char* wanted) {
    return malformed("a frame of type " + std::to_string(static_cast<int>(frame.type)) + " came where " + wanted +
                     " belongs");
}

Outcome WirelineTransport::malformed(std::string detail) {
    drop();  // the frames are out of step
    return Outcome::failure(connectorBadReply, badReplyMessage, std::move(detail));
}

}  // namespace zxconnectors
