// SPDX-License-Identifier: MIT
// Scan scenarios with results worked out by hand; each runs through the
// engine and the literal model, which must also agree with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "compare.h"
#include "generator.h"
#include "memory_input.h"
#include "mirrored_memory.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::byte>;

Bytes Payload(std::size_t n, std::uint64_t seed = 3) {
  gen::Rng rng(seed);
  Bytes b = gen::RandomBytes(rng, n);
  // Keep stray Signatures out of payloads unless a test puts them there.
  for (auto& x : b)
    if (x == std::byte{0x2E}) x = std::byte{0x2F};
  return b;
}

struct Builder {
  Bytes bytes;
  gen::ContainerWriter w{bytes};
  gen::Rng rng{11};
  Builder& Fill(std::int64_t n) {
    w.Fill(rng, n, gen::Filler::Zeros);
    return *this;
  }
  Builder& Entry(const std::string& name, const Bytes& payload) {
    w.Entry(name, payload);
    return *this;
  }
  Builder& Entry(const std::string& name, std::int32_t size, const Bytes& payload) {
    w.Entry(name, size, payload);
    return *this;
  }
};

std::vector<std::string> Names(const Observed& o, bool committedOnly = true) {
  std::vector<std::string> names;
  for (const auto& e : o.entries)
    if (e.committed || !committedOnly) names.push_back(e.name);
  return names;
}

TEST(Run, EmptyInputCompletesWithoutABlock) {
  const Observed o = RunBoth({});
  EXPECT_EQ(o.outcome.kind, RunOutcome::Kind::Completed);
  EXPECT_EQ(o.outcome.count, 0);
  EXPECT_EQ(o.events, (decltype(o.events){{'R', 0}, {'P', 0}}));
}

TEST(Run, ProgressFollowsBlocksWithTheirFiveByteOverlap) {
  const Observed o = RunBoth(Builder().Fill(200000).bytes);
  EXPECT_EQ(o.events, (decltype(o.events){{'R', 200000},
                                          {'P', 0},
                                          {'P', 65531},
                                          {'I', 0},
                                          {'P', 131062},
                                          {'I', 0},
                                          {'P', 196593},
                                          {'I', 0},
                                          {'P', 200000},
                                          {'I', 0}}));
}

TEST(Run, EntryAtOffsetZero) {
  const Bytes payload = Payload(10);
  const Observed o = RunBoth(Builder().Entry("a.gsc", payload).bytes);
  ASSERT_EQ(o.outcome.count, 1);
  EXPECT_EQ(o.entries[0].headerOffset, 0);
  EXPECT_TRUE(o.entries[0].bytes == payload);
}

TEST(Run, EmptyPayloadNeedsOneByteAfterTheTerminator) {
  EXPECT_EQ(RunBoth(Builder().Entry("a.gsc", {}).bytes).outcome.count, 0);
  Builder b;
  b.Entry("a.gsc", {}).Fill(1);
  const Observed o = RunBoth(b.bytes);
  ASSERT_EQ(o.outcome.count, 1);
  EXPECT_TRUE(o.entries[0].bytes.empty());
}

// A Signature starting anywhere around the seam of two full blocks is found once.
TEST(Run, SignatureOnTheBlockSeamIsFoundOnce) {
  for (std::int64_t sigAt = 65520; sigAt <= 65540; ++sigAt) {
    SCOPED_TRACE(sigAt);
    Builder b;
    b.Fill(sigAt - 12 - 1).Entry("x.gsc", Payload(20)).Fill(70000);
    const Observed o = RunBoth(b.bytes);
    EXPECT_EQ(Names(o), std::vector<std::string>{"x.gsc"});
  }
}

TEST(Run, PayloadsAcrossBlocksPastTheEndAndBackToBack) {
  const Bytes big = Payload(70000, 5), small = Payload(30, 6), tail = Payload(100, 7);
  Builder b;
  b.Fill(3000).Entry("big.gsc", big).Entry("next.gsc", small).Entry("past.gsc", 5000, tail);
  const Observed o = RunBoth(b.bytes);
  EXPECT_EQ(Names(o), (std::vector<std::string>{"big.gsc", "next.gsc", "past.gsc"}));
  ASSERT_EQ(o.entries.size(), 3u);
  EXPECT_TRUE(o.entries[0].bytes == big);
  EXPECT_TRUE(o.entries[2].bytes == tail);  // up to the end of the input
  EXPECT_EQ(o.outcome.cutShort, 1);
}

TEST(Run, PayloadIsNeverScannedButAnAbandonedOneIs) {
  Bytes inner;
  gen::ContainerWriter w(inner);
  w.Bytes(std::string_view("xx"));
  w.Entry("inner.gsc", Payload(8));
  const Bytes outerPayload = [&] {
    Bytes p = Payload(40);
    p.insert(p.begin() + 10, inner.begin(), inner.end());
    return p;
  }();
  for (const auto& [storedSize, name, expected] :
       std::vector<std::tuple<std::int32_t, std::string, std::vector<std::string>>>{
           {static_cast<std::int32_t>(outerPayload.size()), "outer.gsc", {"outer.gsc"}},
           {-1, "outer.gsc", {"inner.gsc"}},
           {static_cast<std::int32_t>(outerPayload.size()), "a\\..\\..\\b.gsc", {"inner.gsc"}},
       }) {
    Builder b;
    b.Fill(50).Entry(name, storedSize, outerPayload).Fill(10);
    const Observed o = RunBoth(b.bytes);
    EXPECT_EQ(Names(o), expected) << name << " " << storedSize;
    EXPECT_EQ(o.outcome.notWritten, storedSize < 0 || name != "outer.gsc" ? 1 : 0);
  }
}

