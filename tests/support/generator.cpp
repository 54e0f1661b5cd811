// SPDX-License-Identifier: MIT
#include "generator.h"

#include <algorithm>
#include <cstring>

namespace korvane::gen {

std::uint64_t Rng::Next() {
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::int64_t Rng::Range(std::int64_t lo, std::int64_t hi) {
  const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
  return lo + static_cast<std::int64_t>(Next() % span);
}

void ContainerWriter::Bytes(std::span<const std::byte> data) {
  if (memory_ != nullptr) memory_->insert(memory_->end(), data.begin(), data.end());
  if (file_ != nullptr) std::fwrite(data.data(), 1, data.size(), file_);
  offset_ += static_cast<std::int64_t>(data.size());
}

void ContainerWriter::Bytes(std::string_view text) {
  Bytes({reinterpret_cast<const std::byte*>(text.data()), text.size()});
}

void ContainerWriter::Fill(Rng& rng, std::int64_t length, Filler kind) {
  std::vector<std::byte> chunk;
  while (length > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 16));
    chunk.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      switch (kind) {
        case Filler::Random:
          chunk[k] = std::byte(rng.Next() & 0xFF);
          break;
        case Filler::Text:
          chunk[k] = std::byte(rng.Range(0x20, 0x80));
          break;
        case Filler::Zeros:
          chunk[k] = std::byte{0};
          break;
        case Filler::Markers:
          chunk[k] = std::byte{0xFF};
          break;
      }
    }
    Bytes(chunk);
    length -= static_cast<std::int64_t>(n);
  }
}

void ContainerWriter::Entry(std::string_view name, std::int32_t storedSize,
                            std::span<const std::byte> payload) {
  std::byte header[12];
  std::memset(header, 0xFF, sizeof header);
  const auto raw = static_cast<std::uint32_t>(storedSize);
  for (int k = 0; k < 4; ++k) header[4 + k] = std::byte((raw >> (8 * k)) & 0xFF);
  Bytes(header);
  Bytes(name);
  const std::byte zero{0};
  Bytes({&zero, 1});
  Bytes(payload);
}

void ContainerWriter::FalseSignature(Rng& rng) {
  switch (rng.Range(0, 3)) {
    case 0:
      Bytes("\x01plain");
      break;  // no header at all
    case 1:
      Bytes("\xFF\xFF\xFF\xFF\x05\x00\x00\x00\x01x");
      break;  // trailing marker broken
    case 2:
      Bytes("\x01\xFF\xFF\xFF\x05\x00\x00\x00\xFF\xFF\xFF\xFFx");
      break;  // leading broken
    default:
      Bytes("na\x81me");
      break;  // stem byte out of range
  }
  Bytes(std::string_view(".gsc\0", 5));
}

std::vector<std::byte> RandomBytes(Rng& rng, std::size_t length) {
  std::vector<std::byte> out(length);
  for (auto& b : out) b = std::byte(rng.Next() & 0xFF);
  return out;
}

std::string RandomStem(Rng& rng, std::size_t length) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_-. ";
  std::string stem(length, 'a');
  for (auto& c : stem) c = kAlphabet[rng.Range(0, sizeof kAlphabet - 2)];
  return stem;
}

namespace {

// The block size and look-behind the edges are placed for; lengths tied to
// the block are scaled from their values at 64 KiB blocks.
struct Edges {
  std::int64_t block;
  std::int64_t lookBehind;
  std::int64_t Scaled(std::int64_t atFullSize) const { return atFullSize * block / 65536; }
  std::size_t Stem(std::int64_t longest) const {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(lookBehind - 14, 1, longest));
  }
};

std::string EdgeName(Rng& rng, const Edges& e) {
  switch (rng.Range(0, 11)) {
    case 0:
      return ".gsc";
    case 1:
      return "dup.gsc";  // duplicates replace each other
    case 2:
      return "maps\\mp\\" + RandomStem(rng, 4) + ".gsc";
    case 3:
      return "maps/" + RandomStem(rng, 3) + ".gsc";
    case 4:
      return "a\\..\\..\\escape.gsc";  // refused
    case 5:
      return RandomStem(rng, static_cast<std::size_t>(e.lookBehind - 12)) +
             ".gsc";  // the longest stem the look-behind holds
    case 6:
      return RandomStem(rng, static_cast<std::size_t>(e.lookBehind - 11)) + ".gsc";  // one too long
    case 7:
      return std::string("odd\x7F\x80") + ".gsc";
    case 8:
      return "..x.gsc";
    case 9:
      return "bad\x81stem.gsc";  // out-of-range byte cuts the name
    default:
      return RandomStem(rng, static_cast<std::size_t>(
                                 rng.Range(1, static_cast<std::int64_t>(e.Stem(24))))) +
             ".gsc";
  }
}

std::int64_t EdgePayloadLength(Rng& rng, const Edges& e) {
  switch (rng.Range(0, 7)) {
    case 0:
      return 0;
    case 1:
      return rng.Range(1, 8);
    case 2:
      return rng.Range(e.block - 6, e.block + 6);
    case 3:
      return e.Scaled(70000);
    case 4:
      return rng.Range(e.Scaled(100000), e.Scaled(200000));
    default:
      return rng.Range(1, std::max<std::int64_t>(1, e.Scaled(3000)));
  }
}

