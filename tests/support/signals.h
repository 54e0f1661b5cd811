// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace korvane::testing {

// Whether process pid has a handler for sig (false once it is gone).
inline bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  std::string value;
  while (status >> key >> value) {
    if (key == "SigCgt:") return (std::stoull(value, nullptr, 16) >> (sig - 1) & 1) != 0;
    status.ignore(1 << 12, '\n');
  }
  return false;
}

// Sends sig to pid and returns once the process has taken it (it is no
// longer pending), or after about two seconds. Two signals of one kind sent
// while the first is still pending are merged into one, so a test that means
// two Ctrl-Cs must wait for the first to arrive before sending the second.
inline void SendAndWaitTaken(pid_t pid, int sig) {
  ::kill(pid, sig);
  const std::uint64_t bit = std::uint64_t{1} << (sig - 1);
  for (int k = 0; k < 2000; ++k) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    std::string value;
    bool pending = false;
    bool read = false;
    while (status >> key >> value) {
      if (key == "SigPnd:" || key == "ShdPnd:") {
        read = true;
        pending = pending || (std::stoull(value, nullptr, 16) & bit) != 0;
      }
      status.ignore(1 << 12, '\n');
    }
    if (!read || !pending) return;  // gone, or taken
    ::usleep(1000);
  }
}

}  // namespace korvane::testing
