/*
 * Sends one request frame at a time over a kept TCP connection and waits for its reply. The public
 * requests build a payload, pass it to exchange and decode the frame that comes back. Before
 * sending, exchange asks ensureSession for a session, which may connect again and run the
 * handshake, with or without credentials. The host and port outlive a closed connection, so a
 * later request can reconnect without another open. A failure that leaves the stream's position or
 * the server's identity in doubt goes through drop, which closes the connection and clears the
 * session together.
 */
#include "connectors/wireline_transport.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "connectors/server_address.h"
#include "protocol/frame_assembler.h"
#include "protocol/scram.h"

namespace zxconnectors {

namespace {

using zxprotocol::Frame;
using zxprotocol::FrameType;

constexpr const char* badReplyMessage = "The server's reply cannot be understood";
constexpr const char* beyondLimitMessage = "The server's reply is beyond the connector's limits";

// The value of a SCRAM message's attribute ("r" in "r=abc,s=..."), or nothing.
std::optional<std::string_view> scramAttribute(std::string_view message, char name) {
    // Walks the comma-separated parts. For 's' in "r=abc,s=xyz", the first part ends at 5 and does
    // not match; start becomes 6, no further comma is found, so the part runs to the size, 11, and
    // "xyz" is returned. Without a match, start ends one past the size, which stops the loop.
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t comma = std::min(message.find(',', start), message.size());
        std::string_view part = message.substr(start, comma - start);
        // The size test comes first, so empty and one-character parts are never indexed out of
        // range. The value may itself hold '=' signs, as base64 padding does. The result is a view
        // into message and must not outlive it.
        if (part.size() >= 2 && part[0] == name && part[1] == '=') return part.substr(2);
        start = comma + 1;
    }
    return std::nullopt;
}

}  // namespace

// A goodbye is sent only on a ready session, and its outcome is ignored: destruction waits on the
// send for 200 ms at most and has nobody to report to.
WirelineTransport::~WirelineTransport() {
    if (connection_.isOpen() && sessionReady_) {
        (void)sendFrame(FrameType::goodbye, {}, Clock::now() + Milliseconds{200});
    }
}

// host_ and port_ are left alone, as ensureSession reconnects to them.
void WirelineTransport::drop() noexcept {
    connection_.close();
    sessionReady_ = false;
}

Outcome WirelineTransport::open(std::string_view url, int64_t port, Deadline deadline) {
    ServerAddress address;
    std::string reason;
    // An address that does not parse returns before anything is changed, so a connection already
    // open stays usable.
    if (!parseServerAddress(url, port, address, reason)) {
        return Outcome::failure(connectorUnreachable, "The server cannot be reached", reason);
    }
    int chosenPort = address.port > 0 ? address.port : defaultWirelinePort;
    // Keeping the connection also keeps sessionReady_, so the next request needs no new handshake
    // unless the credentials have changed.
    if (address.host == host_ && chosenPort == port_ && connection_.idleAndAlive()) return Outcome::success();
    drop();
    // The address is stored before connecting and stays after a failure, so a later request tries
    // this server again instead of reporting that no connection is open.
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
    // This decoder gives only success or a reason, with no limit case, so a failure here closes
    // the connection.
    if (!zxprotocol::decodeVersionReply(reply.payload, version, reason)) return malformed("the version: " + reason);
    return Outcome::success();
}

Outcome WirelineTransport::describe(const std::string& service, zxprotocol::ServiceDescription& description,
                                    Deadline deadline) {
    Frame reply;
    Outcome outcome =
        exchange(FrameType::describeRequest, zxprotocol::encodeText(service), FrameType::describeReply, reply, deadline);
    if (!outcome.ok()) return outcome;
    zxprotocol::DecodeResult decoded = zxprotocol::decodeDescribeReply(reply.payload, description, decodeLimits_);
    if (!decoded) return refusedReply(decoded, "the description of " + service);
    return Outcome::success();
}

