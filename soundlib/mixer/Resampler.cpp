// Resampler tables: the process-wide cache they are built into on first use, and the lazy
// rebuilding of the windowed-FIR table when the settings change.
#include "soundlib/mixer/Resampler.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace Korvane {

namespace {

std::atomic<int> g_sincBuilds{0};
std::atomic<int> g_firBuilds{0};
std::atomic<int> g_blepBuilds{0};

std::shared_ptr<const FirTable::Data> BuildFirTable(double cutoff, uint8_t windowType) {
  auto table = std::make_shared<FirTable::Data>();
  FirTable::Build(*table, cutoff, windowType);
  g_firBuilds++;
  return table;
}

// Windowed-FIR tables by cutoff and window. The default one stays for the life of the process;
// any other lives as long as a module uses it, so a user sweeping the cutoff does not pile them up.
std::shared_ptr<const FirTable::Data> SharedFirTable(double cutoff, uint8_t windowType) {
  const ResamplerSettings defaults;
  if (cutoff == defaults.firCutoff && windowType == defaults.firWindowType) {
    static const std::shared_ptr<const FirTable::Data> standard = BuildFirTable(cutoff, windowType);
    return standard;
  }
  static std::mutex mutex;
  static std::map<std::pair<double, uint8_t>, std::weak_ptr<const FirTable::Data>> tables;
  const std::lock_guard lock(mutex);
  std::weak_ptr<const FirTable::Data>& slot = tables[{cutoff, windowType}];
  std::shared_ptr<const FirTable::Data> table = slot.lock();
  if (!table) {
    table = BuildFirTable(cutoff, windowType);
    slot = table;
  }
  return table;
}

}  // namespace

const Resampler::SincTables& Resampler::SharedSincTables() {
  static const SincTables tables = [] {
    SincTables built;
    MakeKaiserSincTable(built.normal, kSincNormalBeta, kSincNormalCutoff);
    MakeKaiserSincTable(built.downsample2x, kSincDownsample2xBeta, kSincDownsample2xCutoff);
    MakeKaiserSincTable(built.downsample4x, kSincDownsample4xBeta, kSincDownsample4xCutoff);
    g_sincBuilds++;
    return built;
  }();
  return tables;
}

const PaulaBlepTables& Resampler::SharedBlepTables() {
  static const PaulaBlepTables tables = [] {
    PaulaBlepTables built;
    PaulaBlepTables::Build(built);
    g_blepBuilds++;
    return built;
  }();
  return tables;
}

Resampler::TableBuilds Resampler::TableBuildCounts() {
  return {g_sincBuilds.load(), g_firBuilds.load(), g_blepBuilds.load()};
}

const FirTable::Data& Resampler::WindowedFIR() const {
  if (!m_windowedFIR)
    m_windowedFIR = SharedFirTable(m_tablesBuiltFor.firCutoff, m_tablesBuiltFor.firWindowType);
  return *m_windowedFIR;
}

// The sinc and step tables have fixed parameters, so a forced rebuild would reproduce the shared
// ones; only the windowed-FIR table follows the settings.
void Resampler::RebuildTables(bool force) {
  if (force || m_Settings != m_tablesBuiltFor) {
    if (m_Settings.firCutoff != m_tablesBuiltFor.firCutoff ||
        m_Settings.firWindowType != m_tablesBuiltFor.firWindowType)
      m_windowedFIR.reset();
    m_tablesBuiltFor = m_Settings;
  }
}

}  // namespace Korvane
