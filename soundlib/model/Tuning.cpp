// Tuning ratios, fine steps, geometric construction and note names.
#include "soundlib/model/Tuning.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zrk/base/check_platform.hpp"
#include "zrk/format/number_text.hpp"

namespace Korvane {

namespace {

// These are the bounds for ClampTuningRatio. RatioAt also reads stored ratios at or below
// min_ratio as 1.0.
constexpr float min_ratio = 1e-15f;
constexpr float max_ratio = 1e7f;
// A table created on demand covers notes -64..63, each with ratio 1.0.
constexpr std::size_t default_ratio_count = 128;
constexpr std::int16_t default_first_note = -64;

// Modulo that is never negative, for notes below 0.
std::int64_t PositiveMod(std::int64_t value, std::int64_t divisor) {
  // For example, PositiveMod(-1, 12) is 11, where % alone gives -1.
  const std::int64_t m = value % divisor;
  return m < 0 ? m + divisor : m;
}

std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  // Subtracting the non-negative remainder makes the division exact, so it rounds toward minus
  // infinity: FloorDiv(-1, 12) is (-1 - 11) / 12 = -1.
  return (value - PositiveMod(value, divisor)) / divisor;
}

}  // namespace

float ClampTuningRatio(float ratio) {
  // NaN has no magnitude; treat it as the smallest ratio rather than letting it through.
  const float magnitude = std::fabs(ratio);
  if (!(magnitude >= min_ratio)) {
    return min_ratio;
  }
  return std::min(magnitude, max_ratio);
}

Tuning::Tuning() : m_Ratios(default_ratio_count, 1.0f) {}

// Notes outside the table, and stored ratios of zero or below min_ratio, read as 1.0, so callers
// always get a usable factor.
float Tuning::RatioAt(std::int64_t note) const {
  const std::int64_t index = note - m_FirstNote;
  if (index < 0 || index >= static_cast<std::int64_t>(m_Ratios.size())) {
    return 1.0f;
  }
  const float ratio = m_Ratios[static_cast<std::size_t>(index)];
  return ratio <= min_ratio ? 1.0f : ratio;
}

float Tuning::GetRatio(std::int16_t note) const { return RatioAt(note); }

std::size_t Tuning::PositionInGroup(std::int64_t note) const {
  return static_cast<std::size_t>(PositiveMod(note, m_GroupSize));
}

float Tuning::GetRatioFine(std::int16_t note, std::int32_t fineStep) const {
  // Each note is split into m_FineStepCount + 1 steps. fineStep becomes a whole-note offset added
  // to base and a remainder k in 0..m_FineStepCount.
  const std::int64_t steps = std::int64_t{m_FineStepCount} + 1;
  if (m_FineStepCount == 0 || fineStep == 0) {
    return RatioAt(std::int64_t{note} + fineStep);
  }
  std::int64_t base = note;
  std::int64_t k = 0;
  if (fineStep > 0) {
    base += fineStep / steps;
    k = fineStep % steps;
  } else {
    // Negative steps count down from the note below. With 3 fine steps (4 per note), fineStep -1
    // gives base note-1 and k 3, -4 gives note-1 and k 0, and -5 gives note-2 and k 3.
    base += -1 + (std::int64_t{fineStep} + 1) / steps;
    k = m_FineStepCount - ((-std::int64_t{fineStep} - 1) % steps);
  }
  const std::int64_t index = base - m_FirstNote;
  if (index < 0 || index >= static_cast<std::int64_t>(m_Ratios.size())) {
    return 1.0f;
  }
  const float ratio = RatioAt(base);
  if (k == 0) {
    return ratio;
  }
  // The table holds q^k for k 1..f. Geometric uses one row for all notes; GroupGeometric uses one
  // row per group position, chosen by the position of base.
  if (!m_FineStepRatios.empty()) {
    std::size_t fineIndex = m_FineStepRatios.size();
    if (m_Type == TuningType::Geometric) {
      fineIndex = static_cast<std::size_t>(k - 1);
    } else if (m_Type == TuningType::GroupGeometric && m_GroupSize != 0) {
      fineIndex = static_cast<std::size_t>(k - 1) + m_FineStepCount * PositionInGroup(base);
    }
    if (fineIndex < m_FineStepRatios.size()) {
      return ratio * m_FineStepRatios[fineIndex];
    }
  }
  // Without a usable table entry, the ratio is interpolated geometrically toward the next note: k
  // 1 of 4 steps gives ratio x (next/ratio)^0.25.
  const float exponent = static_cast<float>(k) / static_cast<float>(steps);
  return ratio * std::pow(RatioAt(base + 1) / ratio, exponent);
}

