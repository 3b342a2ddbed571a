// The threads that send the parts of a block beside the calling thread, owned
// by one connector: started when a block first needs them, kept for the
// connector's life, joined when it goes. Job 0 of a round runs on the calling
// thread, job k on worker k - 1, so each part has a thread of its own; a
// round ends when every job has. A job must not throw.
#ifndef ZXCONNECTORS_SENDING_THREADS_H
#define ZXCONNECTORS_SENDING_THREADS_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zxconnectors {

class SendingThreads {
public:
    using Job = std::function<void()>;

    SendingThreads() = default;
    ~SendingThreads();
    SendingThreads(const SendingThreads&) = delete;
    SendingThreads& operator=(const SendingThreads&) = delete;

    // Runs every job and returns when all have ended. The threads it needs
    // are started before any job is handed out: when one cannot be, this
    // throws with none under way.
    void runAll(std::vector<Job>& jobs);
    std::size_t started() const noexcept { return workers_.size(); }

private:
    struct Worker {
        std::thread thread;
        Job* job = nullptr;  // the job handed over, null while idle
    };

    void ensureWorkers(std::size_t count);
    void serve(Worker& worker);

    std::mutex mutex_;
    std::condition_variable handedOut_;  // a job for a worker, or the end
    std::condition_variable finished_;   // a worker's job ended
    std::size_t unfinished_ = 0;
    bool ending_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace zxconnectors

#endif
