// What one load may make from a file: pattern cells and decoded sample bytes in proportion to the
// file's size. A file of a few kilobytes can declare hundreds of 1,024-row patterns or samples of
// gigabytes through shared offsets and repeated headers; no reader can see that sum, so the pattern
// container and the sample allocation take from this budget while the load path runs a load. Readers
// that work on the sample data they loaded (filters run over it, instruments rendered from other
// samples) take that work from it too. Outside a load it is inactive and refuses nothing.
#pragma once

#include <cstdint>

namespace Korvane {

class LoadBudget {
public:
  // Real songs hold less than one cell per byte of their file; the floor covers small files.
  static constexpr std::uint64_t kMinPatternCells = std::uint64_t{1} << 22;
  static constexpr std::uint64_t kPatternCellsPerFileByte = 64;
  // Vorbis packs stereo silence at 96 kHz about 170 to 1, real music at most about 40 to 1 (MPEG
  // about 45, IT compression under 16 to 1); the bound keeps ten times the strongest of these.
  static constexpr std::uint64_t kMinSampleBytes = std::uint64_t{256} << 20;
  static constexpr std::uint64_t kSampleBytesPerFileByte = 2048;

  // Work on loaded samples, in sample values visited (a filter pass over a sample of n values is n).
  // Real songs run a few passes over each sample, some over samples they render at 320 times their
  // source; the floor, a tenth of a second of work, covers small files, whose few kilobytes can ask
  // for a hundred passes over hundreds of megabytes.
  static constexpr std::uint64_t kMinProcessingWork = std::uint64_t{1} << 26;
  static constexpr std::uint64_t kProcessingWorkPerFileByte = 16384;

  static constexpr std::uint64_t PatternCellLimit(std::uint64_t fileBytes) {
    return fileBytes > kMinPatternCells / kPatternCellsPerFileByte ? fileBytes * kPatternCellsPerFileByte
                                                                   : kMinPatternCells;
  }
  static constexpr std::uint64_t SampleByteLimit(std::uint64_t fileBytes) {
    return fileBytes > kMinSampleBytes / kSampleBytesPerFileByte ? fileBytes * kSampleBytesPerFileByte
                                                                 : kMinSampleBytes;
  }
  static constexpr std::uint64_t ProcessingWorkLimit(std::uint64_t fileBytes) {
    return fileBytes > kMinProcessingWork / kProcessingWorkPerFileByte ? fileBytes * kProcessingWorkPerFileByte
                                                                       : kMinProcessingWork;
  }

  // A load of a file of `fileBytes` begins: nothing taken yet, nothing refused.
  void Start(std::uint64_t fileBytes);
  // The load is over: from now on nothing is refused.
  void Stop();
  bool IsActive() const { return m_active; }
  // The size the last Start was given, which sizes what the module may make after the load too.
  std::uint64_t FileBytes() const { return m_fileBytes; }

  // False when the cells do not fit; from the first refusal on every later request is refused too, so
  // that a reader stops at the first pattern it cannot make.
  bool TakePatternCells(std::uint64_t cells);
  bool TakeSampleBytes(std::uint64_t bytes);
  bool TakeProcessingWork(std::uint64_t values);
  bool RefusedPatterns() const { return m_refusedPatterns; }
  bool RefusedSamples() const { return m_refusedSamples; }
  bool RefusedProcessing() const { return m_refusedProcessing; }

  // The budget of the load running on this thread, or null. Sample buffers are allocated without
  // knowing their module, so the load path makes its module's budget the thread's for the load.
  static LoadBudget* Current();
  class Scope {
  public:
    explicit Scope(LoadBudget& budget);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    LoadBudget* m_previous;
  };

private:
  std::uint64_t m_cellsLeft = 0;
  std::uint64_t m_sampleBytesLeft = 0;
  std::uint64_t m_processingWorkLeft = 0;
  std::uint64_t m_fileBytes = 0;
  bool m_active = false;
  bool m_refusedPatterns = false;
  bool m_refusedSamples = false;
  bool m_refusedProcessing = false;
};

}  // namespace Korvane
