// The signals that end a run: those whose default action ends a process and
// that can be caught or held (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, the real-time ones ...). This module records what each
// did when the run started, holds them while a file changes, and while the
// run has something to remove when it ends (a named temporary) sets the
// handler that removes it first.
//
// What it promises:
// - What the caller handed over stays the caller's: a signal ignored at the
//   start is never handled (it stays ignored, held or not), and once no
//   handler is needed each signal does again what it did at the start.
// - A signal that comes while it is held takes effect once the hold ends, as
//   it would have: it ends the run, does what the caller's handler does, or
//   nothing where it is ignored.
// - A signal that a handler met does, after the removal, what it did at the
//   start: it ends the run by that signal where that was the default.
#ifndef POSTSIG_H
#define POSTSIG_H

#include <csignal>

// Records what the ending signals do at the start, ignores SIGXFSZ, so that
// a file-size limit makes a write fail instead of ending the run without a
// word, and gives SIGCHLD its default action.
void sig_init();

// Holds every ending signal; *saved receives the mask to give back.
void sig_hold(sigset_t *saved);
// Gives back the mask that sig_hold saved: held signals take effect now.
void sig_release(const sigset_t *saved);

// Holds every ending signal for as long as it lives.
class SignalHold {
public:
    SignalHold() { sig_hold(&saved_); }
    ~SignalHold() { sig_release(&saved_); }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

private:
    sigset_t saved_;
};

// With remove, every ending signal that the run did not find ignored first
// calls remove (which may only make calls that are safe in a signal
// handler) and then does what it did at the start; with null, each does
// again what it did at the start. Signals are held meanwhile.
void sig_on_end(void (*remove)());

// Puts the module back to its start values, each signal as it was found
// (tests only).
void sig_reset();

#endif