TEST(Run, DuplicateNamesAreBothCounted) {
  Builder b;
  b.Fill(5).Entry("d.gsc", Payload(5, 1)).Entry("d.gsc", Payload(9, 2)).Fill(1);
  EXPECT_EQ(RunBoth(b.bytes).outcome.count, 2);
}

// A stop request reaches the run while a long payload is copied; the entry
// is finished, and the run ends before the next one.
TEST(Run, StopTakesEffectAfterTheEntryBeingCopied) {
  const Bytes longPayload = Payload(300000);
  Builder b;
  b.Fill(100).Entry("long.gsc", longPayload).Entry("later.gsc", Payload(10)).Fill(200000);
  RunSetup stop;
  stop.stopAfterInputs = 1;
  const Observed o = RunBoth(b.bytes, stop);
  EXPECT_EQ(o.outcome.kind, RunOutcome::Kind::Interrupted);
  EXPECT_EQ(Names(o), std::vector<std::string>{"long.gsc"});
  ASSERT_EQ(o.entries.size(), 1u);
  EXPECT_TRUE(o.entries[0].bytes == longPayload);
}

// Entries back to back keep a block pass going to the end of the input; the
// run still reports each new 64 KiB of input it reads, and stops part-way.
TEST(Run, PackedEntriesReportProgressAndStopPartWay) {
  Builder b;
  for (int k = 0; k < 600; ++k)
    b.Entry("p" + std::to_string(k) + ".gsc", Payload(1000, static_cast<std::uint64_t>(k)));
  b.Fill(10);
  const auto size = static_cast<std::int64_t>(b.bytes.size());

  const Observed all = RunBoth(b.bytes);
  EXPECT_EQ(all.outcome.count, 600);
  std::vector<std::int64_t> positions;
  for (const auto& [kind, value] : all.events)
    if (kind == 'P') positions.push_back(value);
  ASSERT_GE(positions.size(), static_cast<std::size_t>(size / 65536));
  for (std::size_t k = 1; k < positions.size(); ++k) {
    EXPECT_LE(positions[k] - positions[k - 1], 65536 + 1024) << k;
  }
  EXPECT_EQ(positions.back(), size);

  RunSetup stop;
  stop.stopAfterInputs = 3;
  const Observed part = RunBoth(b.bytes, stop);
  EXPECT_EQ(part.outcome.kind, RunOutcome::Kind::Interrupted);
  EXPECT_GT(part.outcome.count, 0);
  EXPECT_LT(part.outcome.count, 600);
  ASSERT_GE(part.entries.size(), static_cast<std::size_t>(part.outcome.count));
  for (std::size_t k = 0; k < part.entries.size(); ++k) {
    const bool written = k < static_cast<std::size_t>(part.outcome.count);
    EXPECT_EQ(part.entries[k].committed, written) << k;
    if (written) {
      EXPECT_EQ(part.entries[k].bytes.size(), 1000u) << k;
    }
  }
}

// The seam step-back after a full block never rescans a payload's tail: a
// payload ending in "inner." before "gsc", a zero byte and "ZZZ" yields no
// inner.gsc wherever that payload ends around the block's last bytes.
TEST(Run, PayloadTailIsNotRescannedAtTheBlockSeam) {
  Bytes innerTail;
  gen::ContainerWriter w(innerTail);
  constexpr char kTail[] = "\xFF\xFF\xFF\xFF\x03\x00\x00\x00\xFF\xFF\xFF\xFFinner.";
  w.Bytes(std::string_view(kTail, sizeof kTail - 1));
  // The outer payload starts at 22 (header, "outer.gsc" and its zero byte).
  for (std::int64_t end = 65520; end <= 65545; ++end) {
    SCOPED_TRACE(end);
    Bytes payload = Payload(static_cast<std::size_t>(end - 22));
    std::copy(innerTail.begin(), innerTail.end(),
              payload.end() - static_cast<std::ptrdiff_t>(innerTail.size()));
    Builder b;
    b.Entry("outer.gsc", payload);
    b.w.Bytes(std::string_view("gsc\0ZZZ", 7));
    b.Fill(70000);
    const Observed o = RunBoth(b.bytes);
    EXPECT_EQ(Names(o, false), std::vector<std::string>{"outer.gsc"});
  }
}

