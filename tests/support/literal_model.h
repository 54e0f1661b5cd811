// SPDX-License-Identifier: MIT
#pragma once

#include "input.h"
#include "run.h"
#include "sink.h"

namespace korvane::model {

// The block-by-block scan as a reader with one buffer of the geometry's block
// size performs it: real seeks, real re-reads of the look-behind and a
// byte-by-byte comparison at every position. Slow on purpose; it is the
// reference the engine must match exactly.
RunOutcome RunLiteralModel(Input& input, EntrySink& sink, const RunServices& services,
                           const RunGeometry& geometry = {});

}  // namespace korvane::model
