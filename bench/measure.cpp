// SPDX-License-Identifier: MIT
// Runs a command several times and reports its median wall time and the peak
// resident memory of the child, as the kernel accounts it.
//   korvane-measure REPEATS CLEAN_DIR -- COMMAND [ARGS...]
// CLEAN_DIR (or "-") is removed before every run, outside the timing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: korvane-measure REPEATS CLEAN_DIR -- COMMAND [ARGS...]\n");
    return 2;
  }
  const int repeats = std::max(1, std::atoi(argv[1]));
  const std::string clean = argv[2];
  std::vector<double> seconds;
  long peakKib = 0;
  for (int r = 0; r < repeats; ++r) {
    if (clean != "-") std::filesystem::remove_all(clean);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      ::execvp(argv[4], argv + 4);
      ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peakKib = std::max(peakKib, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "korvane-measure: %s exited with %d\n", argv[4], WEXITSTATUS(status));
      return 1;
    }
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.4f %ld\n", seconds[seconds.size() / 2], peakKib);
  return 0;
}
