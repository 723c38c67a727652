#pragma once

#include <functional>

// The median time of a few runs of run, in milliseconds: a piece of work
// timed alone, the machine's load falling on every run alike.
double medianMs(int runs, const std::function<void()> &run);
