// SPDX-License-Identifier: MIT
#include "entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "generator.h"

namespace korvane {
namespace {

std::string Header(std::int32_t size) {
  std::string h(12, '\xFF');
  for (int k = 0; k < 4; ++k)
    h[static_cast<std::size_t>(4 + k)] =
        static_cast<char>((static_cast<std::uint32_t>(size) >> (8 * k)) & 0xFF);
  return h;
}

std::span<const std::byte> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

struct Case {
  const char* what;
  std::string bytes;     // the input up to and including the Signature
  std::size_t windowAt;  // where the look-behind starts
  bool accepted;
  std::string name;
  std::int32_t size;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class Recognition : public ::testing::TestWithParam<Case> {};

TEST_P(Recognition, MatchesTheLayoutRules) {
  const Case& c = GetParam();
  auto all = Bytes(c.bytes);
  auto window = all.subspan(c.windowAt);
  const std::size_t back = window.size() - Signature.size();
  const auto match = RecogniseEntry(window, back);
  ASSERT_EQ(match.has_value(), c.accepted) << c.what;
  if (!match) return;
  EXPECT_EQ(match->size, c.size) << c.what;
  std::string name(reinterpret_cast<const char*>(window.data()) + match->nameStart,
                   back + 4 - match->nameStart);
  EXPECT_EQ(name, c.name) << c.what;
}

const std::string kSig(".gsc\0", 5);
const std::string k1012(1012, 'n');
const std::string k1013(1013, 'n');

INSTANTIATE_TEST_SUITE_P(
    Table, Recognition,
    ::testing::Values(
        Case{"empty stem", Header(7) + kSig, 0, true, ".gsc", 7},
        Case{"folders and dots", "\x01" + Header(3) + "maps\\mp/a..b:c" + kSig, 0, true,
             "maps\\mp/a..b:c.gsc", 3},
        Case{"1012-byte stem fills the look-behind", Header(1) + k1012 + kSig, 0, true,
             k1012 + ".gsc", 1},
        Case{"1013-byte stem leaves no room for the header", "\x01" + Header(1) + k1013 + kSig, 2,
             false, "", 0},
        Case{"header cut by the start of the input", Header(1).substr(1) + "ab" + kSig, 0, false,
             "", 0},
        Case{"0x7F and 0x80 are name bytes", Header(2) + "a\x7F\x80" + kSig, 0, true,
             "a\x7F\x80.gsc", 2},
        Case{"0x81 ends the name inside the stem",
             Header(2) +
                 "a\x81"
                 "b" +
                 kSig,
             0, false, "", 0},
        Case{"0x81 with markers before it gives the shorter name",
             Header(2) + "a" + Header(9).substr(1) +
                 "\x81"
                 "b" +
                 kSig,
             0, false, "", 0},
        Case{"markers around a size right before the cut-off name",
             "zz" + Header(2) + "\x01" + Header(9) + "b" + kSig, 0, true, "b.gsc", 9},
        Case{"plain data", std::string(40, '\0') + kSig, 0, false, "", 0},
        Case{"name runs off the look-behind", std::string(30, 'x') + kSig, 0, false, "", 0},
        Case{"size 0", Header(0) + "z" + kSig, 0, true, "z.gsc", 0},
        Case{"negative size is recognised", Header(-5) + "z" + kSig, 0, true, "z.gsc", -5},
        Case{"broken leading marker", "\xFE\xFF\xFF\xFF" + Header(1).substr(4) + "z" + kSig, 0,
             false, "", 0},
        Case{"broken trailing marker",
             Header(1).substr(0, 11) +
                 "\x1F"
                 "z" +
                 kSig,
             0, false, "", 0}));

TEST(FindSignature, IsExactAndCaseSensitive) {
  EXPECT_EQ(FindSignature(Bytes(".GSC" + std::string(1, '\0'))), kNotFound);
  EXPECT_EQ(FindSignature(Bytes(".gsc")), kNotFound);  // no terminator
  EXPECT_EQ(FindSignature(Bytes(".gsc0")), kNotFound);
  EXPECT_EQ(FindSignature(Bytes(kSig)), 0u);
  EXPECT_EQ(FindSignature(Bytes(std::string(3, '.') + kSig)), 3u);
}

// Every position and every alignment against a byte-by-byte search.
TEST(FindSignature, AgreesWithPlainSearch) {
  gen::Rng rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s(static_cast<std::size_t>(rng.Range(0, 300)), 'x');
    for (auto& c : s) c = "..\0gscx"[rng.Range(0, 6)];
    if (rng.Chance(50) && s.size() >= 5)
      s.replace(static_cast<std::size_t>(rng.Range(0, static_cast<std::int64_t>(s.size()) - 5)), 5,
                kSig);
    std::size_t expected = kNotFound;
    for (std::size_t i = 0; i + 5 <= s.size(); ++i) {
      if (s.compare(i, 5, kSig) == 0) {
        expected = i;
        break;
      }
    }
    ASSERT_EQ(FindSignature(Bytes(s)), expected) << "round " << round;
  }
}

// The chain a block-by-block scan walks: each Signature searched from 6 past
// the one before, inside the block re-read from the look-behind before it.
// The offsets of those it passes, and where it stopped (-1 at the end of held).
struct Chain {
  std::vector<std::int64_t> passed;
  std::int64_t stoppedAt = -1;
  std::int64_t last = 0;  // the last offset the block it ended in lets a Signature start at
};

Chain PlainChain(const std::vector<std::byte>& in, const SkimBounds& b) {
  Chain chain;
  std::int64_t last = b.last;
  for (std::int64_t m = b.from; m + 5 <= b.held; ++m) {
    if (!detail::SignatureAt(in.data() + m)) continue;
    const std::int64_t start = std::max<std::int64_t>(0, m - b.lookBehind);
    if (m > last || start + b.blockSize > b.held ||
        RecogniseEntry({in.data() + start, static_cast<std::size_t>(m - start + 5)},
                       static_cast<std::size_t>(m - start))) {
      chain.stoppedAt = m;
      break;
    }
    chain.passed.push_back(m);
    last = start + b.blockSize - 6;
    m += 5;  // and the byte after it
  }
  chain.last = last;
  return chain;
}

// Inputs thick with false Signatures, some packed tight, with entries among
// them and stretches without any, under bounds of every kind.
TEST(SkimSignatures, PassesWhatAPlainScanPassesAndStopsWhereItWould) {
  gen::Rng rng(11);
  int whole = 0;
  int atEntries = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::byte> in;
    gen::ContainerWriter w(in);
    const std::int64_t size = rng.Range(0, 6000);
    while (w.offset() < size) {
      switch (rng.Range(0, 9)) {
        case 0:
          // Names of every length about the look-behind's reach.
          w.Entry(gen::RandomStem(rng, static_cast<std::size_t>(rng.Range(0, 30))) + ".gsc",
                  gen::RandomBytes(rng, 10));
          break;
        case 1:
          w.Bytes(kSig);  // right after the one before, or one byte after it
          w.Fill(rng, rng.Range(0, 1), gen::Filler::Text);
          break;
        case 2:
          w.Fill(rng, rng.Range(0, 700), gen::Filler::Random);
          break;
        default:
          w.FalseSignature(rng);
          w.Fill(rng, rng.Range(0, 70), rng.Chance(50) ? gen::Filler::Random : gen::Filler::Text);
          break;
      }
    }
    const std::int64_t n = std::ssize(in);
    static constexpr std::int64_t kGeometries[][2] = {{64, 16}, {100, 40}, {1024, 0}, {2048, 300}};
    const auto& g = kGeometries[rng.Range(0, 3)];
    SkimBounds b;
    b.blockSize = g[0];
    b.lookBehind = g[1];
    b.from = rng.Range(0, n);
    b.held = rng.Chance(50) ? n : rng.Range(b.from, n);
    // Reads that end exactly at the end of what is held.
    if (rng.Chance(25))
      b.from = std::max<std::int64_t>(0, b.held - rng.Range(64, 72) - 64 * rng.Range(0, 20));
    b.last = b.from + (rng.Chance(70) ? b.blockSize - 6 : rng.Range(0, b.blockSize));
    SCOPED_TRACE("round " + std::to_string(round));
    const Chain chain = PlainChain(in, b);
    // In memory of exactly the input's size, so that the sanitizer sees a read past its end.
    const auto exact = std::make_unique<std::byte[]>(in.size());
    std::copy(in.begin(), in.end(), exact.get());
    const Skimmed got = SkimSignatures(exact.get() + b.from, b);
    const auto count = static_cast<std::size_t>(got.count);
    ASSERT_LE(count, chain.passed.size());
    ASSERT_EQ(got.last, count == 0 ? -1 : chain.passed[count - 1]);
    // It stops short of the chain only where reading 68 bytes at a time from
    // bounds.from cannot reach without passing bounds.held.
    const std::int64_t next = count < chain.passed.size() ? chain.passed[count] : chain.stoppedAt;
    if (next >= 0 && count < chain.passed.size()) {
      const std::int64_t chunkOf = b.from + (next - b.from) / 64 * 64;
      ASSERT_GT(chunkOf + 68, b.held) << "stopped short before " << next;
    }
    // A search after the skim begins where it ended: no Signature it did not pass lies before.
    const std::int64_t resume = count == 0 ? b.from : got.last + 6;
    ASSERT_GE(got.searched, resume);
    for (std::int64_t q = resume; q < got.searched && q + 5 <= b.held; ++q) {
      ASSERT_FALSE(detail::SignatureAt(in.data() + q)) << "searched past a Signature at " << q;
    }
    // And it searched up to where the chain stopped, or past its block, where it could read.
    if (count == chain.passed.size() && chain.stoppedAt >= 0 &&
        b.from + (chain.stoppedAt - b.from) / 64 * 64 + 68 <= b.held) {
      ASSERT_GE(got.searched, std::min(chain.stoppedAt, chain.last + 1));
    }
    whole += count == chain.passed.size() && count > 3;
    atEntries += count == chain.passed.size() && chain.stoppedAt >= 0 && count > 0;
  }
  EXPECT_GT(whole, 200);
  EXPECT_GT(atEntries, 500);
}

TEST(SkimSignatures, SkipsTheByteAfterEachSignature) {
  // Each Signature's following byte is not searched: ".gsc\0.gsc\0" is one candidate.
  std::string s = std::string(300, 'x') + kSig + kSig + "y" + kSig + std::string(300, 'x');
  std::vector<std::byte> in(reinterpret_cast<const std::byte*>(s.data()),
                            reinterpret_cast<const std::byte*>(s.data() + s.size()));
  const Skimmed got = SkimSignatures(in.data(), {0, 500, std::ssize(in), 16, 64});
  EXPECT_EQ(got.count, 2);
  EXPECT_EQ(got.last, 311);
}

}  // namespace
}  // namespace korvane
