#pragma once
// Statistics of one voice engine, written only by its render thread.

#include <cstdint>

#include "common/json_fwd.h"

namespace ondrel {

struct SaxProbe {
  std::int64_t attacks = 0;
  std::int64_t slurs = 0;
  std::int64_t quickSlurs = 0;      // slurs less than 30 ms after the previous one
  std::int64_t steals = 0;
  std::int64_t audibleSteals = 0;   // victim above -40 dB relative to the main voice
  double worstStealDb = -200;
  std::int64_t keyNoises = 0;
  std::int64_t keyNoisesFast = 0;   // less than 0.1 s after the previous one
  std::int64_t softClips = 0;
  std::int64_t limited = 0;
  std::int64_t compressed = 0;
  double maxCompDb = 0;
  double overlapMs = 0;
  std::int64_t octaveBreaks = 0;
  double peak = 0;                  // after the limiter
  std::int64_t lastSlur = -1000000;
  std::int64_t lastKey = -1000000;

  // The 15 reported entries in their fixed order.
  OrderedJson dict() const;
};

}  // namespace ondrel
