// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "input.h"
#include "os.h"
#include "sink.h"

namespace korvane {

// A request that a run end as soon as the entry being written is complete.
// Whoever starts the run owns it and lends it through RunServices; it is
// lock-free, so a signal handler or another thread may set it.
class StopRequest {
 public:
  void Request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  void Clear() noexcept { requested_.store(false, std::memory_order_relaxed); }
  bool Requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> requested_{false};
};

// What a run borrows from its caller. Each may be left empty.
struct RunServices {
  std::function<void(std::int64_t maximum)> setProgressRange;
  std::function<void(std::int64_t position)> setProgressPosition;
  // Lets the caller handle queued input (such as a stop request); returns when done.
  std::function<void()> processPendingInput;
  // Told of each entry written (before what else is told of it).
  std::function<void(std::string_view name)> entryWritten;
  // Told of each accepted entry that was not written, and why.
  std::function<void(std::string_view name, std::error_code reason)> entryNotWritten;
  // Told of each entry written whose payload the input ended inside.
  std::function<void(std::string_view name)> entryCutShort;
  // Told of each entry written that replaced a file written earlier in the run.
  std::function<void(std::string_view name)> entryReplaced;
  // Told of each entry whose file was already there and stays: kept as it
  // was, or holding the entry's bytes already (Fate::Kept, Fate::Unchanged).
  std::function<void(std::string_view name, Fate fate)> entryLeft;
  // Asked of each accepted entry's name before anything is done with it; an
  // entry it does not choose is passed over as a written one is (its payload
  // is not scanned) and only counted. Without one every entry is chosen.
  std::function<bool(std::string_view name)> chosen;
  // Read after each pending-input call and after each candidate; without one
  // the run goes on to the end of the input.
  const StopRequest* stop = nullptr;

  bool StopRequested() const { return stop != nullptr && stop->Requested(); }
};

struct RunOutcome {
  enum class Kind { Completed, Interrupted, Failed };
  Kind kind = Kind::Completed;
  std::int64_t count = 0;       // entries written, kept or unchanged: their files are there
  std::int64_t notWritten = 0;  // accepted entries whose output failed
  std::int64_t cutShort = 0;    // written, but the input ended inside the payload
  std::int64_t replaced = 0;    // written over a file written earlier in the run
  std::int64_t kept = 0;        // of count: an existing file kept (Fate::Kept)
  std::int64_t unchanged = 0;   // of count: an existing file already holding the payload
  std::int64_t notChosen = 0;   // passed over, not chosen (not in count)
  std::error_code reason;       // why a Failed run failed
  // Why the output folder could not be created or opened, when it could not
  // (every entry then failed, or the caller refused the run before scanning);
  // empty otherwise.
  std::error_code outputError;
};

// Block size and look-behind of the scan; the results, the progress positions
// and the pending-input calls follow from them. The programs run the defaults;
// a small geometry meets block seams and look-behind limits in small inputs.
// lookBehind must be at least 0 and blockSize larger than lookBehind + 10.
struct RunGeometry {
  std::int64_t blockSize = 65536;
  std::int64_t lookBehind = 1024;
};

// Whether entries a sink can hold (EntrySink::Hold) are put in place on a
// worker thread while the scan goes on. Automatic does so where the process
// may use two processors or more and its descriptor limit spares some
// (InFlightLimit); either does so only while the sink has room for it
// (EntrySink::RoomToOverlap). Nothing the caller can observe depends on it,
// except the time a run takes.
enum class RunOverlap { Automatic, Never, Always };

// Scans input from its first byte to its last and hands every accepted entry
// to sink. Input failures end the run with Failed; an entry's output failure
// (including a read failure inside its payload) only skips that entry. The
// services are called on the caller's thread only, and no thread of the run
// is left when it returns.
RunOutcome ExtractScripts(Input& input, EntrySink& sink, const RunServices& services,
                          const RunGeometry& geometry = {},
                          RunOverlap overlap = RunOverlap::Automatic);

// Opens inputPath through os and writes the entries under outputRoot, which
// the caller has already trimmed of trailing separators.
RunOutcome ExtractScripts(const std::string& inputPath, const std::string& outputRoot,
                          const RunServices& services, Os& os = SystemOs());

}  // namespace korvane
