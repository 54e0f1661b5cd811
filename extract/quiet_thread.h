// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <thread>

namespace korvane {

// Starts a thread of the run's. It is born with every signal blocked, so
// that the programs' handlers run on the caller's thread, between its steps,
// as they always have. Throws std::system_error where no thread can be had.
std::thread StartQuietThread(std::function<void()> body);

}  // namespace korvane
