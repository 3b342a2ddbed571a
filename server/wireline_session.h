// One wireline connection's conversation, apart from its socket: the
// hello / challenge / proof / welcome exchange, then requests answered one
// at a time. Every frame from the client gives the frames to send back and
// whether the connection ends.
#ifndef ZXSERVER_WIRELINE_SESSION_H
#define ZXSERVER_WIRELINE_SESSION_H

#include <chrono>
#include <cstddef>
#include <string>

#include "protocol/scram.h"
#include "protocol/wireline.h"
#include "server/front_context.h"
#include "server/run_room.h"

namespace zxserver {

struct WirelineAnswer {
    std::string frames;      // whole frames to send, in order
    bool close = false;      // end the connection after sending them
    bool logged = true;      // a request for the access log (goodbye is not)
    int status = 200;        // for the access log: 200, or the error reply's status
    std::string request;     // for the access log: "hello", "run echo" ...
    std::string service{};   // for the access log: the service a describe or run request names
    std::size_t rows = 0;    // rows of a run request
};

class WirelineSession {
public:
    // peerAddress: the client's address, for the count of failed logins.
    explicit WirelineSession(const FrontContext& context, std::string peerAddress = {})
        : context_(context), peerAddress_(std::move(peerAddress)) {}

    WirelineAnswer handle(const zxprotocol::Frame& frame);
    // A frame whose header cannot be read: an error reply, and the end.
    WirelineAnswer malformed(std::string detail);
    // A frame beyond the body limit, already read past: an error reply.
    WirelineAnswer tooLarge();
    // A frame before authentication beyond the hello limit, its payload
    // not read: an error reply naming the limit, and the end.
    WirelineAnswer helloTooLarge(std::size_t announcedBytes);
    // The hello (or proof) did not come in time, or a frame stalled: an
    // error reply, and the end.
    WirelineAnswer timedOut(std::string detail);

    // Whether the client has authenticated (or needed not): requests may come.
    bool authenticated() const noexcept { return stage_ == Stage::ready; }

    // The user the connection authenticated as, or tried to.
    const std::string& user() const noexcept { return scram_.user(); }

private:
    enum class Stage { hello, proof, ready };

    WirelineAnswer onHello(const zxprotocol::Frame& frame);
    WirelineAnswer onProof(const zxprotocol::Frame& frame);
    WirelineAnswer onVersion(const zxprotocol::Frame& frame);
    WirelineAnswer onDescribe(const zxprotocol::Frame& frame);
    WirelineAnswer onRun(const zxprotocol::Frame& frame);
    bool ready(WirelineAnswer& answer);
    // How long logins for this user from this peer must still wait.
    std::chrono::milliseconds loginHold() const;
    static WirelineAnswer refusal(std::string request, const Refusal& refusal, bool close);

    FrontContext context_;
    std::string peerAddress_;
    Stage stage_ = Stage::hello;
    zxprotocol::ScramServer scram_;
    RunRoom room_;  // the runs' room, from one request of the connection to the next
};

std::string frameTypeName(zxprotocol::FrameType type);

}  // namespace zxserver

#endif
