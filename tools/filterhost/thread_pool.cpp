#include "tools/filterhost/thread_pool.h"

#include <algorithm>
#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "tools/filterhost/plugin_call.h"

namespace {

// Sleeps while `word` holds `value` (it may return early: callers test
// again), and wakes every thread sleeping on `word`. A change of the word
// between the caller's test and the sleep is never missed.
template <class T>
void wait_while_equal(std::atomic<T>& word, T value) {
    static_assert(sizeof(std::atomic<T>) == 4 && sizeof(T) == 4, "a 32-bit word");
#if defined(_WIN32)
    WaitOnAddress(&word, &value, sizeof value, INFINITE);
#elif defined(__linux__)
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    if (word.load() == value) std::this_thread::sleep_for(std::chrono::microseconds(50));
#endif
}

template <class T>
void wake_all(std::atomic<T>& word) {
#if defined(_WIN32)
    WakeByAddressAll(&word);
#elif defined(__linux__)
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
#else
    (void)word;
#endif
}

// PAUSE is encoded as REP NOP: a plain NOP on processors that predate it, so
// the baseline code of the 32-bit build may use it.
inline void cpu_relax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Polls ready() for up to spin_us microseconds; true once it held. While
// busy() holds (a run is still going on) the time starts anew, up to
// kBusySpinFactor times spin_us in all: otherwise the workers that start
// first would fall asleep waiting for one that was slow to wake, and the next
// run would have to wake them again. Between polls the thread yields now and
// then, so that a thread sharing its core still gets to run.
constexpr int kBusySpinFactor = 20;

template <class Ready, class Busy>
bool spin_until(int spin_us, Ready ready, Busy busy) {
    if (spin_us <= 0) return ready();
    using Clock = std::chrono::steady_clock;
    const auto spin = std::chrono::microseconds(spin_us);
    const auto now = Clock::now();
    const auto limit = now + spin * kBusySpinFactor;
    auto deadline = now + spin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            cpu_relax();
        }
        const auto t = Clock::now();
        if (busy()) deadline = std::min(t + spin, limit);
        if (t >= deadline) return ready();
        std::this_thread::yield();
    }
}

// ---- Where the workers run.

// The processors this process may run on, in order (empty: not known).
std::vector<int> allowed_cpus() {
    std::vector<int> cpus;
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (int c = 0; c < static_cast<int>(8 * sizeof process); ++c)
            if ((process >> c) & 1) cpus.push_back(c);
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
#endif
    return cpus;
}

// The processor the calling thread runs on, or -1.
int current_cpu() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessorNumber());
#elif defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

// Keeps the calling thread on one processor.
void stay_on_cpu(int cpu) {
#if defined(_WIN32)
    if (cpu < static_cast<int>(8 * sizeof(DWORD_PTR)))
        SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(1) << cpu);
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
#else
    (void)cpu;
#endif
}

int auto_spin_us(int threads) {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 && static_cast<unsigned>(threads) <= cores ? 100 : 0;
}

}  // namespace

ThreadPool::ThreadPool(int threads, int spin_us)
    : threads_(threads < 1 ? 1 : threads), spin_us_(spin_us == kAutoSpin ? auto_spin_us(threads_) : spin_us) {
    cpus_ = allowed_cpus();
    // Only where every thread of a run can have a processor of its own.
    if (threads_ < 2 || static_cast<int>(cpus_.size()) < threads_) cpus_.clear();
    workers_.reserve(static_cast<std::size_t>(threads_ - 1));
    try {
        for (int t = 1; t < threads_; ++t) workers_.emplace_back([this, t] { worker_loop(t); });
    } catch (...) {
        stop_workers();
        throw;
    }
}

ThreadPool::~ThreadPool() { stop_workers(); }

void ThreadPool::stop_workers() {
    job_.stopping.store(true);
    job_.generation.fetch_add(1);
    wake_all(job_.generation);
    for (auto& worker : workers_) worker.join();
    workers_.clear();
}

void ThreadPool::run(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    std::lock_guard<std::mutex> one_run(run_mutex_);
    if (threads_ == 1) {
        host_call(func, 0, 1, param1, param2);
        return;
    }
    job_.func = func;
    job_.param1 = param1;
    job_.param2 = param2;
    job_.caller_cpu = cpus_.empty() ? -1 : current_cpu();
    done_.pending.store(threads_ - 1, std::memory_order_relaxed);
    // Publishes the job. A worker about to sleep registers in
    // sleeping_workers before it tests the generation again; both sides use
    // sequentially consistent operations, so either the worker sees the new
    // generation or this sees the worker and wakes it.
    job_.generation.fetch_add(1);
    if (job_.sleeping_workers.load() > 0) wake_all(job_.generation);
    host_call(func, 0, threads_, param1, param2);
    wait_for_workers();
}

namespace {
void HOST_CDECL no_work(int, int, void*, void*) {}
}  // namespace

void ThreadPool::wake_workers() {
    if (threads_ > 1) run(no_work, nullptr, nullptr);
}

void ThreadPool::wait_for_workers() {
    const auto done = [this] { return done_.pending.load(std::memory_order_acquire) == 0; };
    if (spin_until(spin_us_, done, [&] { return !done(); })) return;
    done_.caller_sleeping.store(true);
    for (int pending; (pending = done_.pending.load()) != 0;) wait_while_equal(done_.pending, pending);
    done_.caller_sleeping.store(false);
}

unsigned ThreadPool::wait_for_job(unsigned seen) {
    unsigned generation = seen;
    if (spin_until(
            spin_us_, [&] { return (generation = job_.generation.load(std::memory_order_acquire)) != seen; },
            [this] { return done_.pending.load(std::memory_order_relaxed) != 0; }))
        return generation;
    job_.sleeping_workers.fetch_add(1);
    while ((generation = job_.generation.load()) == seen) wait_while_equal(job_.generation, seen);
    job_.sleeping_workers.fetch_sub(1);
    return generation;
}

void ThreadPool::place_worker(int index, int caller_cpu) {
    // The index-th processor after leaving out the caller's.
    int slot = index - 1;
    for (const int cpu : cpus_) {
        if (cpu == caller_cpu) continue;
        if (slot-- == 0) {
            stay_on_cpu(cpu);
            return;
        }
    }
}

void ThreadPool::worker_loop(int index) {
    use_host_x87_precision();
    unsigned seen = 0;
    int placed_beside = -2;  // the caller's processor when this worker was last placed
    for (;;) {
        seen = wait_for_job(seen);
        if (job_.stopping.load(std::memory_order_relaxed)) return;
        const int caller_cpu = job_.caller_cpu;
        if (!cpus_.empty() && caller_cpu != placed_beside) {
            place_worker(index, caller_cpu);
            placed_beside = caller_cpu;
        }
        host_call(job_.func, index, threads_, job_.param1, job_.param2);
        // The last one wakes the caller if it sleeps (the same handshake as
        // in run, with pending and caller_sleeping).
        if (done_.pending.fetch_sub(1) == 1 && done_.caller_sleeping.load()) wake_all(done_.pending);
    }
}
