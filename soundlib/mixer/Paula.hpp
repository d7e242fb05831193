// Amiga output emulation: the per-channel band-limited step state that replays a sample the way the
// Paula chip outputs it (levels held for whole clock periods), and the five step tables that shape
// each level change like the Amiga 500, the Amiga 1200 or no output filter, with or without the LED
// filter. The Amiga row of the mixing routines drives a channel's state frame by frame; the
// resampler builds and holds the tables.
#pragma once

#include <array>
#include <cstdint>

namespace Korvane {

// PAL Paula clock in Hz.
inline constexpr uint32_t kPaulaClock = 3546895;

// Step shapes: entry a of a table is the part of a unit step (scaled to 2^17) that has not yet
// reached the output a Paula ticks after the step. Entry 0 is 131072; the entries fall toward 0.
struct PaulaBlepTables {
  static constexpr int kLength = 2048;
  using Table = std::array<int32_t, kLength>;

  Table amiga500;
  Table amiga500Led;
  Table amiga1200;
  Table amiga1200Led;
  Table unfiltered;

  // Model 1 is the Amiga 500, model 2 the Amiga 1200 (each with its LED variant when the LED filter
  // is on); every other model plays through the unfiltered table, LED or not.
  static const Table& Select(const PaulaBlepTables& tables, int32_t model, bool ledOn);

  // Builds all five tables from minimum-phase windowed-sinc kernels run through the output filters.
  static void Build(PaulaBlepTables& tables);
};

class PaulaState {
public:
  static constexpr int kMaxSteps = 128;
  static constexpr int kTicksPerStep = 4;

  struct Step {
    int16_t levelChange;
    uint16_t age;  // in Paula ticks
  };

  explicit PaulaState(uint32_t outputRate = 48000) { SetupForRate(outputRate); }

  // Sets the per-frame clock for an output rate and clears the steps; returns the Paula ticks
  // covered by the whole steps of one frame.
  uint32_t SetupForRate(uint32_t outputRate);

  // A note starts: forget the old steps and the last level.
  void Restart();

  // A new level starts a step of age 0, overwriting the oldest of 128 steps when all are in use.
  void PushLevel(int16_t level) {
    if (level == m_lastLevel)
      return;
    m_newestIndex = static_cast<uint16_t>((m_newestIndex - 1) & (kMaxSteps - 1));
    if (m_activeSteps < kMaxSteps)
      m_activeSteps++;
    m_steps[m_newestIndex] = {static_cast<int16_t>(level - m_lastLevel), m_clock};
    m_lastLevel = level;
  }

  // Ages every step; steps that reach the end of the tables are dropped. The mixer calls this
  // twenty times per output frame, so steps keep the clock time they were pushed at instead of an
  // age that would need updating one by one: a step's age is the clock minus that time.
  void AdvanceClock(uint32_t ticks) {
    if (ticks >= PaulaBlepTables::kLength) {
      m_activeSteps = 0;
      return;
    }
    // Surviving steps are younger than 2048 ticks, so the 16-bit clock never wraps past one.
    m_clock = static_cast<uint16_t>(m_clock + ticks);
    // Older steps are at least as old as newer ones: the ones that aged out are the oldest.
    while (m_activeSteps > 0 && AgeAt(m_newestIndex + m_activeSteps - 1) >= PaulaBlepTables::kLength)
      m_activeSteps--;
  }

  int32_t CurrentOutput(const PaulaBlepTables::Table& table) const;

  // The sub-increment between the whole steps of one output frame for a channel increment
  // (32.32 frames per output frame).
  int64_t SubIncrement(int64_t increment) const {
    return m_wholeStepsPerFrame != 0 ? increment / m_wholeStepsPerFrame : 0;
  }

  // Sub-increments of a run of frames: every frame but the last uses `each`; the last uses `last`,
  // which is 0 when the run would end beyond the sample, so that its final fetches stay inside.
  struct RunSubIncrements {
    int64_t each;
    int64_t last;
  };
  RunSubIncrements SetupRun(int64_t position, int64_t increment, uint32_t frames, uint32_t length) const {
    const int64_t each = SubIncrement(increment);
    const int64_t end = position + static_cast<int64_t>(frames) * increment;
    return {each, (end >> 32) > static_cast<int64_t>(length) ? 0 : each};
  }

  // Emulates one output frame at the 32.32 position: feeds the levels the chip would fetch during
  // the frame into the step state and returns the band-limited output. levelAt(frameIndex) gives the
  // input level (the 16-bit-range sample value / 4) of an absolute frame index.
  template <typename LevelAt>
  int32_t RenderFrame(const PaulaBlepTables::Table& table, int64_t position, int64_t subIncrement, LevelAt&& levelAt) {
    const int64_t frame = position >> 32;
    int64_t subPosition = position & 0xFFFFFFFF;
    for (int32_t step = 0; step < m_wholeStepsPerFrame; step++) {
      PushLevel(levelAt(frame + (subPosition >> 32)));
      AdvanceClock(kTicksPerStep);
      subPosition += subIncrement;
    }
    m_remainder += m_fracTicksPerFrame;
    if (const uint32_t ticks = static_cast<uint32_t>(m_remainder >> 32); ticks != 0) {
      PushLevel(levelAt(frame + (subPosition >> 32)));
      AdvanceClock(ticks);
      m_remainder &= 0xFFFFFFFF;
    }
    return CurrentOutput(table);
  }

  int32_t WholeStepsPerFrame() const { return m_wholeStepsPerFrame; }
  uint64_t FracTicksPerFrame() const { return m_fracTicksPerFrame; }
  uint16_t ActiveSteps() const { return m_activeSteps; }
  uint16_t NewestIndex() const { return m_newestIndex; }
  int16_t LastLevel() const { return m_lastLevel; }
  Step StepAt(int index) const { return {m_steps[index & (kMaxSteps - 1)].levelChange, AgeAt(index)}; }

private:
  uint64_t m_remainder = 0;          // fractional Paula ticks carried over, 32.32
  uint64_t m_fracTicksPerFrame = 0;  // 32.32
  int32_t m_wholeStepsPerFrame = 0;  // each covering kTicksPerStep ticks
  uint16_t m_activeSteps = 0;
  uint16_t m_newestIndex = 0;
  int16_t m_lastLevel = 0;
  uint16_t m_clock = 0;  // Paula ticks, wrapping
  struct StoredStep {
    int16_t levelChange;
    uint16_t pushedAt;  // m_clock when the step was pushed
  };
  std::array<StoredStep, kMaxSteps> m_steps{};

  uint16_t AgeAt(int index) const { return static_cast<uint16_t>(m_clock - m_steps[index & (kMaxSteps - 1)].pushedAt); }
};

}  // namespace Korvane
