// SPDX-License-Identifier: MIT
// The literal block-by-block model as a program, to measure what the
// straightforward algorithm costs on the benchmark's inputs.
#include <cstdio>

#include "input.h"
#include "literal_model.h"
#include "outcome_text.h"
#include "paths.h"
#include "run.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane-model INPUT OUTPUT_DIR\n");
    return 2;
  }
  auto input = korvane::FileInput::Open(korvane::SystemOs(), argv[1]);
  if (!input) return 1;
  korvane::FilesSink sink(korvane::SystemOs(), korvane::TrimTrailingSeparators(argv[2]));
  const auto outcome = korvane::model::RunLiteralModel(**input, sink, {});
  for (const auto& line : korvane::ui::OutcomeLines(outcome, argv[1]))
    std::printf("%s\n", line.c_str());
  return outcome.kind == korvane::RunOutcome::Kind::Completed ? 0 : 1;
}
