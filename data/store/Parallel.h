#pragma once

#include <functional>

class QThread;

// Work spread over the processor's cores. Wherever the program splits work
// over threads, a count of 0 means one thread per core; tests and
// benchmarks may fix the count instead, to take the paths of another
// machine or to measure one thread against two.
namespace Parallel {

// The threads to split work over: threads when it is above 0, else the
// count fixed by setThreadCount(), else one per core.
int threadCount(int threads = 0);
// Fixes the count threadCount() gives for 0; 0 goes back to one per core.
void setThreadCount(int threads);

// Runs job(0) to job(parts - 1) side by side, part 0 on the calling thread
// and every other on a thread of its own, and returns once all have ended;
// the first exception a part threw is thrown here then. The parts may wait
// for each other: either all of them run or, when a thread cannot be
// started, none does and that failure is thrown.
void run(int parts, const std::function<void(int part)> &job);

// Waits for a thread of background work told to stop, raised to normal
// priority first: at the lowest, a busy machine would keep it from seeing
// that it is to stop, and the program from ending.
void finish(QThread &thread);

} // namespace Parallel
