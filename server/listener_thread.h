// The accept loop of a bound HTTP server on a thread of its own.
#ifndef ZXSERVER_LISTENER_THREAD_H
#define ZXSERVER_LISTENER_THREAD_H

#include <thread>

namespace httplib {
class Server;
}

namespace zxserver {

// Starts server's accept loop (the server already bound) on thread, and
// waits until it runs, so that a stop() from then on ends it; false when
// the loop ended before it ran (the thread is then left to be joined).
bool listenOnThread(httplib::Server& server, std::thread& thread);

}  // namespace zxserver

#endif
