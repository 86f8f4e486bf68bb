#include "tools/filterhost/thread_pool.h"

#include "tools/filterhost/plugin_call.h"

ThreadPool::ThreadPool(int threads) {
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this, i] { worker_loop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::run(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    std::lock_guard<std::mutex> one_run(run_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    func_ = func;
    param1_ = param1;
    param2_ = param2;
    pending_ = size();
    ++generation_;
    start_.notify_all();
    done_.wait(lock, [this] { return pending_ == 0; });
}

void ThreadPool::worker_loop(int index) {
    use_host_x87_precision();
    unsigned long long seen = 0;
    for (;;) {
        MULTI_THREAD_FUNC func;
        void* param1;
        void* param2;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            func = func_;
            param1 = param1_;
            param2 = param2_;
        }
        host_call(func, index, size(), param1, param2);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }
}
