// Resampler tables: the process-wide default, copying, and lazy rebuilding of the FIR table.
#include "soundlib/Resampler.hpp"

namespace Korvane {

// The default instance gets a table block of its own and builds every table with force, so that
// each later Resampler can copy finished tables instead of computing them.
Resampler::Resampler(BuildDefaultTag) : m_tables(std::make_unique<Tables>()) {
  RebuildTables(true);
}

const Resampler& Resampler::Default() {
  // A function-local static is built on the first call only, and C++ makes that initialisation
  // thread-safe, so concurrent first constructions share one build.
  static const Resampler instance{BuildDefaultTag{}};
  return instance;
}

// m_tablesBuiltFor is copied along with the tables, so that RebuildTables compares the new
// settings against what the copied FIR table was really built for.
Resampler::Resampler(const ResamplerSettings& settings)
    : m_Settings(settings), m_tables(std::make_unique<Tables>(*Default().m_tables)),
      m_tablesBuiltFor(Default().m_tablesBuiltFor) {}

Resampler::Resampler(const Resampler& other)
    : m_Settings(other.m_Settings), m_tables(std::make_unique<Tables>(*other.m_tables)),
      m_tablesBuiltFor(other.m_tablesBuiltFor) {}

Resampler& Resampler::operator=(const Resampler& other) {
  // Skips a needless deep copy of the whole table block when an object is assigned to itself.
  if(this != &other) {
    m_Settings = other.m_Settings;
    m_tables = std::make_unique<Tables>(*other.m_tables);
    m_tablesBuiltFor = other.m_tablesBuiltFor;
  }
  return *this;
}

Resampler::~Resampler() = default;

void Resampler::RebuildTables(bool force) {
  if(force) {
    PaulaBlepTables::Build(m_tables->blep);
    MakeKaiserSincTable(m_tables->sincNormal, kSincNormalBeta, kSincNormalCutoff);
    MakeKaiserSincTable(m_tables->sincDownsample2x, kSincDownsample2xBeta, kSincDownsample2xCutoff);
    MakeKaiserSincTable(m_tables->sincDownsample4x, kSincDownsample4xBeta, kSincDownsample4xCutoff);
  }
  // Example: when firCutoff changes from 0.97 to 0.9 without force, only the windowed-FIR table is
  // rebuilt. The sinc and step tables depend only on constants, so they stay valid.
  if(force || m_Settings != m_tablesBuiltFor) {
    FirTable::Build(m_tables->windowedFIR, m_Settings.firCutoff, m_Settings.firWindowType);
    m_tablesBuiltFor = m_Settings;
  }
}

}  // namespace Korvane
