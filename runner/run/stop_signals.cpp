#include "runner/run/stop_signals.h"

#include <csignal>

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

extern "C" void onStop(int sig) {
    if (stopSignal == 0) stopSignal = sig;
    // A second SIGINT, SIGTERM or SIGHUP ends the process; a closed pipe keeps failing the
    // writes to it, which must not end the run before its outputs are complete.
    struct sigaction next {};
    next.sa_handler = sig == SIGPIPE ? SIG_IGN : SIG_DFL;
    sigemptyset(&next.sa_mask);
    sigaction(sig, &next, nullptr);
}
#endif

}  // namespace

StopSignals::StopSignals() {
    stopSignal = 0;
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
