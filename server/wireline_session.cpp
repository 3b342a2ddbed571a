/*
 * Answers the frames of one wireline connection, moving it from hello through proof to ready, or
 * straight from hello to ready when the server has no users. The front calls one method for each
 * frame or reading failure, sends the frames of the answer it gets, and closes the connection if
 * the answer says so. stage_ decides which requests are allowed, scram_ carries the login from the
 * hello to the proof, and room_ holds the request and reply of a run. A refusal closes the
 * connection when the peer broke the protocol or failed to log in, and leaves it open when a
 * well-formed request merely could not be served.
 */
#include "server/wireline_session.h"

#include "server/request_handler.h"

namespace zxserver {

using zxprotocol::FrameType;

std::string frameTypeName(FrameType type) {
    switch (type) {
        case FrameType::hello: return "hello";
        case FrameType::challenge: return "challenge";
        case FrameType::proof: return "proof";
        case FrameType::welcome: return "welcome";
        case FrameType::versionRequest: return "version";
        case FrameType::versionReply: return "version reply";
        case FrameType::describeRequest: return "describe";
        case FrameType::describeReply: return "describe reply";
        case FrameType::runRequest: return "run";
        case FrameType::runReply: return "run reply";
        case FrameType::errorReply: return "error reply";
        case FrameType::goodbye: return "goodbye";
    }
    // Reached only by a value that is none of the enumerators above.
    return "frame";
}

// Fills in only what each refusal has; a caller that knows the service or the row count sets it on
// the returned answer, as onRun does.
WirelineAnswer WirelineSession::refusal(std::string request, const Refusal& refusal, bool close) {
    WirelineAnswer answer;
    answer.frames = zxprotocol::encodeFrame(FrameType::errorReply,
                                            zxprotocol::encodeErrorReply({refusal.status, refusal.error}));
    answer.close = close;
    answer.status = refusal.status;
    answer.request = std::move(request);
    return answer;
}

// Closes the connection: after a bad header there is no telling where the next frame would start.
WirelineAnswer WirelineSession::malformed(std::string detail) {
    context_.handler.countRequest();
    return refusal("frame", makeRefusal(400, "Bad request", std::move(detail)), true);
}

// The connection stays open because the front's reader has already read past the payload, so the
// next bytes begin a new frame.
WirelineAnswer WirelineSession::tooLarge() {
    context_.handler.countRequest();
    return refusal("frame", context_.handler.bodyTooLarge(), false);
}

// Here the payload was left unread, so the connection has to close. The reader reports this only
// before authentication, which is why a stage other than hello can be named "proof".
WirelineAnswer WirelineSession::helloTooLarge(std::size_t announcedBytes) {
    context_.handler.countRequest();
    std::string detail = "before authentication a frame carries at most " +
                         std::to_string(context_.handler.limits().helloBytes) + " bytes; this one announces " +
                         std::to_string(announcedBytes);
    return refusal(stage_ == Stage::hello ? "hello" : "proof", makeRefusal(413, "Request too large", std::move(detail)),
                   true);
}

WirelineAnswer WirelineSession::timedOut(std::string detail) {
    WirelineAnswer answer = refusal("frame", makeRefusal(408, "Request timeout", std::move(detail)), true);
    // Before the connection is ready, the record names the frame that was awaited: a client that
    // goes quiet after its challenge is logged as "proof" with status 408. Once ready, only a
    // frame that had begun to arrive ends up here, since the reader closes an idle connection
    // without a word.
    if (stage_ != Stage::ready) answer.request = stage_ == Stage::hello ? "hello" : "proof";
    return answer;
}

WirelineAnswer WirelineSession::handle(const zxprotocol::Frame& frame) {
    // Returns before the request is counted, and with no frames, so the front closes at once
    // without lingering for a reply to be read.
    if (frame.type == FrameType::goodbye) {
        WirelineAnswer answer;
        answer.close = true;
        answer.logged = false;
        return answer;
    }
    context_.handler.countRequest();
    switch (frame.type) {
        case FrameType::hello: return onHello(frame);
        case FrameType::proof: return onProof(frame);
        case FrameType::versionRequest: return onVersion(frame);
        case FrameType::describeRequest: return onDescribe(frame);
        case FrameType::runRequest: return onRun(frame);
        default: break;
    }
    // Frames that only a server sends land here, for example a welcome, and end the connection.
    return refusal(frameTypeName(frame.type),
                   makeRefusal(400, "Bad request", "a client does not send a " + frameTypeName(frame.type) + " frame"),
                   true);
}

WirelineAnswer WirelineSession::onHello(const zxprotocol::Frame& frame) {
    auto refuse = [](int status, const char* detail) {
        return refusal("hello", makeRefusal(status, statusMessage(status), detail), true);
    };
    // A second hello is refused even on a ready connection, so a login cannot be started over or
    // its user changed midway.
    if (stage_ != Stage::hello) return refuse(400, "hello comes once, at the start of the connection");
    std::string clientFirst, reason;
    if (!zxprotocol::decodeText(frame.payload, clientFirst, reason)) {
        return refusal("hello", makeRefusal(400, "Bad request", "the hello frame is malformed: " + reason), true);
    }
    WirelineAnswer answer;
    answer.request = "hello";
    // The users of this hello; a reload later changes nothing for this connection.
    std::shared_ptr<const UserDirectory> users = context_.users.current();
    // Without users there is nothing to check: whatever the client sent is ignored and the welcome
    // comes with an empty text. This stands before the check for an empty message, so a client
    // without credentials can connect here but gets a 401 where users exist.
    if (users->empty()) {
        stage_ = Stage::ready;
        answer.frames = zxprotocol::encodeFrame(FrameType::welcome, zxprotocol::encodeText(""));
        return answer;
    }
    if (clientFirst.empty()) return refuse(401, "this server needs credentials");
    auto user = scram_.userOf(clientFirst);
    if (!user) return refuse(400, "the SCRAM client-first message is malformed");
    if (auto hold = loginHold(); hold.count() > 0) return refusal("hello", loginBackoffRefusal(hold), true);
    // Set only after every refusal above, so a hello that is turned away never opens the way to a
    // proof.
    stage_ = Stage::proof;
    // A stranger is challenged with a stand-in, as a user would be.
    Credential credential = users->credentialFor(*user);
    // An unknown name is not refused here; it fails at the proof, with the same 401 and the same
    // words as a wrong password.
    answer.frames = zxprotocol::encodeFrame(
        FrameType::challenge, zxprotocol::encodeText(scram_.serverFirst(credential.verifier, credential.known)));
    return answer;
}

WirelineAnswer WirelineSession::onProof(const zxprotocol::Frame& frame) {
    if (stage_ != Stage::proof) {
        return refusal("proof", makeRefusal(400, "Bad request", "a proof answers a challenge"), true);
    }
    std::string clientFinal, reason;
    if (!zxprotocol::decodeText(frame.payload, clientFinal, reason)) {
        return refusal("proof", makeRefusal(400, "Bad request", "the proof frame is malformed: " + reason), true);
    }
    // Checked again: a hello sent before the back-off began must not bring a proof past it.
    if (auto hold = loginHold(); hold.count() > 0) return refusal("proof", loginBackoffRefusal(hold), true);
    auto serverFinal = scram_.serverFinal(clientFinal);
    if (!serverFinal) {
        if (context_.metrics) context_.metrics->authenticationFailed(Front::wireline);
        // The failure is recorded under both the name and the peer address, the same pair
        // loginHold asks about. As the refusal also closes the connection, each further guess
        // needs a new connection and a new hello.
        if (context_.logins) context_.logins->recordFailure(scram_.user(), peerAddress_, "wireline");
        return refusal("proof", makeRefusal(401, "Unauthorized", "the credentials were refused"), true);
    }
    if (context_.logins) context_.logins->recordSuccess(scram_.user(), peerAddress_);
    stage_ = Stage::ready;
    WirelineAnswer answer;
    answer.request = "proof";
    // The welcome carries the SCRAM server-final message, by which the client can check that the
    // server knows its verifier.
    answer.frames = zxprotocol::encodeFrame(FrameType::welcome, zxprotocol::encodeText(*serverFinal));
    return answer;
}

std::chrono::milliseconds WirelineSession::loginHold() const {
    // Without a login tracker the hold is zero, which both callers take as leave to go on.
    if (!context_.logins) return std::chrono::milliseconds(0);
    return context_.logins->holdFor(scram_.user(), peerAddress_);
}

// The caller sets answer.request first, because a refusal takes its name from there. On false the
// whole answer has been replaced by a closing 400, to be returned as it is: a run sent before any
// hello gets "the connection starts with hello".
bool WirelineSession::ready(WirelineAnswer& answer) {
    if (stage_ == Stage::ready) return true;
    const char* detail = stage_ == Stage::hello ? "the connection starts with hello" : "a proof is expected";
    answer = refusal(answer.request, makeRefusal(400, "Bad request", detail), true);
    return false;
}

WirelineAnswer WirelineSession::onVersion(const zxprotocol::Frame& frame) {
    WirelineAnswer answer;
    answer.request = "version";
    if (!ready(answer)) return answer;
    if (!frame.payload.empty()) {
        return refusal("version", makeRefusal(400, "Bad request", "a version request carries nothing"), true);
    }
    answer.frames = zxprotocol::encodeFrame(FrameType::versionReply,
                                            zxprotocol::encodeVersionReply(context_.handler.version()));
    return answer;
}

WirelineAnswer WirelineSession::onDescribe(const zxprotocol::Frame& frame) {
    WirelineAnswer answer;
    answer.request = "describe";
    if (!ready(answer)) return answer;
    std::string service, reason;
    if (!zxprotocol::decodeText(frame.payload, service, reason)) {
        return refusal("describe", makeRefusal(400, "Bad request", "the describe request is malformed: " + reason),
                       true);
    }
    // The name is added only once it has been decoded, so a malformed request is logged as plain
    // "describe".
    answer.request += " " + service;
    answer.service = service;
    zxprotocol::ServiceDescription description;
    Refusal refused;
    if (!context_.handler.describe(service, description, refused)) {
        // A new answer replaces the one begun above, so the service has to be set on it again.
        WirelineAnswer refusedAnswer = refusal(answer.request, refused, false);
        refusedAnswer.service = service;
        return refusedAnswer;
    }
    answer.frames = zxprotocol::encodeFrame(FrameType::describeReply, zxprotocol::encodeDescribeReply(description));
    return answer;
}

WirelineAnswer WirelineSession::onRun(const zxprotocol::Frame& frame) {
    WirelineAnswer answer;
    answer.request = "run";
    if (!ready(answer)) return answer;
    std::string service, blockId;
    // request and reply are references into room_, which outlives this call, so nothing may keep
    // them for later. The answer is complete before trim is destroyed, on every way out.
    RoomTrim trim(room_);
    zxprotocol::RunRequest& request = room_.request;
    zxprotocol::DecodeResult decoded =
        zxprotocol::decodeRunRequest(frame.payload, service, blockId, request, context_.handler.decodeLimits());
    if (!decoded) {
        // A request beyond a limit was read whole: the connection can go on.
        bool close = decoded.outcome == zxprotocol::DecodeOutcome::malformed;
        return refusal("run", decodeRefusal(decoded, "the run request"), close);
    }
    answer.request += " " + service;
    answer.service = service;
    // Taken from the request, not the reply, so a refused run is logged with the rows it was sent.
    answer.rows = request.rows.rows();
    zxprotocol::RunReply& reply = room_.emptyReply();
    Refusal refused;
    if (!context_.handler.run(service, blockId, request, reply, refused)) {
        WirelineAnswer refusedAnswer = refusal(answer.request, refused, false);
        refusedAnswer.rows = answer.rows;
        refusedAnswer.service = service;
        return refusedAnswer;
    }
    std::string payload = zxprotocol::encodeRunReply(reply);
    // The size is known only after the block has run and its reply is encoded, so the work is
    // already done when this refuses. With a limit of L, a payload of L - 2 bytes goes out and one
    // of L - 1 is refused; the connection stays open for a smaller block.
    if (payload.size() > zxprotocol::maximumFrameLength - 2) {
        WirelineAnswer refusedAnswer = refusal(
            answer.request,
            makeRefusal(413, "Reply too large",
                        "the results of the block are beyond the frame limit of " +
                            std::to_string(zxprotocol::maximumFrameLength) + " bytes; send fewer rows"),
            false);
        refusedAnswer.rows = answer.rows;
        refusedAnswer.service = service;
        return refusedAnswer;
    }
    answer.frames = zxprotocol::encodeFrame(FrameType::runReply, payload);
    return answer;
}

}  // namespace zxserver
