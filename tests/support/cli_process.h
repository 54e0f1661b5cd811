// SPDX-License-Identifier: MIT
#pragma once

// Starts korvane-cli the POSIX way, as a shell user does, for the tests that
// drive it from outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "signals.h"
#include "temp_dir.h"

namespace korvane::testing {

struct Ran {
  int status = -1;  // exit status, or -1 when killed
  int signal = 0;   // the signal that ended it
  std::string terminal, out, err;
};

// The program's path (from KORVANE_CLI) followed by args.
inline std::vector<std::string> CliArgs(std::vector<std::string> args) {
  const char* cli = std::getenv("KORVANE_CLI");
  EXPECT_NE(cli, nullptr);
  args.insert(args.begin(), cli != nullptr ? cli : "korvane-cli");
  return args;
}

inline std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

inline void Finish(pid_t pid, Ran& r) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Runs korvane-cli in cwd without a terminal, capturing stdout and stderr;
// interruptAfter > 0 sends it SIGINT that long after it has set up its
// Ctrl-C handling (a slow start must not turn Ctrl-C into a kill), and once
// interruptWhen (if given) holds too.
inline Ran Cli(const TempDir& cwd, std::vector<std::string> args,
               std::chrono::milliseconds interruptAfter = {},
               const std::function<bool()>& interruptWhen = {}) {
  args = CliArgs(std::move(args));
  const std::string outPath = cwd / ".stdout", errPath = cwd / ".stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.path().c_str()) != 0) ::_exit(99);
    ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execv(args[0].c_str(), Argv(args).data());
    ::_exit(98);
  }
  if (interruptAfter.count() > 0) {
    for (int k = 0; !Catches(pid, SIGINT) && k < 2000; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(interruptAfter);
    for (int k = 0; interruptWhen && !interruptWhen() && k < 1000; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGINT);
  }
  Ran r;
  Finish(pid, r);
  const auto text = [](const std::string& p) {
    const auto b = ReadFile(p);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  r.out = text(outPath);
  r.err = text(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return r;
}

}  // namespace korvane::testing