Outcome WirelineTransport::run(const std::string& service, const std::string& blockId,
                               const zxprotocol::RunRequest& request, RowRange rows, zxprotocol::RunReply& runReply,
                               Deadline deadline) {
    std::string payload = zxprotocol::encodeRunRequest(service, blockId, request, rows.first, rows.count);
    // The check comes before exchange, so a block that is too large leaves the connection and its
    // session as they were.
    if (payload.size() + 2 > zxprotocol::maximumFrameLength) {
        return Outcome::failure(connectorTooLarge, "The block is too large for one frame",
                                "a frame holds at most " + std::to_string(zxprotocol::maximumFrameLength) + " bytes");
    }
    Frame reply;
    Outcome outcome = exchange(FrameType::runRequest, payload, FrameType::runReply, reply, deadline);
    if (!outcome.ok()) return outcome;
    zxprotocol::DecodeResult decoded = zxprotocol::decodeRunReply(reply.payload, runReply, decodeLimits_);
    if (!decoded) return refusedReply(decoded, "the results of " + service);
    return Outcome::success();
}

Outcome WirelineTransport::useIntegratedAuth() {
    return Outcome::failure(connectorNoIntegratedAuth, "Integrated authentication is not available",
                            "the wireline form authenticates by user name and password only");
}

// Success means that reply holds a frame of the expected type; its payload is still undecoded. An
// error reply becomes a failed outcome here, so callers decode only their own kind of reply.
Outcome WirelineTransport::exchange(FrameType type, std::string_view payload, FrameType expected, Frame& reply,
                                    Deadline deadline) {
    if (host_.empty()) return Outcome::failure(connectorOutOfOrder, "No connection is open");
    // The frame is encoded before there is a session because the handshake may send it right
    // behind the hello.
    std::string request = zxprotocol::encodeFrame(type, payload);
    bool requestSent = false;
    Outcome session = ensureSession(deadline, request, requestSent);
    if (!session.ok()) return session;
    // When the request went with the hello, its reply is the next frame after the welcome. Sending
    // it again would ask for the work twice and leave a second reply in the stream.
    if (!requestSent) {
        Outcome sent = sendBytes(request, deadline);
        if (!sent.ok()) return sent;
    }
    Outcome received = receiveFrame(reply, deadline);
    if (!received.ok()) return received;
    if (reply.type == FrameType::errorReply) return errorOf(reply);
    if (reply.type != expected) return unexpected(reply, "the reply to the request");
    return Outcome::success();
}

Outcome WirelineTransport::ensureSession(Deadline deadline, std::string_view request, bool& requestSent) {
    // The generation tells whether the credentials are still those the session was made with. All
    // three conditions must hold for the session to be used again.
    if (sessionReady_ && sessionGeneration_ == credentials_.generation() && connection_.isOpen()) {
        return Outcome::success();
    }
    // A connection fresh from open has no session yet and is still open, so it skips this step and
    // goes straight to the handshake.
    if (sessionReady_ || !connection_.isOpen()) {
        // Other credentials, or a connection that went: a new connection and session.
        drop();
        Outcome connected = connection_.connect(host_, port_, deadline);
        if (!connected.ok()) return connected;
    }
    Outcome greeted = handshake(deadline, request, requestSent);
    // Some handshake failures, such as an error reply with a status other than connectorRefused,
    // leave the connection open. It is closed here so that the next request does not send a second
    // hello into a half-finished handshake.
    if (!greeted.ok()) {
        drop();
        return greeted;
    }
    sessionReady_ = true;
    sessionGeneration_ = credentials_.generation();
    return greeted;
}

