// The few socket operations the listeners share.
#ifndef ZXSERVER_SOCKETS_H
#define ZXSERVER_SOCKETS_H

#include <string>
#include <string_view>

namespace zxserver {

// Whether an address (numeric, as a peer's is reported) is a loopback
// address: 127.0.0.0/8, ::1, or ::ffff:127.x.y.z.
bool isLoopbackAddress(std::string_view address);
// The same for an address to listen on; "localhost" counts as loopback.
bool isLoopbackListenAddress(std::string_view address);

// A listening TCP socket on address:port (port 0: a free one); -1 with a
// reason when it cannot be had. boundPort receives the port.
int listenTcp(const std::string& address, int port, int& boundPort, std::string& reason);
// "address:port" of a connected socket's peer.
std::string peerName(int socket);

// Shuts down (without closing) every connected socket of this process
// whose local port is port, so that a thread waiting on one sees its end.
// The descriptors are looked at through duplicates, so one closed and
// reused meanwhile is never touched.
void shutDownConnectionsOnPort(int port);

}  // namespace zxserver

#endif
