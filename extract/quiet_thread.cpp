// SPDX-License-Identifier: MIT
#include "quiet_thread.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace korvane {

// On POSIX, blocks signals just while the thread is created, since it inherits its creator's mask.
std::thread StartQuietThread(std::function<void()> body) {
#ifndef _WIN32
  sigset_t all;
  sigset_t was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  try {
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    return thread;
  } catch (...) {
    // Without this, a failed start would leave the caller's signals blocked.
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    throw;
  }
#else
  return std::thread(std::move(body));
#endif
}

}  // namespace korvane
