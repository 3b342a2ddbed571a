/*
 * Hands each worker a job pointer under mutex_, wakes the workers, and waits until unfinished_
 * falls to zero. The job pointers, unfinished_ and ending_ are shared under that mutex, while the
 * jobs themselves run outside it.
 */
#include "connectors/sending_threads.h"

namespace zxconnectors {

SendingThreads::~SendingThreads() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    handedOut_.notify_all();
    for (std::unique_ptr<Worker>& worker : workers_) worker->thread.join();
}

void SendingThreads::ensureWorkers(std::size_t count) {
    while (workers_.size() < count) {
        // Held by pointer, so the reference the thread keeps survives growth of the vector.
        auto worker = std::make_unique<Worker>();
        Worker& started = *worker;
        workers_.push_back(std::move(worker));
        try {
            started.thread = std::thread([this, &started] { serve(started); });
        } catch (...) {
            // An entry without a running thread must not stay, as the destructor joins every one.
            workers_.pop_back();
            throw;
        }
    }
}

void SendingThreads::runAll(std::vector<Job>& jobs) {
    if (jobs.empty()) return;
    ensureWorkers(jobs.size() - 1);
    {
        std::lock_guard lock(mutex_);
        for (std::size_t index = 1; index < jobs.size(); ++index) workers_[index - 1]->job = &jobs[index];
        unfinished_ = jobs.size() - 1;
    }
    handedOut_.notify_all();
    jobs[0]();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return unfinished_ == 0; });
}

void SendingThreads::serve(Worker& worker) {
    std::unique_lock lock(mutex_);
    while (true) {
        handedOut_.wait(lock, [&] { return ending_ || worker.job != nullptr; });
        if (worker.job == nullptr) return;  // ending, with nothing handed over
        Job* job = worker.job;
        lock.unlock();
        (*job)();
        lock.lock();
        // Cleared before the count drops, or the worker would run the same job again.
        worker.job = nullptr;
        if (--unfinished_ == 0) finished_.notify_all();
    }
}

}  // namespace zxconnectors
