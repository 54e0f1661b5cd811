// SPDX-License-Identifier: MIT
#include "commits.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "quiet_thread.h"

#ifdef _WIN32
#include <windows.h>

#include <bit>
#else
#include <sched.h>
#include <sys/resource.h>
#endif

namespace korvane {

unsigned UsableProcessors() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t InFlightLimit() {
  constexpr std::size_t kMost = 32;
#ifdef _WIN32
  return kMost;
#else
  // Under a low limit the files waiting would take descriptors a commit's
  // own checks need, where one file at a time would not: no overlap there.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  if (limit.rlim_cur < 256) return 0;
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur / 16, kMost));
#endif
}

OrderedCommits::OrderedCommits(bool worker, std::size_t capacity, Tell tell, Report report,
                               bool reportsStop, std::size_t longestName, PutOnDisk putOnDisk)
    : capacity_(std::max<std::size_t>(1, capacity)),
      tell_(std::move(tell)),
      report_(std::move(report)),
      reportsStop_(reportsStop),
      longestName_(longestName),
      putOnDisk_(std::move(putOnDisk)),
      wantWorker_(worker) {
  now_.name.reserve(longestName_);
}

bool OrderedCommits::StartWorker() {
  wantWorker_ = false;
  try {
    ring_.resize(capacity_);
    for (Slot& slot : ring_) slot.entry.name.reserve(longestName_);
    toDisk_.reserve(capacity_);
    worker_ = StartQuietThread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to be had: each entry is committed as it comes.
  } catch (const std::bad_alloc&) {
    ring_.clear();  // no memory for the ring: the same
  }
  return worker_.joinable();
}

OrderedCommits::~OrderedCommits() {
  EndWorker();
}

void OrderedCommits::EndWorker() {
  if (!worker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  work_.notify_one();
  worker_.join();  // it commits what it still holds first
}

bool OrderedCommits::Conflicts(const std::string& key) const {
  if (inFlight_.empty() || key.empty()) return false;
  for (std::size_t k = key.find('/'); k != std::string::npos; k = key.find('/', k + 1)) {
    if (inFlight_.count(key.substr(0, k)) != 0) return true;
  }
  return inFlight_.count(key) != 0;
}

OrderedCommits::Slot& OrderedCommits::Reserve(std::unique_lock<std::mutex>& lock,
                                              std::string_view name, bool cutShort) {
  if (pushed_ - retired_ == capacity_) {
    // Full: wait for half of them, so that the threads wake each other once
    // a batch rather than once an entry.
    WaitCommitted(lock, retired_ + std::max<std::size_t>(1, capacity_ / 2));
    RetireCommitted(lock);
  }
  Slot& slot = ring_[pushed_ % capacity_];
  slot.entry.name.assign(name);
  slot.entry.error.clear();
  slot.entry.cutShort = cutShort;
  slot.entry.replaced = false;
  slot.entry.fate = Fate::Written;
  slot.checks = checks_;
  slot.report = false;
  slot.dropped = false;
  return slot;
}

void OrderedCommits::Pushed(std::unique_lock<std::mutex>& lock) {
  ++pushed_;
  if (workerWaiting_ && pushed_ - committed_ >= kBatch) work_.notify_one();
  // The worker waits at a report: make it, so that it goes on.
  if (AtReport()) RetireCommitted(lock);
}

void OrderedCommits::MakeReport(std::int64_t position) {
  if (PastStop()) return;
  if (Empty()) {
    (void)report_(position);  // the scan's own next check sees a stop
    return;
  }
  std::unique_lock lock(mutex_);
  Slot& slot = Reserve(lock, {}, false);
  slot.report = true;
  slot.position = position;
  if (reportsStop_) lastReport_ = pushed_ + 1;
  Pushed(lock);
}

void OrderedCommits::SettleReports() {
  if (!ReportPending()) return;
  std::unique_lock lock(mutex_);
  WaitCommitted(lock, lastReport_);
  RetireCommitted(lock);
}

void OrderedCommits::Decide(std::string_view name, std::error_code error, bool cutShort,
                            bool replaced, Fate fate) {
  if (PastStop()) return;
  if (Empty()) {
    TellNow(name, error, cutShort, replaced, fate);
    return;
  }
  std::unique_lock lock(mutex_);
  Slot& slot = Reserve(lock, name, cutShort);
  slot.entry.error = error;
  slot.entry.replaced = replaced;
  slot.entry.fate = fate;
  Pushed(lock);
}

void OrderedCommits::StopOverlapping() {
  wantWorker_ = false;
  Settle();
  EndWorker();
}

void OrderedCommits::Commit(std::unique_ptr<HeldEntry> held, std::string_view name, bool cutShort,
                            std::string key, std::string place) {
  if (PastStop()) return;  // never named: nothing of it stays
  if (!worker_.joinable() && !(wantWorker_ && StartWorker())) {
    const HeldEntry::Committed done = held->Commit();
    held.reset();
    TellNow(name, done.error, cutShort, done.replaced, done.fate);
    return;
  }
  std::unique_lock lock(mutex_);
  Slot& slot = Reserve(lock, name, cutShort);
  slot.held = std::move(held);
  if (!key.empty()) ++inFlight_[key];
  slot.key = std::move(key);
  if (!place.empty()) ++inFlight_[place];
  slot.place = std::move(place);
  Pushed(lock);
}

void OrderedCommits::TellNow(std::string_view name, std::error_code error, bool cutShort,
                             bool replaced, Fate fate) {
  now_.name.assign(name);
  now_.error = error;
  now_.cutShort = cutShort;
  now_.replaced = replaced;
  now_.fate = fate;
  tell_(now_);
}

void OrderedCommits::Settle() {
  if (Empty()) return;
  std::unique_lock lock(mutex_);
  WaitCommitted(lock, pushed_);
  RetireCommitted(lock);
}

// The caller commits entries itself while the worker sleeps (so that a few
// entries cost no wake-up), and waits for it otherwise.
void OrderedCommits::WaitCommitted(std::unique_lock<std::mutex>& lock, std::uint64_t upTo) {
  while (committed_ < upTo) {
    if (AtReport()) {
      RetireCommitted(lock);  // tells what is before it, then makes it
      continue;
    }
    if (!committing_ && workerWaiting_) {
      CommitNext(lock);
      continue;
    }
    callerNeeds_ = upTo;
    callerWaiting_ = true;
    done_.wait(lock);
    callerWaiting_ = false;
  }
}

void OrderedCommits::RetireCommitted(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (retired_ == committed_) {
      if (!AtReport()) return;
      // Every entry before it is told: the report is made, and the worker,
      // waiting at it, goes on.
      Slot& slot = ring_[retired_ % capacity_];
      const bool past = stopped_ && slot.checks > stoppedAt_;
      if (!past) {
        const std::uint64_t checks = slot.checks;
        lock.unlock();
        const bool stop = report_(slot.position);
        lock.lock();
        if (stop && !stopped_) {
          stopped_ = true;
          stoppedAt_ = checks;
        }
      }
      ++committed_;
      ++retired_;
      if (workerWaiting_) work_.notify_one();
      continue;
    }
    Slot& slot = ring_[retired_ % capacity_];
    for (std::string* key : {&slot.key, &slot.place}) {
      if (key->empty()) continue;
      const auto found = inFlight_.find(*key);
      if (--found->second == 0) inFlight_.erase(found);
      key->clear();
    }
    if (!slot.dropped) {
      // Told without the lock, so that the worker goes on meanwhile; the slot
      // stays the caller's until it is retired.
      lock.unlock();
      if (slot.report) {
        (void)report_(slot.position);  // one that cannot stop the run
      } else {
        tell_(slot.entry);
      }
      lock.lock();
    }
    ++retired_;
  }
}

