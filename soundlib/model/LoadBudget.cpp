// The load budget: what the pattern container and the sample allocation may take during one load.
#include "soundlib/model/LoadBudget.hpp"

namespace Korvane {

namespace {

thread_local LoadBudget* t_currentBudget = nullptr;

// Takes `amount` from `left` unless the kind was refused before or it does not fit.
bool Take(std::uint64_t& left, bool& refused, std::uint64_t amount) {
  if (refused || amount > left) {
    refused = true;
    return false;
  }
  left -= amount;
  return true;
}

}  // namespace

void LoadBudget::Start(std::uint64_t fileBytes) {
  m_cellsLeft = PatternCellLimit(fileBytes);
  m_sampleBytesLeft = SampleByteLimit(fileBytes);
  m_processingWorkLeft = ProcessingWorkLimit(fileBytes);
  m_fileBytes = fileBytes;
  m_active = true;
  m_refusedPatterns = m_refusedSamples = m_refusedProcessing = false;
}

void LoadBudget::Stop() { m_active = false; }

bool LoadBudget::TakePatternCells(std::uint64_t cells) {
  return !m_active || Take(m_cellsLeft, m_refusedPatterns, cells);
}

bool LoadBudget::TakeSampleBytes(std::uint64_t bytes) {
  return !m_active || Take(m_sampleBytesLeft, m_refusedSamples, bytes);
}

bool LoadBudget::TakeProcessingWork(std::uint64_t values) {
  return !m_active || Take(m_processingWorkLeft, m_refusedProcessing, values);
}

LoadBudget* LoadBudget::Current() { return t_currentBudget; }

LoadBudget::Scope::Scope(LoadBudget& budget) : m_previous(t_currentBudget) { t_currentBudget = &budget; }

LoadBudget::Scope::~Scope() { t_currentBudget = m_previous; }

}  // namespace Korvane