// Without credentials nothing hangs on the welcome: a small request goes in
// the same send as the hello, and the server, which reads one frame at a
// time, answers it after its welcome. That spares a round trip before the
// version. A server that asks for credentials instead reads the request as
// one out of order and closes; the connection is dropped at the challenge
// all the same. A large request (a block resent on a new connection) waits
// for the welcome, so that a refused session does not carry it for nothing.
Outcome WirelineTransport::handshake(Deadline deadline, std::string_view request, bool& requestSent) {
    // authenticate leaves requestSent false, so exchange sends the request only after the server
    // has proved itself.
    if (credentials_.present()) return authenticate(deadline);
    std::string bytes = zxprotocol::encodeFrame(FrameType::hello, zxprotocol::encodeText(""));
    // The size is that of the whole encoded frame: 4096 bytes still go with the hello, 4097 wait
    // for the welcome.
    bool behind = request.size() <= largestRequestBehindHello;
    if (behind) bytes += request;
    Outcome sent = sendBytes(bytes, deadline);
    if (!sent.ok()) return sent;
    requestSent = behind;
    Frame frame;
    Outcome received = receiveFrame(frame, deadline);
    if (!received.ok()) return received;
    if (frame.type == FrameType::errorReply) return errorOf(frame);
    if (frame.type == FrameType::welcome) return Outcome::success();  // the server needs no credentials
    if (frame.type == FrameType::challenge) {
        drop();
        return Outcome::failure(connectorRefused, "The server asks for credentials",
                                "no user name and password are given");
    }
    return unexpected(frame, "a welcome or a challenge");
}

// The SCRAM exchange. The server must show that it knows the verifier: it
// challenges, extending the client's nonce, and signs the exchange with its
// key. A server that cannot (one that only took the connection over, or
// plays the server to collect what the client sends) gets no request.
Outcome WirelineTransport::authenticate(Deadline deadline) {
    zxprotocol::ScramClient scram(credentials_.user(), credentials_.password());
    std::string first = scram.clientFirst();
    std::string clientNonce(scramAttribute(first, 'r').value_or(""));
    Outcome sent = sendFrame(FrameType::hello, zxprotocol::encodeText(first), deadline);
    if (!sent.ok()) return sent;
    Frame frame;
    Outcome received = receiveFrame(frame, deadline);
    if (!received.ok()) return received;
    if (frame.type == FrameType::errorReply) return errorOf(frame);
    if (frame.type == FrameType::welcome) {
        return unproven("it welcomed the client without the challenge that the SCRAM exchange starts with");
    }
    if (frame.type != FrameType::challenge) return unexpected(frame, "a challenge");
    std::string text;
    std::string reason;
    if (!zxprotocol::decodeText(frame.payload, text, reason)) return malformed("the challenge: " + reason);
    // The view points into text, which the welcome overwrites further down, so it must not be used
    // after that.
    std::optional<std::string_view> combinedNonce = scramAttribute(text, 'r');
    // With a client nonce "abc", the server's "abcXYZ" passes; "abc" adds nothing and "abXYZ" has
    // another beginning, so both fail. The test precedes clientFinal, so such a server is sent no
    // proof.
    if (!combinedNonce || combinedNonce->size() <= clientNonce.size() ||
        combinedNonce->substr(0, clientNonce.size()) != clientNonce) {
        return unproven("its challenge does not extend the nonce the client sent");
    }
    std::optional<std::string> proof = scram.clientFinal(text);
    if (!proof) return malformed("the challenge is not a SCRAM server-first message");
    std::string payload = zxprotocol::encodeText(*proof);
    wipeText(*proof);
    sent = sendFrame(FrameType::proof, payload, deadline, true);
    // Wiping comes before the outcome is looked at, so a failed send leaves no copy behind either.
    // The proof and its encoded payload are separate strings, and each is wiped.
    wipeText(payload);
    if (!sent.ok()) return sent;
    received = receiveFrame(frame, deadline);
    if (!received.ok()) return received;
    if (frame.type == FrameType::errorReply) return errorOf(frame);
    if (frame.type != FrameType::welcome) return unexpected(frame, "a welcome");
    if (!zxprotocol::decodeText(frame.payload, text, reason)) return malformed("the welcome: " + reason);
    if (!scram.verifyServerFinal(text)) return unproven("its SCRAM signature does not verify");
    return Outcome::success();
}

