// The room a connection's runs need, kept from one request to the next: a
// kept-alive connection sends block after block of about the same size, so
// the request's body and tables and the reply's table are made once. Room
// beyond keptBytes is let go after each request, so that an idle connection
// holds little.
#ifndef ZXSERVER_RUN_ROOM_H
#define ZXSERVER_RUN_ROOM_H

#include <cstddef>
#include <string>

#include "protocol/messages.h"

namespace zxserver {

struct RunRoom {
    static constexpr std::size_t keptBytes = 1u << 20;

    std::string body;  // the request's body, in the HTTP form
    zxprotocol::RunRequest request;
    zxprotocol::RunReply reply;

    // The reply starts empty, whatever the run before it left.
    zxprotocol::RunReply& emptyReply() {
        reply.outputs.clear();
        reply.rows.reset(0);
        return reply;
    }
    void trimBody() {
        body.clear();
        if (body.capacity() > keptBytes) std::string().swap(body);
    }
    void trim() {
        trimBody();
        if (request.rows.capacityBytes() > keptBytes) request.rows = zxprotocol::ValueTable();
        if (reply.rows.capacityBytes() > keptBytes) reply.rows = zxprotocol::ValueTable();
    }
};

// Trims the room when a run ends, whichever way it ends.
class RoomTrim {
public:
    explicit RoomTrim(RunRoom& room) noexcept : room_(room) {}
    ~RoomTrim() { room_.trim(); }
    RoomTrim(const RoomTrim&) = delete;
    RoomTrim& operator=(const RoomTrim&) = delete;

private:
    RunRoom& room_;
};

}  // namespace zxserver

#endif
