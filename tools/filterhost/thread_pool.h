// The host's worker threads for exec_multi_thread_func: a persistent pool, so
// that a pass costs a wake-up and not a thread start. filterhost and the
// tests' and benchmarks' fake host share it.
//
// A run of n threads runs index 0 on the calling thread and 1 .. n-1 on the
// pool's n-1 workers. Waiting threads spin a little on an atomic before they
// sleep, since the passes of one frame follow each other within microseconds
// and a sleeping worker takes tens of them to wake. They sleep on the atomic
// itself (a futex on Linux, WaitOnAddress on Windows): the C++ runtime's
// mutexes and condition variables of the 32-bit Windows build wait on kernel
// objects, which under Wine cost a round trip to the wineserver per wait and
// per wake-up.
//
// Where every thread of a run can have a processor of its own, each worker
// stays on one: the processors this process may use, leaving out the one
// the caller runs on (the workers move when the caller has moved). Left to
// the system, a worker woken after the host's own work between frames
// sometimes shared a processor with another one while a third processor
// spun idle, and the run took twice its time.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/filter.h"

class ThreadPool {
public:
    // Spins before sleeping only when every thread can have a core of its own;
    // otherwise a spinning thread would take the core from one still working.
    static constexpr int kAutoSpin = -1;

    // `threads` is the thread count of every run (at least 1); spin_us how
    // long a waiting thread polls before it sleeps (0: sleeps at once).
    explicit ThreadPool(int threads, int spin_us = kAutoSpin);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    int size() const { return threads_; }
    // Runs func(t, size(), param1, param2) once for every t in 0 .. size()-1
    // (t = 0 on the calling thread) and returns when all of them have finished.
    // Calls from several threads at once run one after the other.
    void run(MULTI_THREAD_FUNC func, void* param1, void* param2);
    // Wakes the workers that sleep and returns once all of them are up, so
    // that a run that follows at once starts on every thread together: a
    // host calls it before a frame that it times, so that the time is the
    // plug-in's and not that of waking this pool from sleep.
    void wake_workers();

private:
    void worker_loop(int index);
    void place_worker(int index, int caller_cpu);
    unsigned wait_for_job(unsigned seen);
    void wait_for_workers();
    void stop_workers();

    // One cache line per side: the caller writes the job and the generation,
    // the workers count down `pending_`.
    struct alignas(64) JobLine {
        MULTI_THREAD_FUNC func = nullptr;
        void* param1 = nullptr;
        void* param2 = nullptr;
        int caller_cpu = -1;  // where the caller runs, when workers are placed
        std::atomic<unsigned> generation{0};
        std::atomic<int> sleeping_workers{0};
        std::atomic<bool> stopping{false};
    };
    struct alignas(64) DoneLine {
        std::atomic<int> pending{0};
        std::atomic<bool> caller_sleeping{false};
    };

    int threads_;
    int spin_us_;
    std::vector<int> cpus_;  // the processors workers are placed on; empty: not placed
    JobLine job_;
    DoneLine done_;
    std::mutex run_mutex_;  // one run at a time
    std::vector<std::thread> workers_;
};
