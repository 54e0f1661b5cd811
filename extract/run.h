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

// True while a run may continue. Whoever starts a run sets it; a stop request
// clears it (it is lock-free, so a signal handler may clear it too).
inline std::atomic<bool> Running{false};

// What a run borrows from its caller. Each may be left empty.
struct RunServices {
  std::function<void(std::int64_t maximum)> setProgressRange;
  std::function<void(std::int64_t position)> setProgressPosition;
  // Lets the caller handle queued input (such as a stop request); returns when done.
  std::function<void()> processPendingInput;
  // Told of each accepted entry that was not written, and why.
  std::function<void(std::string_view name, std::error_code reason)> entryNotWritten;
};

struct RunOutcome {
  enum class Kind { Completed, Interrupted, Failed };
  Kind kind = Kind::Completed;
  std::int64_t count = 0;       // entries written
  std::int64_t notWritten = 0;  // accepted entries whose output failed
  std::int64_t cutShort = 0;    // written, but the input ended inside the payload
  std::error_code reason;       // why a Failed run failed
  // Why the output folder could not be created or opened, when it could not
  // (every entry then failed); empty otherwise.
  std::error_code outputError;
};

// Block size, look-behind and overlap of the scan; the results, the progress
// positions and the pending-input calls follow from them.
inline constexpr std::int64_t kBlockSize = 65536;
inline constexpr std::int64_t kLookBehind = 1024;

// Scans input from its first byte to its last and hands every accepted entry
// to sink. Input failures end the run with Failed; an entry's output failure
// (including a read failure inside its payload) only skips that entry.
RunOutcome ExtractScripts(Input& input, EntrySink& sink, const RunServices& services);

// Opens inputPath through os and writes the entries under outputRoot, which
// the caller has already trimmed of trailing separators.
RunOutcome ExtractScripts(const std::string& inputPath, const std::string& outputRoot,
                          const RunServices& services, Os& os = SystemOs());

// The outcome as the user reads it, one string per line. A listing wrote
// nothing, so its entries not written are ones that would be refused.
std::vector<std::string> OutcomeLines(const RunOutcome& outcome, std::string_view inputPath,
                                      bool listing = false);

}  // namespace korvane
