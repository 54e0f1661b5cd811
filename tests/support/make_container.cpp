// SPDX-License-Identifier: MIT
// Writes containers for demos, tests and the benchmark from a seed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "generator.h"

using namespace korvane::gen;

namespace {

// Returns the exit status for a wrong command line, 2, which main keeps apart from the 1 it
// returns for file errors.
int Usage() {
  std::fprintf(stderr,
               "usage: korvane-gen KIND FILE [SEED]\n"
               "kinds: demo      a few scripts in folders, for trying the programs\n"
               "       edge      a small container that hits the scan's edge cases\n"
               "       sparse    1 GiB of random filler holding about 100 large entries\n"
               "       dense     50000 small entries spread over a few hundred folders\n"
               "       dense20k  the same with 20000 entries\n"
               "       falsesig  256 MiB with a false signature every 64 bytes\n"
               "       large     a sparse 2.5 GiB file with entries at start, middle, end\n");
  return 2;
}

void Demo(ContainerWriter& w, Rng& rng) {
  const char* names[] = {"maps\\mp\\harbour.gsc", "maps\\mp\\harbour_fx.gsc", "common/util.gsc",
                         "common/ai/patrol.gsc", "readme.gsc"};
  w.Fill(rng, 300, Filler::Random);
  for (const char* name : names) {
    std::string body = "// " + std::string(name) + "\nmain()\n{\n    wait 0.05;\n}\n";
    w.Entry(name, {reinterpret_cast<const std::byte*>(body.data()), body.size()});
    w.Fill(rng, rng.Range(10, 400), Filler::Random);
  }
}

void Sparse(ContainerWriter& w, Rng& rng, std::int64_t total) {
  int n = 0;
  while (w.offset() < total) {
    // The gap averages about 1% of total and the payload about 2 MiB, which puts the number of
    // entries near a hundred whatever the seed. The size is tested only before a gap, so the file
    // ends past total by up to one gap and one entry.
    w.Fill(rng, rng.Range(1, 2 * total / 100), Filler::Random);
    const auto payload = RandomBytes(rng, static_cast<std::size_t>(rng.Range(64 << 10, 4 << 20)));
    w.Entry("sparse/entry" + std::to_string(n++) + ".gsc", payload);
  }
}

void Dense(ContainerWriter& w, Rng& rng, int count) {
  for (int n = 0; n < count; ++n) {
    const auto payload = RandomBytes(rng, static_cast<std::size_t>(rng.Range(200, 2000)));
    // The running number keeps names unique while the folder cycles through 300 values: entry 301
    // becomes maps\d1\s301.gsc. Neighbouring entries therefore land in different folders.
    const std::string name =
        "maps\\d" + std::to_string(n % 300) + "\\s" + std::to_string(n) + ".gsc";
    w.Entry(name, payload);
    w.Fill(rng, rng.Range(0, 32), Filler::Random);
  }
}

void FalseSignatures(ContainerWriter& w, Rng& rng, std::int64_t total) {
  int n = 0;
  while (w.offset() < total) {
    // 59 filler bytes and a 5-byte signature make 64 bytes a step, so a full round is 4096 * 64 =
    // 256 KiB. One real entry follows each of the first 8 rounds, and the rest of the file holds
    // none.
    for (int k = 0; k < 4096 && w.offset() < total; ++k) {
      w.Fill(rng, 59, Filler::Random);
      // The length is given because the zero byte belongs to the signature, and a view made from
      // the pointer alone would stop before it.
      w.Bytes(std::string_view(".gsc\0", 5));
    }
    if (n < 8) {
      const auto payload = RandomBytes(rng, 10000);
      w.Entry("real" + std::to_string(n++) + ".gsc", payload);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view kind = argv[1];
  Rng rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  ContainerWriter w(file);
  if (kind == "demo") {
    Demo(w, rng);
  } else if (kind == "edge") {
    // EdgeContainer seeds its own generator, so the seed is parsed again and rng stays untouched.
    // The bytes match what a test gets from the same seed with the default geometry.
    const auto bytes = EdgeContainer(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    w.Bytes(bytes);
  } else if (kind == "sparse") {
    Sparse(w, rng, std::int64_t{1} << 30);
  } else if (kind == "dense") {
    Dense(w, rng, 50000);
  } else if (kind == "dense20k") {
    Dense(w, rng, 20000);
  } else if (kind == "falsesig") {
    FalseSignatures(w, rng, std::int64_t{256} << 20);
  } else if (kind == "large") {
    // Entries near the start, the middle and the end; holes between read as zeros.
    const std::int64_t points[] = {0, std::int64_t{1300} << 20, (std::int64_t{2600} << 20) - 70000};
    int n = 0;
    for (std::int64_t at : points) {
      std::fflush(file);
      std::fseek(file, static_cast<long>(at), SEEK_SET);
      // Each point gets its own writer on the same stream, with offsets counted from that point.
      // The last one writes 100 + 12 + 10 + 1 + 65536 = 65659 bytes, which fits in the 70000 left
      // before 2600 MiB.
      ContainerWriter part(file);
      part.Fill(rng, 100, Filler::Random);
      part.Entry("large" + std::to_string(n++) + ".gsc", RandomBytes(rng, 65536));
    }
  } else {
    std::fclose(file);
    return Usage();
  }
  // Closing flushes what the stream still buffers, so a write error can surface here and must
  // change the exit status.
  if (std::fclose(file) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
