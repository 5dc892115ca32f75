#include "runner/run/stop_signals.h"

#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace runner {
namespace {

volatile std::sig_atomic_t stopSignal = 0;

#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
using Handler = void (*)(int);
Handler previous[2];

extern "C" void onStop(int sig) {
    if (stopSignal == 0) stopSignal = sig;
    std::signal(sig, SIG_DFL);  // a second one ends the process
}
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction previous[4];

volatile std::sig_atomic_t interrupts = 0;  // SIGINT, SIGTERM and SIGHUP so far

struct LastStep {
    char from[4096];
    char to[4096];
    bool absent;
};
LastStep lastStep;
volatile std::sig_atomic_t lastStepArmed = 0;

void takeLastStep() {
    if (!lastStepArmed) return;
    lastStepArmed = 0;
    if (lastStep.absent) {
        struct stat info {};
        if (::lstat(lastStep.to, &info) == 0 && S_ISREG(info.st_mode)) ::unlink(lastStep.to);
    } else {
        ::rename(lastStep.from, lastStep.to);  // one file under both names: nothing happens
    }
    ::unlink(lastStep.from);
}

void setHandler(int sig, void (*handler)(int)) {
    struct sigaction next {};
    next.sa_handler = handler;
    sigemptyset(&next.sa_mask);
    sigaction(sig, &next, nullptr);
}

extern "C" void onStop(int sig) {
    // A closed pipe keeps failing the writes to it, which must not end the run before its
    // outputs are complete.
    if (sig == SIGPIPE) {
        if (stopSignal == 0) stopSignal = sig;
        setHandler(sig, SIG_IGN);
        return;
    }
    if (interrupts++ == 0) {
        if (stopSignal == 0) stopSignal = sig;
        // The handler stays while a last step is armed, so the second signal takes it.
        if (!lastStepArmed) setHandler(sig, SIG_DFL);
        return;
    }
    // The second: the last step, then the signal's own end of the process.
    takeLastStep();
    setHandler(sig, SIG_DFL);
    ::raise(sig);
}
#endif

}  // namespace

StopSignals::StopSignals() {
    stopSignal = 0;
#ifndef _WIN32
    interrupts = 0;
#endif
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
#ifdef _WIN32
        previous[i] = std::signal(kSignals[i], onStop);
#else
        struct sigaction action {};
        action.sa_handler = onStop;
        sigemptyset(&action.sa_mask);
        // Calls under way go on (a write is not cut short): the run stops at its next frame.
        action.sa_flags = SA_RESTART;
        sigaction(kSignals[i], &action, &previous[i]);
#endif
    }
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
#ifdef _WIN32
        std::signal(kSignals[i], previous[i] == SIG_ERR ? SIG_DFL : previous[i]);
#else
        sigaction(kSignals[i], &previous[i], nullptr);
#endif
    }
}

void StopSignals::armLastStep(const std::string& from, const std::string& to, bool absent) {
#ifndef _WIN32
    lastStepArmed = 0;
    if (from.size() >= sizeof lastStep.from || to.size() >= sizeof lastStep.to) return;
    std::memcpy(lastStep.from, from.c_str(), from.size() + 1);
    std::memcpy(lastStep.to, to.c_str(), to.size() + 1);
    lastStep.absent = absent;
    lastStepArmed = 1;
#else
    (void)from;
    (void)to;
    (void)absent;
#endif
}

void StopSignals::disarmLastStep() {
#ifndef _WIN32
    lastStepArmed = 0;
#endif
}

bool StopSignals::requested() { return stopSignal != 0; }

int StopSignals::signalNumber() { return stopSignal; }

int StopSignals::exitStatus() { return stopSignal == 0 ? 0 : 128 + stopSignal; }

std::string StopSignals::signalName() {
    switch (stopSignal) {
        case 0: return {};
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifndef _WIN32
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
#endif
        default: return "signal " + std::to_string(stopSignal);
    }
}

}  // namespace runner
