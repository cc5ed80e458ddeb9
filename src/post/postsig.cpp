#include "postsig.h"

#include <cstring>

namespace {

// The signals whose default action ends the process and that a process may
// catch and hold (the real-time ones come beside them). SIGXFSZ is not among
// them: the run ignores it.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS};

struct SigState {
    struct sigaction at_start[_NSIG] = {}; // the ending signals as the run found them
    bool at_start_known = false;           // at_start holds them
    bool handlers_set = false;             // the ending signals go to the handler
};

SigState sig0;

// What the handler calls first; read by the handler, so set only while the
// signals are held.
void (*volatile on_end)() = nullptr;

template <typename Each> void for_each_ending_signal(Each each)
{
    for (int sig : ENDING_SIGNALS) each(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}

void record_start()
{
    if (sig0.at_start_known) return;
    for_each_ending_signal([](int sig) { sigaction(sig, nullptr, &sig0.at_start[sig]); });
    sig0.at_start_known = true;
}

void end_handler(int sig)
{
    void (*remove)() = on_end;
    if (remove != nullptr) remove();
    sigaction(sig, &sig0.at_start[sig], nullptr);
    // Raised again, the signal waits until the handler returns and then meets
    // what the run found at its start. So does a fault, also one that would
    // not come again by itself (a machine check reported late, a call that a
    // filter trapped).
    raise(sig);
}

// With on, every ending signal that the run did not find ignored goes to
// the handler; without, each does again what it did at the start.
void set_handlers(bool on)
{
    sigset_t ending = ending_signals();
    for_each_ending_signal([on, &ending](int sig) {
        if (sig0.at_start[sig].sa_handler == SIG_IGN) return;
        if (!on) {
            sigaction(sig, &sig0.at_start[sig], nullptr);
            return;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = end_handler;
        action.sa_mask = ending;
        sigaction(sig, &action, nullptr);
    });
    sig0.handlers_set = on;
}

} // namespace

void sig_init()
{
    sig0.at_start_known = false;
    record_start();
    std::signal(SIGXFSZ, SIG_IGN);
    // The copies writing reports ahead are waited for; an ignored SIGCHLD
    // inherited from the caller would leave nothing to wait for.
    std::signal(SIGCHLD, SIG_DFL);
}

void sig_hold(sigset_t *saved)
{
    sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, saved);
}

void sig_release(const sigset_t *saved)
{
    sigprocmask(SIG_SETMASK, saved, nullptr);
}

void sig_on_end(void (*remove)())
{
    SignalHold hold;
    record_start();
    on_end = remove;
    // A signal that came meanwhile waits, and then meets what is set now.
    if ((remove != nullptr) != sig0.handlers_set) set_handlers(remove != nullptr);
}

void sig_reset()
{
    if (sig0.handlers_set) set_handlers(false);
    on_end = nullptr;
    sig0 = SigState{};
}
