// SPDX-License-Identifier: MIT
#include "input_ring.h"

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quiet_thread.h"

namespace korvane {

namespace {

// Without a ring it holds reads of four blocks (256 KiB at the programs' block
// size: still in the cache when scanned) plus what must be kept when it slides:
// at most a block of look-ahead and one behind.
constexpr std::int64_t kFlatBlocks = 4 + 3;
// Read ahead on a thread of its own, it holds more, as a ring: the reader runs
// ahead of the scan by up to a MiB at the programs' block size.
constexpr std::int64_t kAheadBlocks = 16;

}  // namespace

InputRing::InputRing(Input& input, const RunGeometry& geometry, bool ahead)
    : input_(input), geometry_(geometry) {
  if (ahead)
    ring_ = MirroredMemory::Make(static_cast<std::size_t>(kAheadBlocks * geometry.blockSize));
  if (ring_) {
    base_ = ring_->base();
    capacity_ = ring_->size();
    mask_ = static_cast<std::int64_t>(capacity_ - 1);
  } else {
    capacity_ = static_cast<std::size_t>(kFlatBlocks * geometry.blockSize);
    flat_.reset(new std::byte[capacity_]);
    base_ = flat_.get();
  }
  releaseStep_ = static_cast<std::int64_t>(capacity_ / 8);
}

void InputRing::StartReading() {
  // Reading ahead into a flat buffer would stall the reader at every slide.
  if (reading_ || atEnd_ || failed_ || !ring_) return;
  if (!ahead_) {
    try {
      ahead_ = std::make_unique<Ahead>();  // paused: the thread waits to be told where to read
      ahead_->thread = StartQuietThread([this] { ReadAhead(); });
    } catch (const std::system_error&) {
      ahead_.reset();  // no thread to be had: the scan reads for itself
      failed_ = true;
      return;
    } catch (const std::bad_alloc&) {
      ahead_.reset();
      failed_ = true;
      return;
    }
  }
  {
    const std::lock_guard lock(ahead_->mutex);
    ahead_->filled.store(end_, std::memory_order_relaxed);
    ahead_->claimed = end_;
    ahead_->begin = begin_;
    ahead_->paused = false;
  }
  published_ = begin_;
  ahead_->readerWake.notify_one();
  reading_ = true;
}

void InputRing::PauseReading() {
  if (!reading_) return;
  std::unique_lock lock(ahead_->mutex);
  ahead_->paused = true;
  while (ahead_->reads > 0) SleepScan(lock);
  (void)Caught(end_);
  reading_ = false;
}

void InputRing::EndReading() noexcept {
  if (!ahead_) return;
  {
    const std::lock_guard lock(ahead_->mutex);
    ahead_->quit = true;
  }
  ahead_->readerWake.notify_one();
  if (ahead_->thread.joinable()) ahead_->thread.join();
  if (reading_) (void)Caught(end_);
  reading_ = false;
  ahead_.reset();
}

std::pair<std::int64_t, std::size_t> InputRing::Claim() {
  Ahead& a = *ahead_;
  // A read made void may still be writing where a new one would.
  if (a.state.load(std::memory_order_relaxed) != Ahead::Reading || a.early || a.settling) {
    return {0, 0};
  }
  const std::int64_t room = a.begin + static_cast<std::int64_t>(capacity_) - a.claimed;
  const std::size_t length = std::min(static_cast<std::size_t>(room), capacity_ / 4);
  if (length == 0) return {0, 0};
  const std::int64_t at = a.claimed;
  a.claimed += static_cast<std::int64_t>(length);
  ++a.reads;
  return {at, length};
}

void InputRing::Land(std::int64_t at, std::size_t asked, const Result<std::size_t>& got) {
  Ahead& a = *ahead_;
  if (--a.reads == 0) a.settling = false;
  Take(at, asked, got);
}

void InputRing::Take(std::int64_t at, std::size_t asked, const Result<std::size_t>& got) {
  Ahead& a = *ahead_;
  // Past where reading was cut back: what it read does not count.
  if (at >= a.claimed) return;
  if (at != a.filled.load(std::memory_order_relaxed)) {
    a.early = Ahead::Early{at, asked, got};  // the read before it is still under way
    return;
  }
  if (!got || *got == 0) {
    a.early.reset();
    a.claimed = at;
    a.settling = a.reads > 0;
    a.state.store(got ? Ahead::AtEnd : Ahead::Failed, std::memory_order_release);
    return;
  }
  const std::int64_t end = at + static_cast<std::int64_t>(*got);
  a.filled.store(end, std::memory_order_release);
  if (*got < asked) {
    // Short: what was read after it does not follow on; reading goes on from here
    // and meets the end or the failure.
    a.early.reset();
    a.claimed = end;
    a.settling = a.reads > 0;
  } else if (a.early && a.early->at == end) {
    const Ahead::Early next = std::move(*a.early);
    a.early.reset();
    Take(next.at, next.asked, next.got);
  }
}

// Waits until the reader has covered `end`, reading beside it meanwhile;
// false once a read has failed, so that the scan reads on for itself exactly
// what it needs.
bool InputRing::Await(std::int64_t keep, std::int64_t end) {
  Slide(keep);
  if (begin_ != published_) Publish();
  std::unique_lock lock(ahead_->mutex);
  for (;;) {
    if (Caught(end)) return true;
    if (failed_) {
      // The scan reads for itself from here on, where the reader's read,
      // made void, may still be writing.
      while (ahead_->reads > 0) SleepScan(lock);
      reading_ = false;
      return false;
    }
    // Rather than wait for the reader, read what follows what it reads: two
    // reads at once copy faster than one.
    if (const auto [at, length] = Claim(); length > 0) {
      lock.unlock();
      const auto got = input_.ReadAt(at, {Held(at), length});
      lock.lock();
      Land(at, length, got);
      if (ahead_->readerAsleep) ahead_->readerWake.notify_one();
      continue;
    }
    lock.unlock();
    // Briefly without sleeping: the reader's read is usually a few
    // microseconds from its end, and waking from a sleep takes about as long.
    for (int k = 0; k < 2048 && !Caught(end) && !failed_; ++k) {
#if defined(__SSE2__)
      _mm_pause();
#endif
    }
    lock.lock();
    if (!Caught(end) && !failed_) SleepScan(lock);
  }
}

// The reading thread: fills the ring past what is held, as long as there is
// room and it is wanted, a quarter of the ring a read (four blocks at the
// programs' geometry: cached reads of 256 KiB ran a fifth faster than of
// 64 KiB here).
void InputRing::ReadAhead() {
  std::unique_lock lock(ahead_->mutex);
  for (;;) {
    if (ahead_->quit || ahead_->state.load(std::memory_order_relaxed) != Ahead::Reading) return;
    const auto [at, length] = ahead_->paused ? std::pair<std::int64_t, std::size_t>{} : Claim();
    if (length == 0) {
      ahead_->readerAsleep = true;
      ahead_->readerWake.wait(lock);
      ahead_->readerAsleep = false;
      continue;
    }
    lock.unlock();
    const auto got = input_.ReadAt(at, {Held(at), length});
    lock.lock();
    Land(at, length, got);
    if (ahead_->scanAsleep) ahead_->scanWake.notify_one();
  }
}

}  // namespace korvane
