// How a listener starts the thread that serves one accepted connection;
// injectable, so that a test can make it fail as a system out of threads does.
#ifndef ZXSERVER_WORKER_START_H
#define ZXSERVER_WORKER_START_H

#include <functional>
#include <thread>

namespace zxserver {

// Starts a thread running body. May throw (std::thread throws
// std::system_error when the system has no thread to give); the connection
// is then refused and the listener goes on.
using WorkerStart = std::function<std::thread(std::function<void()>)>;
std::thread startWorkerThread(std::function<void()> body);

}  // namespace zxserver

#endif
