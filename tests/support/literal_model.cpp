// SPDX-License-Identifier: MIT
#include "literal_model.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "paths.h"

namespace korvane::model {

namespace {

const unsigned char kSignature[5] = {0x2E, 0x67, 0x73, 0x63, 0x00};

bool InRange(unsigned char b) {
  return b >= 0x20 && b <= 0x80;
}

// Number of block-sized stretches of the input that hold a byte before offset.
std::int64_t Stretches(std::int64_t offset, std::int64_t block) {
  return (offset + block - 1) / block;
}

// The file as the reader sees it: a position that reads advance and seeks set.
struct File {
  Input& input;
  const RunServices& services;
  std::int64_t position = 0;
  std::int64_t reached = 0;  // furthest offset any read has delivered

  // A read made inside a block pass (a re-read window or a payload block) that
  // brings in a block-sized stretch of the input not reached before reports the
  // offset reached and lets the caller handle its input, as the end of a pass does.
  bool Read(std::vector<unsigned char>& buffer, std::int64_t& readCount, bool insidePass) {
    auto got = input.ReadAt(position, {reinterpret_cast<std::byte*>(buffer.data()), buffer.size()});
    if (!got) return false;
    readCount = static_cast<std::int64_t>(*got);
    position += readCount;
    const auto block = static_cast<std::int64_t>(buffer.size());
    if (insidePass && Stretches(position, block) > Stretches(reached, block)) {
      if (services.setProgressPosition) services.setProgressPosition(position);
      if (services.processPendingInput) services.processPendingInput();
    }
    if (position > reached) reached = position;
    return true;
  }
};

}  // namespace

RunOutcome RunLiteralModel(Input& input, EntrySink& sink, const RunServices& services,
                           const RunGeometry& geometry) {
  const std::int64_t blockSize = geometry.blockSize;
  const std::int64_t lookBehind = geometry.lookBehind;
  RunOutcome outcome;
  auto fail = [&](std::error_code e) {
    (void)input.Close();
    outcome.kind = RunOutcome::Kind::Failed;
    outcome.reason = e ? e : std::make_error_code(std::errc::io_error);
    return outcome;
  };
  File file{input, services};
  auto size = input.Size();
  if (!size) return fail(size.error());
  if (services.setProgressRange) services.setProgressRange(*size);
  if (services.setProgressPosition) services.setProgressPosition(0);
  sink.Prepare();
  std::vector<unsigned char> buffer(static_cast<std::size_t>(blockSize));
  std::int64_t readCount = 0;

  auto interrupted = [&] {
    if (auto e = input.Close()) return fail(e);
    outcome.kind = RunOutcome::Kind::Interrupted;
    return outcome;
  };

  for (;;) {
    if (!file.Read(buffer, readCount, false)) return fail({});
    if (readCount == 0) break;
    std::int64_t limit = readCount - 5;
    std::int64_t i = 0;
    while (i < limit) {
      int k = 0;
      while (k < 5 && buffer[static_cast<std::size_t>(i + k)] == kSignature[k]) ++k;
      if (k < 5) {
        ++i;
        continue;
      }
      // Candidate: re-read from up to the look-behind before it.
      const std::int64_t m = file.position - readCount + i;
      std::int64_t back = m < lookBehind ? m : lookBehind;
      file.position = m - back;
      if (!file.Read(buffer, readCount, true)) return fail({});
      limit = readCount - 5;

      std::string name;
      unsigned char header[12];
      bool isEntry = true;
      std::int64_t j = back + 3;
      while (j >= 0 && InRange(buffer[static_cast<std::size_t>(j)])) {
        name.insert(name.begin(), static_cast<char>(buffer[static_cast<std::size_t>(j)]));
        --j;
      }
      if (j < 0) isEntry = false;
      for (int h = 11; isEntry && h >= 0; --h) {
        if (j < 0) {
          isEntry = false;
          break;
        }
        header[h] = buffer[static_cast<std::size_t>(j)];
        --j;
      }
      back += 5;
      if (isEntry) {
        for (int h = 0; h < 4; ++h) {
          if (header[h] != 0xFF || header[8 + h] != 0xFF) isEntry = false;
        }
      }
      if (!isEntry) {
        i = back + 1;
        // A stop request is acted on between candidates, never inside an entry.
        if (services.StopRequested()) return interrupted();
        continue;
      }
      std::int32_t entrySize = 0;
      std::uint32_t raw = static_cast<std::uint32_t>(header[4]) |
                          (static_cast<std::uint32_t>(header[5]) << 8) |
                          (static_cast<std::uint32_t>(header[6]) << 16) |
                          (static_cast<std::uint32_t>(header[7]) << 24);
      std::memcpy(&entrySize, &raw, 4);
      std::int64_t remaining = entrySize;

      const std::int64_t nameOffset =
          file.position - readCount + (back - 5 + 4) - static_cast<std::int64_t>(name.size());
      EntryInfo info{nameOffset - 12, entrySize, name};
      std::int64_t p = back;
      // An entry not chosen is copied to nowhere: its payload is passed over
      // as a written one's is, unless it would have been refused.
      const bool chosen = !services.chosen || services.chosen(name);
      const bool safe = entrySize >= 0 && IsNameSafe(name);
      bool ok = chosen ? safe && !sink.Open(info) : safe;
      bool cutShort = false;
      const auto write = [&](std::size_t length) {
        if (!chosen) return WriteResult{length, {}};
        return sink.Write({reinterpret_cast<std::byte*>(buffer.data() + p), length});
      };
      if (ok) {
        for (;;) {
          if (readCount - p > remaining) {
            const auto r = write(static_cast<std::size_t>(remaining));
            if (r.error) {
              ok = false;
              break;
            }
            p += remaining;
            break;
          }
          const auto r = write(static_cast<std::size_t>(readCount - p));
          if (r.error) {
            ok = false;
            break;
          }
          remaining -= readCount - p;
          if (!file.Read(buffer, readCount, true)) {
            ok = false;
            break;
          }
          p = 0;
          if (readCount == 0) {
            cutShort = remaining > 0;
            break;
          }
        }
        if (chosen && ok) {
          ok = !sink.Commit();
        } else if (chosen) {
          sink.Abandon();
        }
      }
      if (!chosen) {
        ++outcome.notChosen;
      } else {
        ++(ok ? outcome.count : outcome.notWritten);
        if (ok && cutShort) ++outcome.cutShort;
      }
      limit = readCount - 5;
      i = p + 1;
      if (services.StopRequested()) return interrupted();
    }
    std::int64_t endPosition = file.position;
    if (readCount == blockSize) {
      // The next block re-reads this one's last 5 bytes, unless scanning has
      // already passed them (a payload or a skipped byte ended there).
      endPosition = file.position - readCount + std::max(i, readCount - 5);
      file.position = endPosition;
    }
    if (services.setProgressPosition) services.setProgressPosition(endPosition);
    if (services.processPendingInput) services.processPendingInput();
    if (services.StopRequested()) return interrupted();
  }
  if (auto e = input.Close()) return fail(e);
  return outcome;
}

}  // namespace korvane::model