bool Tuning::MultiplyRatios(float factor) {
  // Rejects zero, negative and NaN factors. Scaling every ratio by one factor leaves neighbour
  // quotients unchanged, so the fine-step table is not rebuilt.
  if (!(factor > 0.0f)) {
    return false;
  }
  for (float& ratio : m_Ratios) {
    ratio *= factor;
  }
  return true;
}

bool Tuning::SetRatio(std::int16_t note, float ratio) {
  // Single notes can be set only in General and GroupGeometric tunings.
  if (m_Type != TuningType::General && m_Type != TuningType::GroupGeometric) {
    return false;
  }
  if (m_Ratios.empty()) {
    m_Ratios.assign(default_ratio_count, 1.0f);
    m_FirstNote = default_first_note;
  }
  // A note outside the table fails instead of growing it.
  const std::int64_t index = std::int64_t{note} - m_FirstNote;
  if (index < 0 || index >= static_cast<std::int64_t>(m_Ratios.size())) {
    return false;
  }
  m_Ratios[static_cast<std::size_t>(index)] = std::fabs(ratio);
  // The neighbour quotients the fine-step table is built from may have changed.
  UpdateFineStepTable();
  return true;
}

void Tuning::SetFineStepCount(std::uint32_t count) {
  m_FineStepCount = std::min(count, MaxFineStepCount);
  UpdateFineStepTable();
}

void Tuning::UpdateFineStepTable() {
  m_FineStepRatios.clear();
  const std::uint32_t f = m_FineStepCount;
  if (f == 0) {
    return;
  }
  // Every fine step multiplies by the (f+1)-th root of the quotient of two neighbouring notes.
  const float exponent = 1.0f / static_cast<float>(f + 1);
  // Beyond MaxFineTableSize entries no table is built, and GetRatioFine falls back to pow.
  if (m_Type == TuningType::Geometric && f <= MaxFineTableSize) {
    // In a geometric tuning every neighbour quotient is the same, so the first two notes give one
    // row valid for every note.
    const float q = std::pow(RatioAt(m_FirstNote + 1) / RatioAt(m_FirstNote), exponent);
    m_FineStepRatios.resize(f);
    for (std::uint32_t j = 1; j <= f; ++j) {
      m_FineStepRatios[j - 1] = std::pow(q, static_cast<float>(j));
    }
  } else if (m_Type == TuningType::GroupGeometric && m_GroupSize != 0 && m_GroupSize <= MaxFineTableSize / f) {
    m_FineStepRatios.resize(std::size_t{f} * m_GroupSize);
    for (std::size_t k = 0; k < m_GroupSize; ++k) {
      // Each position's quotient is taken between notes p and p + 1, and the row index p matches
      // PositionInGroup in GetRatioFine.
      const std::int64_t p = PositiveMod(static_cast<std::int64_t>(k) + m_FirstNote, m_GroupSize);
      const float q = std::pow(RatioAt(p + 1) / RatioAt(p), exponent);
      for (std::uint32_t j = 1; j <= f; ++j) {
        m_FineStepRatios[static_cast<std::size_t>(p) * f + j - 1] = std::pow(q, static_cast<float>(j));
      }
    }
  }
}

