// Which connections a listener serves: at most so many at once, and at most
// so many of them from one peer address, so that one peer cannot take every
// worker. An admitted connection holds a ticket for as long as it is
// served; the ticket owns the socket, and closes it when it goes.
#ifndef ZXSERVER_CONNECTION_ADMISSION_H
#define ZXSERVER_CONNECTION_ADMISSION_H

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zxserver {

class ConnectionAdmission {
public:
    class Ticket {
    public:
        Ticket(ConnectionAdmission& admission, int socket, std::string peer);
        ~Ticket();  // leaves the admission, then closes the socket
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        int socket() const noexcept { return socket_; }

    private:
        ConnectionAdmission& admission_;
        int socket_;
        std::string peer_;
    };

    ConnectionAdmission(std::size_t most, std::size_t mostPerPeer) : most_(most), mostPerPeer_(mostPerPeer) {}

    // A ticket for a connection from peer (its numeric address), or null
    // with the reason when the listener serves as many as it may.
    std::unique_ptr<Ticket> admit(int socket, const std::string& peer, std::string& reason);
    // Shuts down (without closing) every admitted socket, so that whatever
    // waits on one sees its end.
    void shutDownAll();
    std::size_t served() const;

private:
    void leave(int socket, const std::string& peer);

    const std::size_t most_;
    const std::size_t mostPerPeer_;
    mutable std::mutex mutex_;
    std::set<int> sockets_;
    std::map<std::string, std::size_t, std::less<>> perPeer_;
};

}  // namespace zxserver

#endif
