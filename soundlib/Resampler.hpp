// The interpolation tables a module mixes with: three polyphase sinc tables, the windowed-FIR table
// and the Amiga step tables, with the settings that choose them. The module object holds one
// Resampler; the mixing routines read its tables. A process-wide default is built once and every
// new Resampler copies its tables, so opening a module computes nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "soundlib/Paula.hpp"
#include "soundlib/Tables.hpp"
#include "soundlib/WindowedFIR.hpp"

namespace Korvane {

struct ResamplerSettings {
  uint8_t interpolation = 3;   // default InterpolationKind
  double firCutoff = 0.97;     // windowed-FIR cutoff, fraction of the Nyquist frequency
  uint8_t firWindowType = 7;   // FirWindowType
  int32_t amigaModel = 0;      // 0 off, 1 Amiga 500, 2 Amiga 1200, other: unfiltered

  bool operator==(const ResamplerSettings&) const = default;
};

class Resampler {
public:
  // Takes the given settings and the tables of the process-wide default (built for the default
  // settings); RebuildTables then brings the windowed-FIR table in line with the settings.
  explicit Resampler(const ResamplerSettings& settings = {});

  // Copies own their tables (a moved-from object would have none, so moves copy too).
  Resampler(const Resampler& other);
  Resampler& operator=(const Resampler& other);
  ~Resampler();

  // With force rebuilds every table; otherwise rebuilds the windowed-FIR table only when the
  // settings differ from those it was last built for.
  void RebuildTables(bool force);

  ResamplerSettings m_Settings;

  const FirTable::Data& WindowedFIR() const { return m_tables->windowedFIR; }
  const SincTable& SincNormal() const { return m_tables->sincNormal; }
  const SincTable& SincDownsample2x() const { return m_tables->sincDownsample2x; }
  const SincTable& SincDownsample4x() const { return m_tables->sincDownsample4x; }
  const PaulaBlepTables& BlepTables() const { return m_tables->blep; }
  const ResamplerSettings& TablesBuiltFor() const { return m_tablesBuiltFor; }

  // The sinc tables' Kaiser parameters (beta, cutoff).
  static constexpr double kSincNormalBeta = 9.6377, kSincNormalCutoff = 0.97;
  static constexpr double kSincDownsample2xBeta = 8.5, kSincDownsample2xCutoff = 0.5;
  static constexpr double kSincDownsample4xBeta = 7.0, kSincDownsample4xCutoff = 0.425;

private:
  struct Tables {
    FirTable::Data windowedFIR;
    SincTable sincNormal;        // speeds up to 1.1875
    SincTable sincDownsample2x;  // up to 1.5
    SincTable sincDownsample4x;  // above 1.5
    PaulaBlepTables blep;
  };

  struct BuildDefaultTag {};
  explicit Resampler(BuildDefaultTag);
  static const Resampler& Default();

  // On the heap: the tables come to about 370 KiB, too much to sit inside the module object.
  std::unique_ptr<Tables> m_tables;
  ResamplerSettings m_tablesBuiltFor;
};

}  // namespace Korvane