bool Tuning::CreateGeometric(std::uint16_t groupSize, float groupRatio, std::int16_t firstNote, std::int16_t lastNote) {
  // The range may hold at most MaxRatioCount notes. Zero, negative and NaN group ratios are
  // rejected.
  if (firstNote > lastNote || groupSize == 0 || !(groupRatio > 0.0f) ||
      std::int32_t{lastNote} - firstNote >= static_cast<std::int32_t>(MaxRatioCount)) {
    return false;
  }
  m_Type = TuningType::Geometric;
  m_FirstNote = firstNote;
  m_GroupSize = std::min<std::uint16_t>(groupSize, MaxRatioCount);
  m_GroupRatio = std::fabs(groupRatio);
  // Note n gets step^n, so note 0 is 1.0 and note groupSize equals the group ratio. For example,
  // size 12 and ratio 2 give 2.0 at note 12 and 0.5 at note -12.
  const float step = std::pow(m_GroupRatio, 1.0f / static_cast<float>(groupSize));
  m_Ratios.assign(static_cast<std::size_t>(lastNote - firstNote) + 1, 1.0f);
  for (std::size_t i = 0; i < m_Ratios.size(); ++i) {
    m_Ratios[i] = std::pow(step, static_cast<float>(firstNote + static_cast<std::int32_t>(i)));
  }
  UpdateFineStepTable();
  return true;
}

bool Tuning::FillGeometric(std::uint16_t groupSize, float groupRatio) {
  // Keeps the current note range, whose last note must fit in int16.
  const std::int32_t last = LastNote();
  if (m_Ratios.empty() || last > std::numeric_limits<std::int16_t>::max()) {
    return false;
  }
  return CreateGeometric(groupSize, groupRatio, m_FirstNote, static_cast<std::int16_t>(last));
}

bool Tuning::CreateGroupGeometric(const std::vector<float>& groupRatios, float groupRatio, std::int16_t firstNote,
                                  std::int16_t lastNote, std::int16_t groupStart) {
  // The group placed at groupStart must end by lastNote, and no group ratio may be negative.
  if (firstNote > lastNote || groupRatios.empty() || groupStart < firstNote || groupStart > lastNote ||
      static_cast<std::int64_t>(groupRatios.size()) - 1 > std::int32_t{lastNote} - groupStart ||
      m_FineStepCount > MaxFineStepCount || !(groupRatio > 0.0f) ||
      std::any_of(groupRatios.begin(), groupRatios.end(), [](float r) { return r < 0.0f; })) {
    return false;
  }
  m_Type = TuningType::GroupGeometric;
  m_FirstNote = firstNote;
  m_GroupSize = static_cast<std::uint16_t>(std::min(groupRatios.size(), MaxRatioCount));
  m_GroupRatio = std::fabs(groupRatio);
  const std::size_t g = m_GroupSize;
  const std::size_t start = static_cast<std::size_t>(groupStart - firstNote);
  m_Ratios.assign(static_cast<std::size_t>(lastNote - firstNote) + 1, 1.0f);
  // Notes below the group are filled downward by dividing the note one group higher, and notes
  // above are filled upward by multiplying the note one group lower, so each loop reads only
  // entries already set. Group {1, 1.5} with ratio 2 and first note -2 gives 0.5, 0.75, 1, 1.5, 2,
  // 3 for notes -2..3.
  std::copy_n(groupRatios.begin(), g, m_Ratios.begin() + static_cast<std::ptrdiff_t>(start));
  for (std::size_t i = start; i-- > 0;) {
    m_Ratios[i] = m_Ratios[i + g] / m_GroupRatio;
  }
  for (std::size_t i = start + g; i < m_Ratios.size(); ++i) {
    m_Ratios[i] = m_Ratios[i - g] * m_GroupRatio;
  }
  UpdateFineStepTable();
  return true;
}

std::unique_ptr<Tuning> Tuning::MakeGroupGeometric(const zrk::ustring& name, const std::vector<float>& groupRatios,
                                                   float groupRatio, std::uint32_t fineStepCount) {
  // The new tuning keeps its default note range, and its group starts at note 0.
  auto tuning = std::make_unique<Tuning>();
  tuning->SetName(name);
  const std::int32_t last = tuning->LastNote();
  if (!tuning->CreateGroupGeometric(groupRatios, groupRatio, tuning->m_FirstNote, static_cast<std::int16_t>(last), 0)) {
    return nullptr;
  }
  // The fine step count is set after creation, so the table is built from the final ratios.
  tuning->SetFineStepCount(fineStepCount);
  return tuning;
}

