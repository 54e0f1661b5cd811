#pragma once

// POSIX only: the programs install their ending handlers for these.

#include <signal.h>

#include <vector>

namespace korvane {

// The signals that end the process by default and can be caught, so that a
// program ending by any of them first removes its unfinished output. The
// faults (SIGSEGV, SIGBUS, ...) are left to their defaults and to the
// sanitizers; SIGXFSZ is ignored instead (a write fails like a full disk).
inline std::vector<int> EndingSignals() {
  std::vector<int> ending{SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM,
                          SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ending.push_back(s);
  return ending;
}

}  // namespace korvane
