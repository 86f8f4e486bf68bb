// The host's worker threads for exec_multi_thread_func: a persistent pool, so
// that a pass costs a wake-up and not a thread start.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/filter.h"

class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    int size() const { return static_cast<int>(workers_.size()); }
    // Runs func(t, size(), param1, param2) once on every worker t and returns
    // when all of them have finished.
    void run(MULTI_THREAD_FUNC func, void* param1, void* param2);

private:
    void worker_loop(int index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    std::mutex run_mutex_;  // one run at a time
    MULTI_THREAD_FUNC func_ = nullptr;
    void* param1_ = nullptr;
    void* param2_ = nullptr;
    unsigned long long generation_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
};
