// A tuning: maps note numbers to frequency ratios (with optional fine steps between neighbouring
// notes) and can name the notes. Replaces equal temperament for instruments of the own format: the
// engine asks it for the ratio of the playing note, the module's `TuningSet` owns it, and it is
// stored in module files as a tagged record (older files used a marker-delimited form).
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "zrk/string/charset.hpp"
#include "zrk/string/ustring.hpp"

namespace Korvane {

enum class TuningType : std::uint16_t {
  General = 0,         // a free ratio table
  GroupGeometric = 1,  // a group of ratios repeated with a group ratio
  Geometric = 3,       // equal steps
};

// Absolute value, kept within 1e-15..1e7.
float ClampTuningRatio(float ratio);

class Tuning {
public:
  static constexpr std::size_t MaxRatioCount = 32767;
  static constexpr std::uint32_t MaxFineStepCount = 65535;
  static constexpr std::size_t MaxFineTableSize = 1000;

  Tuning();

  TuningType Type() const { return m_Type; }
  const zrk::ustring& Name() const { return m_Name; }
  void SetName(const zrk::ustring& name) { m_Name = name; }
  std::int16_t FirstNote() const { return m_FirstNote; }
  // The last note of the ratio table (FirstNote - 1 for an empty table).
  std::int32_t LastNote() const { return m_FirstNote + static_cast<std::int32_t>(m_Ratios.size()) - 1; }
  std::uint16_t GroupSize() const { return m_GroupSize; }
  float GroupRatio() const { return m_GroupRatio; }
  std::uint32_t FineStepCount() const { return m_FineStepCount; }
  const std::vector<float>& Ratios() const { return m_Ratios; }
  const std::vector<float>& FineStepRatios() const { return m_FineStepRatios; }
  const std::map<std::int16_t, zrk::ustring>& NoteNames() const { return m_NoteNames; }

  // 1.0 for a note outside the table.
  float GetRatio(std::int16_t note) const;
  float GetRatioFine(std::int16_t note, std::int32_t fineStep) const;

  bool MultiplyRatios(float factor);
  bool SetRatio(std::int16_t note, float ratio);
  void SetFineStepCount(std::uint32_t count);
  void UpdateFineStepTable();

  bool CreateGeometric(std::uint16_t groupSize, float groupRatio, std::int16_t firstNote, std::int16_t lastNote);
  bool FillGeometric(std::uint16_t groupSize, float groupRatio);
  bool CreateGroupGeometric(const std::vector<float>& groupRatios, float groupRatio, std::int16_t firstNote,
                            std::int16_t lastNote, std::int16_t groupStart);
  static std::unique_ptr<Tuning> MakeGroupGeometric(const zrk::ustring& name, const std::vector<float>& groupRatios,
                                                    float groupRatio, std::uint32_t fineStepCount);

  zrk::ustring GetNoteName(std::int16_t note, bool withOctave = true) const;
  void SetNoteName(std::int16_t note, const zrk::ustring& name);

  bool RebuildGroupGeometric(std::int16_t groupSize, float groupRatio, std::int16_t groupStart);
  bool ChangeGroupSize(std::int16_t groupSize);
  void ChangeGroupRatio(float groupRatio);

  // The tagged record; 1 on success, -1 on failure.
  int Serialize(std::ostream& out) const;
  // A tagged record, or the old marker-delimited form; texts without a UTF-8 mark are in
  // `defaultEncoding`. 1 on success, -1 on failure (the tuning may then be partly filled).
  int Deserialize(std::istream& in, CharEncoding defaultEncoding);
  int DeserializeOld(std::istream& in, CharEncoding defaultEncoding);

private:
  float RatioAt(std::int64_t note) const;
  std::size_t PositionInGroup(std::int64_t note) const;

  TuningType m_Type = TuningType::General;
  std::vector<float> m_Ratios;
  std::vector<float> m_FineStepRatios;
  std::int16_t m_FirstNote = -64;
  std::uint16_t m_GroupSize = 0;
  float m_GroupRatio = 0.0f;
  std::uint32_t m_FineStepCount = 0;
  zrk::ustring m_Name;
  std::map<std::int16_t, zrk::ustring> m_NoteNames;
};

}  // namespace Korvane
