// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "input.h"
#include "mirrored_memory.h"
#include "result.h"
#include "run.h"

namespace korvane {

// A sliding view of the input. Every byte is read once; the scan's re-reads
// of earlier bytes are served from what is kept. Where memory can be mapped
// twice in a row it is a ring, which slides without moving a byte, and reading
// may go on beside the scan (StartReading). Where the reader fails, the scan
// reads for itself, so that an input which cannot be read past some offset
// fails where a block-by-block reader would meet it.
class InputRing {
 public:
  // `ahead`: whether reading may go on beside the scan.
  InputRing(Input& input, const RunGeometry& geometry, bool ahead);
  ~InputRing() { EndReading(); }
  InputRing(const InputRing&) = delete;
  InputRing& operator=(const InputRing&) = delete;

  // Reads ahead on a thread of the run's from now on, where one can be had
  // and the input has neither ended nor failed.
  void StartReading();
  // The scan reads for itself from now on; the thread waits to be wanted again.
  void PauseReading();
  // Ends the reading thread; what it read stays held. Before the input is closed.
  void EndReading() noexcept;
  bool ReadingAhead() const { return reading_; }
  // Drops everything held, so that the input is read again from `offset`.
  void Rewind(std::int64_t offset) {
    EndReading();
    begin_ = end_ = published_ = offset;
    if (!ring_) origin_ = offset;
    atEnd_ = false;
  }

  // Makes the input present up to `end` (or up to its end, if it ends earlier),
  // dropping what lies before `keep`.
  std::error_code Ensure(std::int64_t keep, std::int64_t end) {
    while (!Covers(end)) {
      if (reading_ && Await(keep, end)) continue;
      Slide(keep);
      assert(end - begin_ <= static_cast<std::int64_t>(capacity_));
      std::span<std::byte> room(Held(end_), capacity_ - static_cast<std::size_t>(end_ - begin_));
      auto got = input_.ReadAt(end_, room);
      if (!got) {
        // Ask for exactly what is needed, so that an input which cannot be read
        // past some offset fails where a block-by-block reader would meet it.
        got = input_.ReadAt(end_, room.first(static_cast<std::size_t>(end - end_)));
        if (!got) return got.error();
      }
      if (*got == 0) atEnd_ = true;
      end_ += static_cast<std::int64_t>(*got);
    }
    return {};
  }
  // What lies before `keep` is no longer needed: while reading ahead, the
  // reader may reuse its room.
  void Release(std::int64_t keep) {
    if (!reading_ || keep - published_ < releaseStep_) return;
    Slide(keep);
    Publish();
  }

  bool Covers(std::int64_t end) { return end <= end_ || atEnd_ || (reading_ && Caught(end)); }
  // How many bytes a block read at `start` delivers; start must be covered.
  std::int64_t BlockLength(std::int64_t start) const {
    return std::clamp<std::int64_t>(end_ - start, 0, geometry_.blockSize);
  }
  const RunGeometry& Geometry() const { return geometry_; }
  // The held byte at an input offset; what follows it up to the end of what is
  // held lies after it in memory.
  const std::byte* At(std::int64_t offset) const { return Held(offset); }
  // One past the last byte held.
  std::int64_t HeldEnd() const { return end_; }
  bool Holds(std::int64_t offset) const { return offset >= begin_ && offset < end_; }

 private:
  // What the reading thread and the scan share, under the mutex. The reader
  // writes only from `filled` up to `begin` plus the capacity, and only while
  // not paused; the scan reads only before `filled`.
  struct Ahead {
    enum State { Reading, AtEnd, Failed };
    std::mutex mutex;
    std::condition_variable readerWake;  // room to read into, wanted again, or the end
    std::condition_variable scanWake;    // bytes read, a read over, or the reader stopped
    // A read that ended before the one ahead of it: it lands once that one has.
    struct Early {
      std::int64_t at = 0;
      std::size_t asked = 0;
      Result<std::size_t> got{std::size_t{0}};
    };
    std::atomic<std::int64_t> filled{0};
    std::atomic<int> state{Reading};  // set after the last `filled`; the reader then ends
    std::int64_t begin = 0;           // what the scan still holds starts here
    std::int64_t claimed = 0;         // reads are under way up to here
    std::optional<Early> early;
    // Reads under way; whenever the scan looks, only the reading thread's can be.
    int reads = 0;
    bool settling = false;  // reads under way were made void: none starts until they end
    bool paused = true;     // until the scan says where to read
    bool readerAsleep = false;
    bool scanAsleep = false;
    bool quit = false;
    std::thread thread;
  };

  std::byte* Held(std::int64_t offset) const {
    return base_ + static_cast<std::size_t>((offset - origin_) & mask_);
  }
  // Drops what lies before `keep`.
  void Slide(std::int64_t keep) {
    keep = std::clamp(keep, begin_, end_);
    if (keep == begin_) return;
    if (!ring_) {
      std::memmove(base_, At(keep), static_cast<std::size_t>(end_ - keep));
      origin_ = keep;
    }
    begin_ = keep;
  }
  // Takes in what the reader has delivered; whether `end` is now covered.
  bool Caught(std::int64_t end) {
    const int state = ahead_->state.load(std::memory_order_acquire);
    end_ = ahead_->filled.load(std::memory_order_acquire);
    atEnd_ = state == Ahead::AtEnd;
    failed_ = state == Ahead::Failed;
    return end <= end_ || atEnd_;
  }
  // Tells the reader where what is held now starts.
  void Publish() {
    {
      const std::lock_guard lock(ahead_->mutex);
      ahead_->begin = begin_;
    }
    published_ = begin_;
    ahead_->readerWake.notify_one();
  }
  bool Await(std::int64_t keep, std::int64_t end);
  // With the mutex held: a stretch to read next (its length 0 when none may be
  // taken now), and where a read lands once it is over.
  std::pair<std::int64_t, std::size_t> Claim();
  void Land(std::int64_t at, std::size_t asked, const Result<std::size_t>& got);
  void Take(std::int64_t at, std::size_t asked, const Result<std::size_t>& got);
  // With the mutex held: sleeps until the reader tells of a read that ended.
  void SleepScan(std::unique_lock<std::mutex>& lock) {
    ahead_->scanAsleep = true;
    ahead_->scanWake.wait(lock);
    ahead_->scanAsleep = false;
  }
  void ReadAhead();

  Input& input_;
  const RunGeometry geometry_;
  std::unique_ptr<MirroredMemory> ring_;
  std::unique_ptr<std::byte[]> flat_;  // where no ring can be had
  std::byte* base_ = nullptr;
  std::size_t capacity_ = 0;
  // Offsets map to memory as base_ + ((offset - origin_) & mask_): a ring wraps,
  // a flat buffer starts at what is held.
  std::int64_t origin_ = 0;
  std::int64_t mask_ = -1;
  std::int64_t begin_ = 0;  // input offset of the first byte held
  std::int64_t end_ = 0;    // input offset one past the last byte held
  bool atEnd_ = false;
  bool failed_ = false;           // the reader met a failure; the scan reads for itself
  bool reading_ = false;          // the reader runs
  std::int64_t published_ = 0;    // the `begin` the reader was last told
  std::int64_t releaseStep_ = 0;  // how far the scan moves on before telling it
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace korvane
