/*
 * Spreads work over threads. threadCount() settles a count from the caller's request, from a count
 * fixed for tests, or from the cores. run() starts one thread per part beyond the first, holds
 * them at a latch until all exist, runs part 0 itself, joins them all and rethrows the first
 * exception any part threw.
 */
#include "data/store/Parallel.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Atomic, since tests may fix the count while other threads ask for it.
std::atomic<int> fixedThreads{0};

} // namespace

namespace Parallel {

int threadCount(int threads)
{
    if (threads > 0)
        return threads;
    const int fixed = fixedThreads.load();
    // hardware_concurrency() gives 0 when it cannot tell; the max keeps the result at 1 or more.
    return fixed > 0 ? fixed : int(std::max(1u, std::thread::hardware_concurrency()));
}

void setThreadCount(int threads)
{
    fixedThreads = std::max(0, threads);
}

void run(int parts, const std::function<void(int part)> &job)
{
    if (parts < 1)
        return;
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto guarded = [&](int part) {
        try {
            job(part);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    // The threads begin their parts only once every one of them has been
    // started: a part may wait for another, which must not be missing.
    std::latch started(1);
    // Set only once every thread exists. The threads read it after the latch, so a start that
    // throws leaves those already started doing nothing.
    bool go = false;
    std::vector<std::thread> others;
    try {
        others.reserve(size_t(parts - 1));
        for (int part = 1; part < parts; ++part) {
            others.emplace_back([&, part] {
                started.wait();
                if (go)
                    guarded(part);
            });
        }
        go = true;
    } catch (...) {
        failure = std::current_exception();
    }
    started.count_down();
    if (go)
        guarded(0);
    for (std::thread &other : others)
        other.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Parallel

void Parallel::finish(QThread &thread)
{
    if (thread.isRunning())
        thread.setPriority(QThread::NormalPriority);
    thread.wait();
}