Outcome WirelineTransport::sendFrame(FrameType type, std::string_view payload, Deadline deadline, bool secret) {
    std::string bytes = zxprotocol::encodeFrame(type, payload);
    Outcome sent = sendBytes(bytes, deadline);
    // The encoded frame is one more copy of the payload, so it is wiped too, whether or not the
    // send succeeded.
    if (secret) wipeText(bytes);
    return sent;
}

Outcome WirelineTransport::sendBytes(std::string_view bytes, Deadline deadline) {
    Outcome sent = connection_.send(bytes, deadline);
    // A failed send may have delivered part of a frame, and the server would take the next frame's
    // bytes for the rest of it.
    if (!sent.ok()) drop();
    return sent;
}

// The frame's bytes as they arrive: the payload grows with them, never to
// the length the header announces, and a header announcing more than the
// reply limit ends the connection before any payload is read.
Outcome WirelineTransport::receiveFrame(Frame& frame, Deadline deadline) {
    using Stage = zxprotocol::FrameAssembler::Stage;
    zxprotocol::FrameAssembler assembler;
    std::string bytes;
    while (assembler.stage() == Stage::header || assembler.stage() == Stage::payload) {
        // Only the bytes the assembler asks for are read, and a successful receive is taken to
        // have filled the whole buffer.
        bytes.resize(assembler.wanted());
        Outcome received = connection_.receive(bytes.data(), bytes.size(), deadline);
        if (!received.ok()) {
            drop();
            return received;
        }
        // The stage is read before add, which may move it on. headerDone is therefore true just
        // once, when the header is complete and well formed, and an announced length equal to the
        // limit still passes.
        bool headerDue = assembler.stage() == Stage::header;
        assembler.add(bytes);
        bool headerDone = headerDue && assembler.stage() != Stage::header && assembler.stage() != Stage::malformed;
        if (headerDone && assembler.announcedPayload() > limits_.replyBytes) {
            drop();
            return Outcome::failure(connectorBadReply, beyondLimitMessage,
                                    "a reply frame announces " + std::to_string(assembler.announcedPayload()) +
                                        " bytes, beyond the limit of " + std::to_string(limits_.replyBytes) +
                                        " bytes (" + replyBytesVariable + ")");
        }
    }
    if (assembler.stage() == Stage::malformed) return malformed(assembler.reason());
    frame = assembler.take();
    return Outcome::success();
}

Outcome WirelineTransport::errorOf(const Frame& frame) {
    zxprotocol::WirelineError error;
    std::string reason;
    if (!zxprotocol::decodeErrorReply(frame.payload, error, reason)) return malformed("an error reply: " + reason);
    // Statuses 400 to 599 are accepted; 399 and 600 are malformed. This keeps a server from
    // sending the connector's own codes: a 21 would look like a broken connection and could cause
    // a block to be resent.
    if (error.status < 400 || error.status > 599) {
        return malformed("an error reply with status " + std::to_string(error.status) + ": " + error.reply.message);
    }
    // After other statuses the connection and session stay, as the error frame was read whole and
    // the next request can follow.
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

// Both cases return the same status; the message tells them apart, and only a reply within the
// limits that fails to decode closes the connection.
Outcome WirelineTransport::refusedReply(const zxprotocol::DecodeResult& decoded, const std::string& what) {
    if (decoded.outcome != zxprotocol::DecodeOutcome::beyondLimit) return malformed(what + ": " + decoded.reason);
    // The whole frame was read: the connection stays in step for the next request.
    return Outcome::failure(connectorBadReply, beyondLimitMessage, what + ": " + decoded.reason);
}

// authenticate finishes before exchange sends a request, which is what makes the closing words of
// the detail true.
Outcome WirelineTransport::unproven(std::string detail) {
    drop();
    return Outcome::failure(connectorRefused, "The server did not prove that it knows the password",
                            "the SCRAM exchange failed on the server's side: " + std::move(detail) +
                                "; no request is sent to it");
}

}  // namespace zxconnectors