// An entry whose payload holds another entry in its first bytes: where the
// outer write fails decides whether scanning meets the inner one.
TEST(Run, OutputFailureResumesWhereTheWriteStopped) {
  Bytes inner;
  gen::ContainerWriter w(inner);
  w.Bytes(std::string_view("xx"));
  w.Entry("inner.gsc", Payload(8));
  Bytes outer = Payload(200000);
  std::copy(inner.begin(), inner.end(), outer.begin() + 20);
  Builder b;
  b.Fill(50).Entry("outer.gsc", outer).Entry("after.gsc", Payload(10)).Fill(10);

  struct Case {
    const char* what;
    RecordingSink::Faults faults;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"file cannot be created", {0, true, -1, false}, {"inner.gsc", "after.gsc"}},
      {"disk full at the first write", {0, false, 0, false}, {"inner.gsc", "after.gsc"}},
      {"disk full in a later block", {0, false, 150000, false}, {"after.gsc"}},
      {"disk full at the last byte", {0, false, 199999, false}, {"after.gsc"}},
      // The payload starts at 72, so its first block holds 65464 of its bytes.
      {"disk full at a block's last byte", {0, false, 65464 + 65535, false}, {"after.gsc"}},
      {"disk full at a block's first byte", {0, false, 65464 + 65536, false}, {"after.gsc"}},
      {"close fails", {0, false, -1, true}, {"after.gsc"}},
  };
  for (const Case& c : cases) {
    RunSetup setup;
    setup.faults = c.faults;
    const Observed o = RunBoth(b.bytes, setup);
    EXPECT_EQ(Names(o), c.written) << c.what;
    EXPECT_EQ(o.outcome.notWritten, 1) << c.what;
    EXPECT_EQ(o.outcome.kind, RunOutcome::Kind::Completed) << c.what;
  }
}

TEST(Run, InputFailuresEndTheRun) {
  Builder b;
  b.Fill(10).Entry("first.gsc", Payload(10)).Fill(300000).Entry("late.gsc", Payload(100000));
  const std::int64_t lateHeader = 10 + 12 + 10 + 10 + 300000;

  RunSetup outside;  // unreadable in plain data: Failed, what came before stays
  outside.failReadsPast = 200000;
  Observed o = RunBoth(b.bytes, outside);
  EXPECT_EQ(o.outcome.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(o.outcome.reason, std::errc::io_error);
  EXPECT_EQ(Names(o), std::vector<std::string>{"first.gsc"});

  RunSetup inside;  // unreadable inside a payload: that entry is dropped, then the run fails
  inside.failReadsPast = lateHeader + 80000;
  o = RunBoth(b.bytes, inside);
  EXPECT_EQ(o.outcome.kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(Names(o, false), (std::vector<std::string>{"first.gsc", "late.gsc"}));
  EXPECT_EQ(Names(o), std::vector<std::string>{"first.gsc"});

  MemoryInput noSize(b.bytes);
  noSize.FailSize();
  RecordingSink sink;
  EXPECT_EQ(ExtractScripts(noSize, sink, {}).kind, RunOutcome::Kind::Failed);
  EXPECT_EQ(sink.prepared, 0);  // the output root is not made for an input that failed

  MemoryInput noClose(b.bytes);
  noClose.FailClose();
  EXPECT_EQ(ExtractScripts(noClose, sink, {}).kind, RunOutcome::Kind::Failed);
}

// The ring the input is read ahead into: each byte is seen at two places, and
// a stretch that runs past the end comes back at the start.
TEST(Run, WindowMemoryIsSeenTwiceInARow) {
  const auto ring = MirroredMemory::Make(100000);
  ASSERT_NE(ring, nullptr);
  const std::size_t size = ring->size();
  EXPECT_GE(size, 100000u);
  EXPECT_EQ(size & (size - 1), 0u);
  std::byte* base = ring->base();
  for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
    base[at] = std::byte{0x5A};
    EXPECT_EQ(base[at + size], std::byte{0x5A}) << at;
    base[at + size] = std::byte{0xA5};
    EXPECT_EQ(base[at], std::byte{0xA5}) << at;
  }
}

#ifdef __linux__
std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Entries are put in place on a worker thread during the run, and none is
// left when it returns, however it ended.
TEST(Run, NoThreadOutlivesTheRun) {
  Builder b;
  for (int k = 0; k < 600; ++k)
    b.Entry("p" + std::to_string(k) + ".gsc", Payload(1000, static_cast<std::uint64_t>(k)));
  const std::size_t before = ThreadCount();
  for (const RunOutcome::Kind kind :
       {RunOutcome::Kind::Completed, RunOutcome::Kind::Interrupted, RunOutcome::Kind::Failed}) {
    MemoryInput input(b.bytes);
    if (kind == RunOutcome::Kind::Failed) input.FailReadsPast(400000);
    RecordingSink sink;
    ServiceLog log;
    if (kind == RunOutcome::Kind::Interrupted) log.stopAfterInputs = 4;
    std::size_t during = 0;
    log.onInput = [&] { during = std::max(during, ThreadCount()); };
    const RunOutcome o = ExtractScripts(input, sink, log.Services(), {}, RunOverlap::Always);
    EXPECT_EQ(o.kind, kind);
    EXPECT_GT(during, before);
    EXPECT_EQ(ThreadCount(), before);
  }
}
#endif

}  // namespace
}  // namespace korvane::testing
