#include "server/listener_thread.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace zxserver {

bool listenOnThread(httplib::Server& server, std::thread& thread) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    httplib::Server* listening = &server;
    thread = std::thread([listening, ended] {
        listening->listen_after_bind();
        *ended = true;
    });
    // stop() does nothing to a server that is not running yet.
    while (!server.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !*ended;
}

}  // namespace zxserver