void OrderedCommits::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (quit_ && AtReport()) {
      ++committed_;  // ending without telling: no report is made
      continue;
    }
    if (committed_ == pushed_ || committing_ || AtReport()) {
      if (quit_ && committed_ == pushed_) return;
      workerWaiting_ = true;
      work_.wait(lock, [this] {
        return (quit_ && !committing_) ||
               (!committing_ && !AtReport() &&
                (pushed_ - committed_ >= kBatch || (callerWaiting_ && pushed_ > committed_)));
      });
      workerWaiting_ = false;
      continue;
    }
    CommitNext(lock);
  }
}

// Commits the next entry in order. One commit at a time, by whichever thread
// finds none under way; called and returns with the lock held.
void OrderedCommits::CommitNext(std::unique_lock<std::mutex>& lock) {
  Slot& slot = ring_[committed_ % capacity_];
  if (stopped_ && slot.checks > stoppedAt_) {
    slot.dropped = true;
    slot.held.reset();  // never named: nothing of it stays
  } else if (slot.held) {
    committing_ = true;
    std::unique_ptr<HeldEntry> held = std::move(slot.held);
    // The entries after it are complete and stay where they are until this
    // thread commits them: they go to the disk with it.
    toDisk_.clear();
    if (putOnDisk_ && held->AwaitsDisk()) {
      toDisk_.push_back(held.get());
      for (std::uint64_t k = committed_ + 1; k < pushed_; ++k) {
        Slot& later = ring_[k % capacity_];
        if (later.held && later.held->AwaitsDisk()) toDisk_.push_back(later.held.get());
      }
    }
    lock.unlock();
    if (!toDisk_.empty()) {
      try {
        putOnDisk_(toDisk_);
      } catch (const std::bad_alloc&) {
        // Each goes to the disk alone when it is committed.
      }
    }
    HeldEntry::Committed done;
    try {
      done = held->Commit();
    } catch (const std::bad_alloc&) {
      done.error = std::make_error_code(std::errc::not_enough_memory);
    }
    held.reset();
    lock.lock();
    committing_ = false;
    slot.entry.error = done.error;
    slot.entry.replaced = done.replaced;
    slot.entry.fate = done.fate;
  }
  ++committed_;
  if (callerWaiting_ && (committed_ >= callerNeeds_ || AtReport())) done_.notify_one();
}

}  // namespace korvane
