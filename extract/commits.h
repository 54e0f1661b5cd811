// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sink.h"

namespace korvane {

// How many processors this process may run on (its affinity, where the
// system has one); at least 1.
unsigned UsableProcessors();

// How many written entries may wait to be put in place at once: each holds
// a descriptor or two, so a share of the process's descriptor limit; 0 where
// that limit is too low to spare any.
std::size_t InFlightLimit();

// Entries in the order the scan decided them, some of them still to be put
// in place: held entries are committed one at a time, in that order, by a
// worker thread while the scan goes on (or by the caller's thread, when it
// must wait for them and the worker is idle). Their outcomes come back on the
// caller's thread, in the same order, through `tell`, and so do the reports
// made between them, through `report`. Only the caller's thread calls these.
//
// Where reports may stop the run, a reader that writes each entry before
// reading on would stop at its next stop check (StopChecked), so whatever was
// handed over after that check is dropped: held files are never put in place
// and nothing of it is told. Such a report is a barrier: nothing after it is
// put in place before it is made.
class OrderedCommits {
 public:
  struct Decided {
    std::string name;
    std::error_code error;  // why it was not written, if it was not
    bool cutShort = false;
    bool replaced = false;
    Fate fate = Fate::Written;  // when there is no error
  };
  using Tell = std::function<void(const Decided& entry)>;
  // Makes the report of `position`; true when the run is to stop.
  using Report = std::function<bool(std::int64_t position)>;
  // Puts the bytes of held entries that await it on disk together.
  using PutOnDisk = std::function<void(std::span<HeldEntry* const> held)>;

  // With a worker (started at the first entry to commit; where no thread can
  // be started, there is none), up to `capacity` entries and reports are in
  // flight at once; without one each entry is committed when it is handed over.
  // `reportsStop`: whether a report may stop the run. `longestName`: the
  // longest name an entry may have; room for it is taken at the start, so
  // that an entry put in place is told without asking for memory. Before an
  // entry that awaits the disk is committed, every entry in flight that
  // awaits it is put on disk at once through `putOnDisk`, so that a batch
  // costs one wait.
  OrderedCommits(bool worker, std::size_t capacity, Tell tell, Report report, bool reportsStop,
                 std::size_t longestName, PutOnDisk putOnDisk = {});
  // Commits what is still held (telling nobody), then ends the worker.
  ~OrderedCommits();
  OrderedCommits(const OrderedCommits&) = delete;
  OrderedCommits& operator=(const OrderedCommits&) = delete;

  bool Empty() const { return retired_ == pushed_; }
  // Whether entries handed over may still wait to be put in place.
  bool Overlapping() const { return wantWorker_ || worker_.joinable(); }
  // Whether an entry must wait for those in flight: its name's PlaceKey, or
  // a folder on its way, is the key of one of them.
  bool Conflicts(const std::string& key) const;
  // Whether a place (a folder's identity and a leaf, as the caller spells
  // them) is that of an entry in flight.
  bool PlaceInFlight(const std::string& place) const {
    return !place.empty() && inFlight_.count(place) != 0;
  }

  // An entry decided at once (refused, or failed before its commit); told at
  // once when nothing is in flight.
  void Decide(std::string_view name, std::error_code error, bool cutShort, bool replaced,
              Fate fate = Fate::Written);
  // A written entry, to be committed; when the queue is full, the oldest
  // entries are waited for and told first.
  // `key` is the name's PlaceKey and `place` its place, either empty when
  // not known.
  void Commit(std::unique_ptr<HeldEntry> held, std::string_view name, bool cutShort,
              std::string key, std::string place);
  // A report of `position`, made at once when nothing is in flight and
  // otherwise once every entry before it is told.
  void MakeReport(std::int64_t position);
  // The scan checked for a stop request: what is handed over from now on
  // lies past that check.
  void StopChecked() { ++checks_; }
  // Whether a report that may stop the run waits to be made.
  bool ReportPending() const { return retired_ < lastReport_; }
  // Waits until every report handed over is made, telling the entries before them.
  void SettleReports();
  // Whether a report has stopped the run.
  bool Stopped() const { return stopped_; }
  // Whether the scan is past the check a report stopped the run at: what it
  // hands over now is dropped.
  bool PastStop() const { return stopped_ && checks_ > stoppedAt_; }
  // From now on each entry is committed as it is handed over.
  void StopOverlapping();
  // Waits for every entry handed over and tells each, in order, with the
  // reports between them.
  void Settle();

 private:
  struct Slot {
    Decided entry;
    std::unique_ptr<HeldEntry> held;  // until committed
    std::string key;                  // PlaceKey of the name, while in flight
    std::string place;                // its place, while in flight
    std::uint64_t checks = 0;         // stop checks made before it was handed over
    bool report = false;              // a report of `position` rather than an entry
    bool dropped = false;             // past the stop: neither put in place nor told
    std::int64_t position = 0;
  };
  // With the lock held: whether the next slot to commit is a report.
  bool AtReport() const {
    return reportsStop_ && committed_ < pushed_ && ring_[committed_ % capacity_].report;
  }
  Slot& Reserve(std::unique_lock<std::mutex>& lock, std::string_view name, bool cutShort);
  void TellNow(std::string_view name, std::error_code error, bool cutShort, bool replaced,
               Fate fate);
  bool StartWorker();
  void EndWorker();
  void Pushed(std::unique_lock<std::mutex>& lock);
  void WaitCommitted(std::unique_lock<std::mutex>& lock, std::uint64_t upTo);
  void RetireCommitted(std::unique_lock<std::mutex>& lock);
  void Work();
  void CommitNext(std::unique_lock<std::mutex>& lock);

  const std::size_t capacity_;
  const Tell tell_;
  const Report report_;
  const bool reportsStop_;
  const std::size_t longestName_;
  const PutOnDisk putOnDisk_;
  std::vector<HeldEntry*> toDisk_;  // the committing thread's, sized with the ring
  std::uint64_t lastReport_ = 0;    // one past the last report handed over that may stop the run
  std::uint64_t checks_ = 0;
  bool stopped_ = false;         // a report stopped the run
  std::uint64_t stoppedAt_ = 0;  // what was handed over after this many checks is dropped
  bool wantWorker_;
  Decided now_;  // what is told at once, kept to spare an allocation per entry
  std::vector<Slot> ring_;
  std::mutex mutex_;
  std::condition_variable work_;  // something to commit, or the end
  std::condition_variable done_;  // a commit finished
  // Counts of entries (and reports) handed over, committed (or skipped, when
  // decided at once; reports are passed by the caller), and told; each only
  // grows.
  std::uint64_t pushed_ = 0;
  std::uint64_t committed_ = 0;
  std::uint64_t retired_ = 0;
  // The worker is woken for a batch of entries, or for the caller waiting.
  static constexpr std::uint64_t kBatch = 8;
  bool workerWaiting_ = false;
  bool callerWaiting_ = false;
  bool committing_ = false;        // a commit is under way, on either thread
  std::uint64_t callerNeeds_ = 0;  // what committed_ must reach to wake the caller
  bool quit_ = false;
  std::unordered_map<std::string, int> inFlight_;  // keys of the slots not yet told
  std::thread worker_;
};

}  // namespace korvane
