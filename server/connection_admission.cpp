/*
 * Keeps a set of admitted sockets and a count per peer address, both under one mutex. admit()
 * enters a socket in both and hands back a ticket, whose destructor takes it out again through
 * leave(). The admission must therefore outlive its tickets.
 */
#include "server/connection_admission.h"

#include <sys/socket.h>
#include <unistd.h>

namespace zxserver {

ConnectionAdmission::Ticket::Ticket(ConnectionAdmission& admission, int socket, std::string peer)
    : admission_(admission), socket_(socket), peer_(std::move(peer)) {}

ConnectionAdmission::Ticket::~Ticket() {
    // Out of the set first: a shut-down of every socket then never touches
    // this descriptor once it is closed and perhaps reused.
    admission_.leave(socket_, peer_);
    ::close(socket_);
}

std::unique_ptr<ConnectionAdmission::Ticket> ConnectionAdmission::admit(int socket, const std::string& peer,
                                                                      std::string& reason) {
    std::lock_guard lock(mutex_);
    if (sockets_.size() >= most_) {
        reason = "the server serves at most " + std::to_string(most_) + " connections at once";
        return nullptr;
    }
    std::size_t& fromPeer = perPeer_[peer];
    if (fromPeer >= mostPerPeer_) {
        // The lookup above inserts a count of 0 for a new peer. With a limit of 0 that entry is
        // refused at once and no ticket would ever remove it, so it is erased here.
        if (fromPeer == 0) perPeer_.erase(peer);
        reason = "the server serves at most " + std::to_string(mostPerPeer_) + " connections at once from one address";
        return nullptr;
    }
    ++fromPeer;
    sockets_.insert(socket);
    return std::make_unique<Ticket>(*this, socket, peer);
}

void ConnectionAdmission::shutDownAll() {
    std::lock_guard lock(mutex_);
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

std::size_t ConnectionAdmission::served() const {
    std::lock_guard lock(mutex_);
    return sockets_.size();
}

void ConnectionAdmission::leave(int socket, const std::string& peer) {
    std::lock_guard lock(mutex_);
    sockets_.erase(socket);
    auto found = perPeer_.find(peer);
    // A peer's entry goes with its last connection, so the map holds no idle addresses.
    if (found != perPeer_.end() && --found->second == 0) perPeer_.erase(found);
}

}  // namespace zxserver
