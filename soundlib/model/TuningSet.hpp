// The module's collection of tunings (at most 512), owned by the module object; instruments point
// into it. Filled from the tuning chunk of own-format files through `Deserialize`, which also reads
// the older collection layout.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "soundlib/model/Tuning.hpp"

namespace Korvane {

class TuningSet {
public:
  static constexpr std::size_t MaxTunings = 512;

  // Appends the tuning and returns it; null for a null tuning or a full set, in which case the
  // caller keeps ownership.
  Tuning* AddTuning(std::unique_ptr<Tuning>&& tuning);
  Tuning* FindByName(const zrk::ustring& name) const;
  bool RemoveAt(std::size_t index);
  bool Remove(const Tuning* tuning);

  std::size_t size() const { return m_Tunings.size(); }
  bool empty() const { return m_Tunings.empty(); }
  Tuning& operator[](std::size_t index) { return *m_Tunings[index]; }
  const Tuning& operator[](std::size_t index) const { return *m_Tunings[index]; }

  // 1 on success, -1 on failure; the tunings read before a failure stay in the set.
  int Serialize(std::ostream& out, const zrk::ustring& name) const;
  int Deserialize(std::istream& in, zrk::ustring& name, CharEncoding defaultEncoding);
  // Reads one tuning (old or tagged form) into the set; null when the set is full, the stream is
  // not intact or the tuning cannot be read.
  Tuning* ReadTuningEntry(std::istream& in, CharEncoding defaultEncoding);

private:
  int DeserializeOld(std::istream& in, zrk::ustring& name, CharEncoding defaultEncoding);
  int DeserializeTagged(std::istream& in, zrk::ustring& name, CharEncoding defaultEncoding);

  std::vector<std::unique_ptr<Tuning>> m_Tunings;
};

}  // namespace Korvane