zrk::ustring Tuning::GetNoteName(std::int16_t note, bool withOctave) const {
  const std::int64_t index = std::int64_t{note} - m_FirstNote;
  // Notes outside the table have no name.
  if (index < 0 || index >= static_cast<std::int64_t>(m_Ratios.size())) {
    return {};
  }
  // Without groups, names are stored per note and default to the decimal note number.
  if (m_GroupSize == 0) {
    const auto found = m_NoteNames.find(note);
    if (found != m_NoteNames.end()) {
      return found->second;
    }
    return zrk::string_to_ustring(zrk::to_decimal_text(note));
  }
  // With groups, names are keyed by position and shared across octaves; the default is a letter
  // and colon for up to 26 positions, hex beyond. With group size 12, note 0 is "A:5" and note -1
  // is "L:4", since the octave is FloorDiv(note, size) + 5.
  const std::size_t position = PositionInGroup(note);
  zrk::ustring name;
  const auto found = m_NoteNames.find(static_cast<std::int16_t>(position));
  if (found != m_NoteNames.end()) {
    name = found->second;
  } else if (m_GroupSize < 27) {
    name = zrk::string_to_ustring(std::string(1, static_cast<char>('A' + position)) + ":");
  } else {
    name = zrk::to_hex_fill1_text(position);
  }
  if (withOctave) {
    name += zrk::string_to_ustring(zrk::to_decimal_text(FloorDiv(note, m_GroupSize) + 5));
  }
  return name;
}

void Tuning::SetNoteName(std::int16_t note, const zrk::ustring& name) {
  // Uses the same key as GetNoteName, and an empty name removes the entry so the default returns.
  const std::int16_t key = m_GroupSize != 0 ? static_cast<std::int16_t>(PositionInGroup(note)) : note;
  if (name.empty()) {
    m_NoteNames.erase(key);
  } else {
    m_NoteNames[key] = name;
  }
}

bool Tuning::RebuildGroupGeometric(std::int16_t groupSize, float groupRatio, std::int16_t groupStart) {
  const std::int32_t last = LastNote();
  if (groupSize < 1 || !(groupRatio > 0.0f) || groupStart < m_FirstNote || m_Ratios.empty() ||
      last > std::numeric_limits<std::int16_t>::max()) {
    return false;
  }
  // The new group is the current ratios of groupSize notes from groupStart, repeated over the same
  // note range with the new group ratio.
  std::vector<float> group(static_cast<std::size_t>(groupSize));
  for (std::size_t i = 0; i < group.size(); ++i) {
    group[i] = RatioAt(std::int64_t{groupStart} + static_cast<std::int64_t>(i));
  }
  return CreateGroupGeometric(group, groupRatio, m_FirstNote, static_cast<std::int16_t>(last), groupStart);
}

bool Tuning::ChangeGroupSize(std::int16_t groupSize) {
  if (groupSize <= 0) {
    return false;
  }
  // A group geometric tuning keeps the ratios from note 0 upward as its new group. A general
  // tuning has no group and fails.
  if (m_Type == TuningType::GroupGeometric) {
    return RebuildGroupGeometric(groupSize, m_GroupRatio, 0);
  }
  if (m_Type == TuningType::Geometric) {
    return FillGeometric(static_cast<std::uint16_t>(groupSize), m_GroupRatio);
  }
  return false;
}

void Tuning::ChangeGroupRatio(float groupRatio) {
  if (!(groupRatio > 0.0f)) {
    return;
  }
  if (m_Type == TuningType::GroupGeometric) {
    // The group size is clamped to fit int16, and the rebuild's result is not reported.
    RebuildGroupGeometric(static_cast<std::int16_t>(std::min<std::uint16_t>(m_GroupSize, 32767)), groupRatio, 0);
  } else if (m_Type == TuningType::Geometric) {
    FillGeometric(m_GroupSize, groupRatio);
  }
}

}  // namespace Korvane
