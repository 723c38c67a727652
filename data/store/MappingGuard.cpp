#include "data/store/MappingGuard.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <csetjmp>
#include <csignal>
#include <mutex>
#endif

namespace {

#ifndef Q_OS_WIN

struct Frame
{
    const char *begin;
    const char *end;
    sigjmp_buf jump;
    Frame *outer;
};

// The guards this thread is inside, innermost first.
thread_local Frame *innermost = nullptr;

struct sigaction previousAction;

void onBus(int signal, siginfo_t *info, void *context)
{
    const auto *address = static_cast<const char *>(info->si_addr);
    for (Frame *frame = innermost; frame; frame = frame->outer) {
        if (address >= frame->begin && address < frame->end) {
            innermost = frame->outer;
            siglongjmp(frame->jump, 1);
        }
    }
    // Not a page of a guarded mapping: whoever handled it before us is told
    // (a crash reporter), then the fault ends the program as it would have:
    // returning runs the faulting instruction again, under the default
    // action.
    if (previousAction.sa_flags & SA_SIGINFO)
        previousAction.sa_sigaction(signal, info, context);
    else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN)
        previousAction.sa_handler(signal);
    ::signal(signal, SIG_DFL);
}

void installOnce()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_sigaction = onBus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousAction);
    });
}

#endif

} // namespace

bool MappingGuard::run(const void *begin, size_t size, const std::function<void()> &read)
{
#ifdef Q_OS_WIN
    // A mapped file cannot be cut short there while it is mapped.
    Q_UNUSED(begin);
    Q_UNUSED(size);
    read();
    return true;
#else
    installOnce();
    Frame frame;
    frame.begin = static_cast<const char *>(begin);
    frame.end = frame.begin + size;
    frame.outer = innermost;
    // The mask is saved and restored: SIGBUS must not stay blocked after
    // the jump out of its handler.
    if (sigsetjmp(frame.jump, 1) != 0)
        return false;
    innermost = &frame;
    try {
        read();
    } catch (...) {
        innermost = frame.outer;
        throw;
    }
    innermost = frame.outer;
    return true;
#endif
}