void EdgeEntry(ContainerWriter& w, Rng& rng, const Edges& e, const std::string& name, int depth) {
  std::vector<std::byte> payload;
  if (depth < 2 && rng.Chance(15)) {
    // An entry stored inside another's payload.
    ContainerWriter inner(payload);
    inner.Fill(rng, rng.Range(0, 40), Filler::Random);
    EdgeEntry(inner, rng, e, EdgeName(rng, e), depth + 1);
    inner.Fill(rng, rng.Range(0, 40), Filler::Random);
  } else {
    payload = RandomBytes(rng, static_cast<std::size_t>(EdgePayloadLength(rng, e)));
    if (payload.size() > 6 && rng.Chance(15)) {
      // A Signature on the first position scanned after an abandoned entry.
      std::memcpy(payload.data() + 1, ".gsc", 5);
    }
  }
  // A payload whose tail starts an entry that the bytes after it would finish:
  // only a scan that looked back into the payload could find it.
  const bool straddle = payload.size() > 16 && rng.Chance(10);
  if (straddle) {
    constexpr char kTail[] = "\xFF\xFF\xFF\xFF\x01\x00\x00\x00\xFF\xFF\xFF\xFFin.";
    std::memcpy(payload.data() + payload.size() - (sizeof kTail - 1), kTail, sizeof kTail - 1);
  }
  auto stored = static_cast<std::int32_t>(payload.size());
  if (rng.Chance(5)) stored = -static_cast<std::int32_t>(rng.Range(1, 100000));
  w.Entry(name, stored, payload);
  if (straddle) w.Bytes(std::string_view("gsc\0Z", 5));
}

}  // namespace

std::vector<std::byte> EdgeContainer(std::uint64_t seed, std::int64_t blockSize,
                                     std::int64_t lookBehind) {
  const Edges e{blockSize, lookBehind};
  Rng rng(seed);
  std::vector<std::byte> out;
  ContainerWriter w(out);
  const std::int64_t target =
      rng.Chance(10) ? rng.Range(0, e.Scaled(200)) : rng.Range(e.Scaled(1000), e.Scaled(300000));
  if (rng.Chance(20)) EdgeEntry(w, rng, e, EdgeName(rng, e), 0);  // an entry at offset 0
  if (w.offset() == 0 && rng.Chance(10)) {
    // A first payload that ends in the last bytes of the first block, where the
    // next block's 5-byte overlap begins; a Signature may follow at once.
    auto payload = RandomBytes(rng, static_cast<std::size_t>(e.block - 21 - rng.Range(0, 7)));
    w.Entry("seam.gsc", payload);
    if (rng.Chance(50)) w.Bytes(std::string_view(".gsc\0", 5));
  }
  while (w.offset() < target) {
    switch (rng.Range(0, 10)) {
      case 0:
      case 1: {
        static constexpr Filler kinds[] = {Filler::Random, Filler::Text, Filler::Zeros,
                                           Filler::Markers};
        w.Fill(rng,
               rng.Chance(10) ? rng.Range(e.Scaled(60000), e.Scaled(70000))
                              : rng.Range(0, e.Scaled(3000)),
               kinds[rng.Range(0, 3)]);
        break;
      }
      case 2: {
        // Put the next Signature on or near a seam of blocks read with a
        // 5-byte overlap (when no earlier candidate moved the seams).
        const std::string name = RandomStem(rng, e.Stem(6)) + ".gsc";
        const std::int64_t seamStart = (w.offset() / (e.block - 5) + 1) * (e.block - 5) + 5;
        const std::int64_t sigAt = seamStart - rng.Range(0, 12);
        const std::int64_t pad =
            sigAt - (w.offset() + 12 + static_cast<std::int64_t>(name.size()) - 4);
        if (pad >= 0 && pad < e.Scaled(70000)) w.Fill(rng, pad, Filler::Random);
        EdgeEntry(w, rng, e, name, 0);
        break;
      }
      case 3: {
        const auto n = rng.Range(1, 200);  // a dense run of false signatures
        for (std::int64_t k = 0; k < n; ++k) {
          w.FalseSignature(rng);
          if (rng.Chance(50)) w.Fill(rng, rng.Range(0, 70), Filler::Random);
        }
        break;
      }
      case 4: {
        // Signatures packed tight: the positions right after one are skipped or not.
        const auto n = rng.Range(1, 8);
        for (std::int64_t k = 0; k < n; ++k) {
          w.Bytes(std::string_view(".gsc\0", 5));
          w.Fill(rng, rng.Range(0, 2), Filler::Text);
        }
        break;
      }
      default:
        EdgeEntry(w, rng, e, EdgeName(rng, e), 0);
        if (rng.Chance(15)) {
          w.Fill(rng, rng.Range(0, 1), Filler::Text);  // right after the payload
          w.Bytes(std::string_view(".gsc\0", 5));
        }
        break;
    }
  }
  switch (rng.Range(0, 4)) {
    case 0:
      w.Entry("last.gsc", std::span<const std::byte>());
      break;  // terminator is the last byte
    case 1:
      w.Entry("past.gsc", 5000, RandomBytes(rng, 100));  // payload runs past the end
      break;
    case 2: {
      // Cut to a size that stresses the last block.
      const std::int64_t sizes[] = {e.block - 5, e.block, e.block + 1, 2 * e.block - 5};
      const std::int64_t cut = sizes[rng.Range(0, 3)];
      if (static_cast<std::int64_t>(out.size()) > cut) out.resize(static_cast<std::size_t>(cut));
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace korvane::gen
