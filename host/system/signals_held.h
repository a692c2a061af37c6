// Every signal held back for a scope: what a signal handler reads or undoes
// is then whole whenever it runs. Internal to the host library and its host
// program.
#pragma once

#include <signal.h>

namespace NVEXOTAVI20 {

class TSignalsHeld {
public:
    TSignalsHeld() noexcept {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &Saved);
    }
    ~TSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &Saved, nullptr); }
    TSignalsHeld(const TSignalsHeld&) = delete;
    TSignalsHeld& operator=(const TSignalsHeld&) = delete;

private:
    sigset_t Saved;
};

}  // namespace NVEXOTAVI20
