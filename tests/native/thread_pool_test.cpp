// The host's worker pool: every index runs exactly once per run with the
// run's parameters, and run returns only after all of them have finished,
// whether waiting threads spin or sleep, with more threads than cores, and
// with several callers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/filterhost/thread_pool.h"

namespace {

struct Job {
    int threads = 0;
    int run = 0;
    std::vector<int> seen;                // per index: the last run it took part in
    std::vector<std::atomic<int>> calls;  // per index
    std::atomic<int> bad{0};
    explicit Job(int n) : threads(n), seen(static_cast<std::size_t>(n), -1), calls(static_cast<std::size_t>(n)) {}
};

int marker = 0;

void HOST_CDECL worker(int thread_id, int thread_num, void* param1, void* param2) {
    Job& job = *static_cast<Job*>(param1);
    if (thread_num != job.threads || param2 != &marker || thread_id < 0 || thread_id >= thread_num) {
        ++job.bad;
        return;
    }
    // Some indices take longer, so that run must really wait for the last.
    if (job.run % 7 == 0 && thread_id == job.run % thread_num)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // A plain write: checked after run without synchronisation of its own,
    // so ThreadSanitizer reports a run that returns too early.
    job.seen[static_cast<std::size_t>(thread_id)] = job.run;
    ++job.calls[static_cast<std::size_t>(thread_id)];
}

void run_jobs(ThreadPool& pool, Job& job, int runs) {
    for (int r = 0; r < runs; ++r) {
        job.run = r;
        pool.run(worker, &job, &marker);
        for (int t = 0; t < job.threads; ++t) ASSERT_EQ(job.seen[static_cast<std::size_t>(t)], r) << "index " << t;
    }
    for (int t = 0; t < job.threads; ++t) EXPECT_EQ(job.calls[static_cast<std::size_t>(t)].load(), runs);
    EXPECT_EQ(job.bad.load(), 0);
}

}  // namespace

TEST(ThreadPool, EveryIndexOncePerRun) {
    // spin 0: always sleeps; 1000000: spins through every gap in this test;
    // auto: whatever this machine's core count gives. 8 threads exceed the
    // cores of a small CI machine.
    for (const int spin_us : {0, 1000000, ThreadPool::kAutoSpin})
        for (const int threads : {1, 2, 3, 7, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, spin " << spin_us);
            ThreadPool pool(threads, spin_us);
            ASSERT_EQ(pool.size(), threads);
            Job job(threads);
            run_jobs(pool, job, 300);
            // A gap long enough for spinning workers to fall asleep, once
            // with the workers woken ahead of the run.
            for (const bool wake_first : {false, true}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (wake_first) pool.wake_workers();
                job.run = wake_first ? 301 : 300;
                pool.run(worker, &job, &marker);
                for (int t = 0; t < threads; ++t) EXPECT_EQ(job.seen[static_cast<std::size_t>(t)], job.run);
            }
        }
}

TEST(ThreadPool, FewerThanOneThreadMeansOne) {
    ThreadPool pool(0);
    ASSERT_EQ(pool.size(), 1);
    Job job(1);
    run_jobs(pool, job, 3);
}

TEST(ThreadPool, CallersTakeTurns) {
    ThreadPool pool(3, 50);
    std::vector<std::thread> callers;
    std::vector<std::unique_ptr<Job>> jobs;
    for (int c = 0; c < 3; ++c) jobs.emplace_back(new Job(3));
    for (int c = 0; c < 3; ++c) callers.emplace_back([&, c] { run_jobs(pool, *jobs[static_cast<std::size_t>(c)], 200); });
    for (auto& caller : callers) caller.join();
}

TEST(ThreadPool, DestroyedUnused) {
    for (const int spin_us : {0, 100}) ThreadPool pool(8, spin_us);
}
