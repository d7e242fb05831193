// The interpolation tables a module mixes with: three polyphase sinc tables, the windowed-FIR table
// and the Amiga step tables, with the settings that choose them. The module object holds one
// Resampler; the mixing routines read its tables. Each table is built once per process, the first
// time a module mixes with it, and shared by every module, so opening a module computes nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "soundlib/mixer/Paula.hpp"
#include "soundlib/mixer/Tables.hpp"
#include "soundlib/mixer/WindowedFIR.hpp"

namespace Korvane {

struct ResamplerSettings {
  uint8_t interpolation = 3;  // default InterpolationKind
  double firCutoff = 0.97;    // windowed-FIR cutoff, fraction of the Nyquist frequency
  uint8_t firWindowType = 7;  // FirWindowType
  int32_t amigaModel = 0;     // 0 off, 1 Amiga 500, 2 Amiga 1200, other: unfiltered

  bool operator==(const ResamplerSettings&) const = default;
};

class Resampler {
public:
  // Takes the given settings; the tables are those of the default settings until RebuildTables
  // brings the windowed-FIR table in line with the settings.
  explicit Resampler(const ResamplerSettings& settings = {}) : m_Settings(settings) {}

  // With force rebuilds every table; otherwise rebuilds the windowed-FIR table only when the
  // settings differ from those it was last built for.
  void RebuildTables(bool force);

  ResamplerSettings m_Settings;

  // The tables come from one immutable cache per process, built on first use: a module that only
  // mixes linearly never pays for the sinc or Amiga tables, and no module holds a copy of them.
  const FirTable::Data& WindowedFIR() const;
  const SincTable& SincNormal() const { return SharedSincTables().normal; }
  const SincTable& SincDownsample2x() const { return SharedSincTables().downsample2x; }
  const SincTable& SincDownsample4x() const { return SharedSincTables().downsample4x; }
  const PaulaBlepTables& BlepTables() const { return SharedBlepTables(); }
  const ResamplerSettings& TablesBuiltFor() const { return m_tablesBuiltFor; }

  // How many tables of each kind this process has built so far.
  struct TableBuilds {
    int sinc = 0;  // the three sinc tables count as one build
    int windowedFIR = 0;
    int blep = 0;  // the five Amiga step tables count as one build
  };
  static TableBuilds TableBuildCounts();

  // The sinc tables' Kaiser parameters (beta, cutoff).
  static constexpr double kSincNormalBeta = 9.6377, kSincNormalCutoff = 0.97;
  static constexpr double kSincDownsample2xBeta = 8.5, kSincDownsample2xCutoff = 0.5;
  static constexpr double kSincDownsample4xBeta = 7.0, kSincDownsample4xCutoff = 0.425;

private:
  struct SincTables {
    SincTable normal;        // speeds up to 1.1875
    SincTable downsample2x;  // up to 1.5
    SincTable downsample4x;  // above 1.5
  };
  static const SincTables& SharedSincTables();
  static const PaulaBlepTables& SharedBlepTables();

  ResamplerSettings m_tablesBuiltFor;
  // Fetched from the process cache when a channel first mixes with it.
  mutable std::shared_ptr<const FirTable::Data> m_windowedFIR;
};

}  // namespace Korvane
