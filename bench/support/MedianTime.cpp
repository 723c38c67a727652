/*
 * Times each run of the callable with a monotonic clock and returns the median of the times in
 * milliseconds.
 */
#include "MedianTime.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

double medianMs(int runs, const std::function<void()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With an even count this takes the upper middle: of four runs, the third fastest.
    return times[times.size() / 2];
}
