// Which program wrote an XM file. Many trackers write XM and several of them play it differently
// from FastTracker 2, so while the XM reader reads a file it feeds this identification the evidence
// it meets (the tracker name, the sizes of empty instrument headers, MIDI fields, loop types, zero
// bytes in the song name, extension chunks). At the end the identification names the writer, dates
// the file and picks the mix levels, playback behaviours, MIDI macros and an order-list repair.
// The XM reader keeps one for the length of a load and calls the steps at their points.
#pragma once

#include <cstdint>
#include <optional>

#include "soundlib/model/CompatBehaviours.hpp"
#include "soundlib/model/MidiMacros.hpp"
#include "soundlib/samples/XMTools.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/ustring.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

class OrderSequence;
class PatternList;

// The texts that describe a loaded XM file; the reader copies them into the module's format information.
struct XMFormatDescription {
  zrk::ustring typeLong;
  zrk::ustring type;
  zrk::ustring tracker;
  zrk::ustring originalTypeLong;
  zrk::ustring originalType;
  CharEncoding charset = CharEncoding::CP437;
};

class XMWriterIdentification {
public:
  // The writer hypotheses still open, as bits.
  enum Candidate : std::uint32_t {
    OldTrellic = 0x001,        // 1.0 alpha or beta
    NewTrellic = 0x002,        // 1.09 to 1.16
    Trellic109 = 0x004,        // a sign that only 1.09 left
    OwnWriter = 0x008,         // written by this library's program
    Confirmed = 0x010,         // evidence beyond the header
    FastTracker = 0x020,       // FastTracker 2 itself or a faithful clone
    UnfaithfulClone = 0x080,   // a clone that writes what FastTracker 2 would not
    Converted = 0x100,         // "*Converted " tracker name
    EmptyOrderListOk = 0x400,  // the writer may save a song without orders
  };
  // The reader's mix-level type before the identification changes it.
  static constexpr std::uint8_t kInitialMixLevelType = 4;

  // Right after the header check; may clear behaviours for trackers that do not play FastTracker 2's way.
  void ReadHeader(const XMFileHeader& header, CompatBehaviourSet& behaviours);
  // Whether a file without orders keeps its empty order list; otherwise the reader plays pattern 0.
  bool AllowsEmptyOrderList() const { return Has(EmptyOrderListOk); }

  // Per instrument header that the file holds whole, before its slot is taken. `headerSize` is the
  // stored size, 0 read as 263.
  void ReadInstrumentHeader(const XMInstrumentDiskHeader& header, std::uint32_t headerSize);
  // The type byte of every such instrument that got a slot.
  void NoteInstrumentType(std::uint8_t type);
  // The MIDI fields of every instrument with samples that got a slot.
  void ReadInstrumentMidi(const XMInstrumentDiskHeader& header);
  // Every sample header read, with or without a slot.
  void ReadSampleHeader(const XMSampleDiskHeader& header, bool hasSlot);
  void NoteOggPackedSample() { m_oggPacked = true; }
  // After all instruments and their sample headers.
  void FinishInstruments();
  // "text", "MIDI", "PNAM" and "CNAM" chunks, and plug-in chunks that consumed bytes.
  void NoteExtensionChunk(bool midiChunk);

  // Names the writer and sets what it implies.
  void DecideWriter(CompatBehaviourSet& behaviours, MidiMacroSet& macros);
  // The reader stores CreatedWith() and MixLevelType() in the module, then reads the instrument
  // extension and song property blocks, which may overwrite both. It hands over the module's
  // created-with version as the blocks left it, with whether any block was found; a file with
  // extensions was written by this library's program, at least by the version that introduced them.
  void ApplyExtensions(bool extensionsFound, VersionWord& createdWith);
  // Old versions of this library's program wrote pattern numbers 254 and 255 for the skip and
  // end markers; an order naming such a pattern that holds nothing is turned back into the marker.
  void RepairOrderList(OrderSequence& order, const PatternList& patterns) const;
  XMFormatDescription Describe() const;

  std::uint32_t Candidates() const { return m_candidates; }
  VersionWord CreatedWith() const { return m_createdWith; }
  std::uint8_t MixLevelType() const { return m_mixLevelType; }
  const zrk::ustring& TrackerText() const { return m_tracker; }

private:
  bool Has(std::uint32_t bits) const { return (m_candidates & bits) != 0; }
  bool SongNameHasZeroByte() const;
  bool TrackerFieldStartsWith(std::string_view prefix) const;
  bool LooksLikeDigiTrakker() const;
  void NameWriter(const char* name, VersionWord createdWith);

  char m_trackerField[20] = {};
  char m_songName[20] = {};
  std::uint16_t m_formatVersion = 0;
  std::uint32_t m_candidates = 0;
  zrk::ustring m_tracker;
  VersionWord m_createdWith;
  std::uint8_t m_mixLevelType = kInitialMixLevelType;
  bool m_madTracker = false;
  std::optional<std::uint8_t> m_firstInstrumentType;
  std::uint8_t m_reservedBytes = 0;  // all sample headers' reserved bytes ORed
  bool m_midiChunk = false;
  bool m_oggPacked = false;
  bool m_adpcm = false;
};

}  // namespace Korvane
