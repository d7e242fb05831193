// The probe and reader of Oktalyzer modules: "OKTASONG" and a chain of big-endian chunks. Each of the
// four Amiga voices may be split into two mixed channels, so a module has 4 to 8 channels; volume
// commands in split channels act on both channels of the pair, and samples are marked for split
// channels, unsplit channels or both. Called through the format loader table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "soundlib/model/EffectConversion.hpp"
#include "soundlib/samples/ITTools.hpp"
#include "soundlib/samples/SampleFormat.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"

namespace Korvane {

namespace {

// At most this many "PBOD" chunks are kept, in file order; later ones are ignored, and each kept
// chunk becomes the pattern numbered by its place in that list.
constexpr std::size_t kMaxPatternBodies = 256;
// At most this many "SBOD" chunks are kept; they are handed out in file order to the SAMP records
// whose length is not zero.
constexpr std::size_t kMaxSampleBodies = 4001;

// Which kind of channel may play a sample.
enum OktSampleMode : std::uint16_t { ModeSplitOnly = 0, ModeUnsplitOnly = 1, ModeBoth = 2 };

// One 32-byte record of the "SAMP" chunk, all numbers big-endian; the chunk holds as many records
// as its length divided by 32, and a trailing partial record is ignored.
struct OktSampleHeader {
  char name[20];
  std::uint8_t length[4];      // bytes; bit 0 ignored
  std::uint8_t loopStart[2];   // words
  std::uint8_t loopLength[2];  // words
  std::uint8_t volume[2];      // 0..64
  // Only ModeSplitOnly and ModeUnsplitOnly are tested, so any other stored value lets the sample
  // play in every channel, like ModeBoth.
  std::uint8_t mode[2];

  // Big-endian 16-bit value: bytes 0x01 0x02 give 0x0102, which is 258.
  static std::uint32_t Word(const std::uint8_t (&field)[2]) { return (field[0] << 8) | field[1]; }
  // The first byte is widened to 32 bits before the 24-bit shift, since a byte of 0x80 or more
  // shifted as int would overflow; bytes 0x00 0x00 0x10 0x00 give 4096.
  std::uint32_t Length() const {
    return (std::uint32_t{length[0]} << 24) | (length[1] << 16) | (length[2] << 8) | length[3];
  }
};
// read_struct fills the record straight from the file bytes, so the layout must stay exactly 32
// bytes for the record count of the SAMP reader to hold.
static_assert(sizeof(OktSampleHeader) == 32);

// Compares the four id bytes with the first four characters of text; the literal's terminating NUL
// takes no part.
bool IsChunkId(const std::array<char, 4>& id, const char (&text)[5]) { return std::equal(id.begin(), id.end(), text); }

// Chunk ids are text: the probe rejects a first chunk with such an id, and the importer fails on
// an unknown chunk with one.
bool HasHighBit(const std::array<char, 4>& id) {
  return std::any_of(id.begin(), id.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
}

// Converts effect 31 (volume) with parameter p; `split` channels use channel volume commands.
void ConvertOktVolume(PatternCell& cell, std::uint8_t p, bool split) {
  // One slide command serves all four slide ranges below, so split channels never touch the note
  // volume.
  const EffectType slide = split ? EffectType::ChannelVolumeSlide : EffectType::VolumeSlide;
  const std::uint8_t nibble = p & 0x0F;
  // Values 0x00..0x40 set the volume outright, 0x20 giving 32; 0x50, 0x60, 0x70 and anything above
  // 0x7F match no branch and leave the cell unchanged.
  if (p <= 0x40) {
    if (split) {
      cell.command = EffectType::SetChannelVolume;
      cell.param = p;
    } else {
      cell.volcmd = VolumeEffectType::SetVolume;
      cell.vol = p;
    }
  } else if (p <= 0x4F) {
    // 0x41..0x4F keep the low nibble as the parameter: 0x45 gives 0x05.
    cell.command = slide;
    cell.param = nibble;
  } else if (p >= 0x51 && p <= 0x5F) {
    // 0x51..0x5F move the nibble to the high half: 0x53 gives 0x30.
    cell.command = slide;
    cell.param = static_cast<std::uint8_t>(nibble * 16);
  } else if (p >= 0x61 && p <= 0x6F) {
    // 0x61..0x6F give 0xF0 plus the nibble, 0x63 giving 0xF3; the nibble is capped at 14 because
    // 15 would give 0xFF, the same value the 0x7F case would produce.
    cell.command = slide;
    cell.param = static_cast<std::uint8_t>(0xF0 + std::min<std::uint8_t>(nibble, 14));
  } else if (p >= 0x71 && p <= 0x7F) {
    // 0x71..0x7F put the nibble high with 0x0F low: 0x73 gives 0x3F, and 0x7F is capped to 0xEF.
    cell.command = slide;
    cell.param = static_cast<std::uint8_t>(std::min<std::uint8_t>(nibble, 14) * 16 + 0x0F);
  }
}

// Maps one Oktalyzer effect number and its parameter onto the cell; numbers not listed leave the
// cell as the note reader set it.
void ConvertOktEffect(PatternCell& cell, std::uint8_t effect, std::uint8_t p, bool split) {
  // With a zero parameter withParam writes nothing, so the command column stays empty for these
  // effects.
  const auto withParam = [&cell, p](EffectType command, std::uint8_t param) {
    if (p == 0)
      return;
    cell.command = command;
    cell.param = param;
  };
  // Step effects carry at most 15 in their low nibble: p 0x25 gives 15, so effect 13 becomes 0x1F.
  const std::uint8_t step = std::min<std::uint8_t>(p, 15);
  switch (effect) {
  case 1: withParam(EffectType::PitchSlideUp, p); break;
  case 2: withParam(EffectType::PitchSlideDown, p); break;
  case 12: withParam(EffectType::Arpeggio, p); break;
  case 13: withParam(EffectType::SemitoneStepDown, static_cast<std::uint8_t>(0x10 + step)); break;
  // Any nonzero parameter becomes 1 and zero stays 0; unlike the withParam cases the command is
  // written even for zero.
  case 15:
    cell.command = EffectType::ExtendedGroupE;
    cell.param = p == 0 ? 0 : 1;
    break;
  case 17: withParam(EffectType::SemitoneStepUp, static_cast<std::uint8_t>(0x50 + step)); break;
  case 21: withParam(EffectType::SemitoneStepDown, static_cast<std::uint8_t>(0x50 + step)); break;
  // Written even when p is 0, so a jump to the first order is kept.
  case 25:
    cell.command = EffectType::PositionJump;
    cell.param = p;
    break;
  // Replaces the whole cell, so the note and instrument the pattern reader set just before give
  // way to the key-off.
  case 27:
    cell = PatternCell{};
    cell.note = NoteKeyOff;
    break;
  case 28:
    // Speeds above 0x1F are ignored, leaving the speed as it was.
    if (p <= 0x1F) {
      cell.command = EffectType::SetSpeed;
      cell.param = p;
    }
    break;
  case 30: withParam(EffectType::SemitoneStepUp, static_cast<std::uint8_t>(0x10 + step)); break;
  case 31: ConvertOktVolume(cell, p, split); break;
  default: break;
  }
}

// What the pattern reader needs from each SAMP record: its mode and its volume already capped at
// 64, indexed by sample number minus one.
struct OktSampleInfo {
  std::uint16_t mode = ModeBoth;
  std::uint16_t volume = 64;
};

// Takes the body by value so the caller's reader keeps its position. Each row holds four bytes per
// channel in channel order: note, sample, effect, parameter. pairs has one entry per channel: 0
// for an unsplit voice, and +1 or -1 as the offset from each channel of a split voice to its
// partner.
void ReadOktPattern(zrk::IO::FileReader body, Pattern& pattern, const std::vector<std::int8_t>& pairs,
                    const std::vector<OktSampleInfo>& samples) {
  const std::uint16_t channels = static_cast<std::uint16_t>(pairs.size());
  body.skip(2);
  for (std::uint32_t row = 0; row < pattern.GetNumRows(); row++) {
    const std::span<PatternCell> cells = pattern.GetRow(row);
    for (std::uint16_t chn = 0; chn < channels; chn++) {
      std::array<std::uint8_t, 4> bytes{};
      body.read_struct(bytes);
      const auto [note, sample, effect, param] = bytes;
      const bool split = pairs[chn] != 0;
      PatternCell& cell = cells[chn];
      // Note bytes 1..36 become 49..84, so note 1 gives 49; for other note bytes neither note nor
      // instrument is written, but the effect is still converted.
      if (note >= 1 && note <= 36) {
        cell.note = static_cast<std::uint8_t>(note + 48);
        cell.instr = static_cast<std::uint8_t>(sample + 1);
        // A stored 0xFF wraps to instrument 0, which names no sample record.
        if (cell.instr != 0 && cell.instr <= samples.size()) {
          const OktSampleInfo& info = samples[cell.instr - 1];
          // In a split channel a note whose sample volume is below 64 gets an explicit volume of
          // 64 instead of the sample's own.
          if (split && info.volume < 64) {
            cell.volcmd = VolumeEffectType::SetVolume;
            cell.vol = 64;
          }
          // A sample made for the other kind of channel stays silent there: point at an empty slot.
          if ((split && info.mode == ModeUnsplitOnly) || (!split && info.mode == ModeSplitOnly))
            cell.instr = static_cast<std::uint8_t>(sample + 101);
        }
      }
      // Runs after the note is written so that effect 27 can replace it with a key-off.
      ConvertOktEffect(cell, effect, param, split);
    }
    // A channel volume command acts on both channels of a split voice.
    for (std::uint16_t chn = 0; chn < channels; chn++) {
      const PatternCell& cell = cells[chn];
      if (pairs[chn] == 0 ||
          (cell.command != EffectType::SetChannelVolume && cell.command != EffectType::ChannelVolumeSlide))
        continue;
      // For a split voice in channels 2 and 3, pairs holds 1 and -1 there, so each finds the
      // other.
      const int partnerIndex = chn + pairs[chn];
      if (partnerIndex < 0 || partnerIndex >= channels)
        continue;
      PatternCell& partner = cells[static_cast<std::size_t>(partnerIndex)];
      // Nothing to copy when both already agree. When the two channels carry different channel
      // volume commands, the lower channel runs first and overwrites its partner, which then finds
      // a match, so the lower channel's command wins.
      if (partner.command == cell.command && partner.param == cell.param)
        continue;
      // The partner's own effect moves to its volume column when it has a volume column form;
      // otherwise it is lost when overwritten below.
      const auto [volcmd, vol] = ConvertEffectToVolumeEffect(partner.command, partner.param, true);
      if (volcmd != VolumeEffectType::None) {
        partner.volcmd = volcmd;
        partner.vol = vol;
      }
      partner.command = cell.command;
      partner.param = cell.param;
    }
  }
}

}  // namespace

// Matches once the magic is followed by a first chunk header whose length is not zero and whose id
// is text.
HeaderProbeResult CSoundFile::ProbeOKT(zrk::IO::MemoryReader file, const std::uint64_t* /*fileSize*/) {
  if (!file.can_read(8))
    return ProbeNeedMoreData;
  if (!file.read_magic("OKTASONG"))
    return ProbeNoMatch;
  std::array<char, 4> id;
  // The magic alone is not enough: the first chunk's id and length must both be readable.
  if (!file.read_struct(id) || !file.can_read(4))
    return ProbeNeedMoreData;
  if (file.read_int_le<std::uint32_t>() == 0)  // zero in either byte order
    return ProbeNoMatch;
  return HasHighBit(id) ? ProbeNoMatch : ProbeMatch;
}

// Walks the chunk chain once, collecting channel layout, sample records, orders and the bodies;
// pattern and sample data are decoded only after the whole chain, since the pattern reader needs
// the CMOD layout and the sample modes.
bool CSoundFile::ImportOKT(zrk::IO::FileReader& file, LoadFlags loadFlags) {
  file.seek(0);
  if (!file.read_magic("OKTASONG"))
    return false;
  InitializeForLoad(ModTypeOkt);
  m_modFormat.typeLong = "Oktalyzer";
  m_modFormat.type = "okt";
  m_modFormat.charset = static_cast<std::uint32_t>(CharEncoding::Amiga_NoC1);

  std::vector<std::int8_t> pairs;
  std::vector<OktSampleInfo> sampleInfo;
  std::vector<zrk::IO::FileReader> patternBodies, sampleBodies;
  std::uint32_t songLength = 0;
  // Each chunk is four id bytes and a big-endian length followed by its data; fewer than eight
  // bytes left ends the chain.
  while (file.can_read(8)) {
    std::array<char, 4> id;
    file.read_struct(id);
    const std::uint32_t length = file.read_int_be<std::uint32_t>();
    zrk::IO::FileReader chunk = file.read_chunk(length);
    // An empty chunk, stored with length zero or cut off by the end of the file, ends the chain
    // and whatever follows is ignored.
    if (chunk.length() == 0)
      break;
    if (IsChunkId(id, "CMOD")) {
      // Only the first CMOD chunk with all four voice words is used.
      if (!pairs.empty() || chunk.length() < 8)
        continue;
      // Pan per Amiga voice: voices 0 and 3 at 64, voices 1 and 2 at 192; both channels of a split
      // voice share their voice's pan.
      constexpr std::array<std::uint16_t, 4> kVoicePans = {64, 192, 192, 64};
      for (std::uint16_t voice = 0; voice < 4; voice++) {
        // Any nonzero word splits the voice. Words 0, 1, 1, 0 give pairs 0, 1, -1, 1, -1, 0 and
        // six channels.
        const bool split = chunk.read_int_be<std::uint16_t>() != 0;
        const std::size_t first = pairs.size();
        if (split)
          pairs.insert(pairs.end(), {1, -1});
        else
          pairs.push_back(0);
        for (std::size_t chn = first; chn < pairs.size(); chn++) {
          m_ChannelSettings[chn] = ChannelSettings{};
          m_ChannelSettings[chn].m_pan = kVoicePans[voice];
        }
      }
      m_nChannels = static_cast<std::uint16_t>(pairs.size());
      // A header-only load needs only the channel count; without a usable CMOD it reaches the
      // check after the loop and fails.
      if (loadFlags == HeaderOnly)
        return true;
    } else if (IsChunkId(id, "SAMP")) {
      if (m_nSamples != 0)
        continue;
      // A 1152-byte chunk gives 36 samples; the count is capped at MaxSamples.
      m_nSamples = static_cast<std::uint16_t>(std::min<std::uint32_t>(chunk.length() / 32, MaxSamples));
      sampleInfo.resize(m_nSamples);
      for (std::uint16_t smp = 1; smp <= m_nSamples; smp++) {
        OktSampleHeader header;
        chunk.read_struct(header);
        SampleRecord& sample = m_Samples[smp];
        sample.ResetForType(ModTypeNone);
        CopyFixedNameField(m_szNames[smp].data(), m_szNames[smp].size(),
                           zrk::read_fixed_string(zrk::fixed_string_mode::null_padded, header.name));
        sample.m_c5Rate = 8287;
        const std::uint32_t volume = std::min<std::uint32_t>(OktSampleHeader::Word(header.volume), 64);
        // The 0..64 volume is scaled by 4, so 48 becomes 192.
        sample.m_volume = static_cast<std::uint16_t>(volume * 4);
        // Clears bit 0: a stored length of 1001 becomes 1000.
        sample.m_length = header.Length() & ~1u;
        sampleInfo[smp - 1] = {static_cast<std::uint16_t>(OktSampleHeader::Word(header.mode)),
                               static_cast<std::uint16_t>(volume)};
        const std::uint32_t loopLength = OktSampleHeader::Word(header.loopLength);
        // A loop length of 0 or 1 word means no loop.
        if (loopLength > 1) {
          // Word values become bytes: start 100 and length 50 give a loop from 200 to 300; a loop
          // ending past the sample is dropped, not shortened.
          const std::uint32_t start = OktSampleHeader::Word(header.loopStart) * 2;
          const std::uint32_t end = start + loopLength * 2;
          // Oktalyzer plays the loop only while the note is held.
          if (end <= sample.m_length) {
            sample.m_sustainStart = start;
            sample.m_sustainEnd = end;
            sample.m_flags |= SampleFlagSustainLoop;
          }
        }
      }
    } else if (IsChunkId(id, "SPEE")) {
      // Clamped to 1..255; a chunk shorter than two bytes keeps the default speed.
      if (chunk.length() >= 2)
        m_nDefaultSpeed = std::clamp<std::uint32_t>(chunk.read_int_be<std::uint16_t>(), 1, 255);
    } else if (IsChunkId(id, "PLEN")) {
      if (chunk.length() >= 2)
        songLength = chunk.read_int_be<std::uint16_t>();
    } else if (IsChunkId(id, "PATT")) {
      // Used only when the whole chunk is present, not cut short by the end of the file; each byte
      // is one order, 0xFF marking the end and 0xFE a skip.
      if (chunk.length() == length) {
        OrderSequence& orders = Order();
        orders.Resize(std::min<std::uint32_t>(length, 65535));
        for (std::size_t i = 0; i < orders.size(); i++) {
          const std::uint8_t entry = chunk.read_int_be<std::uint8_t>();
          orders[i] = entry == 0xFF ? kOrderEndOfSong : entry == 0xFE ? kOrderSkip : entry;
        }
      }
    } else if (IsChunkId(id, "PBOD")) {
      if (patternBodies.size() < kMaxPatternBodies)
        patternBodies.push_back(chunk);
    } else if (IsChunkId(id, "SBOD")) {
      if (sampleBodies.size() < kMaxSampleBodies)
        sampleBodies.push_back(chunk);
    } else if (HasHighBit(id)) {
      // An unknown chunk with a non-text id fails the load; unknown text ids are skipped.
      return false;
    }
  }
  // Without CMOD there is no channel count.
  if (pairs.empty())
    return false;

  m_nDefaultTempo = 1250000;
  m_nDefaultGlobalVolume = 256;
  m_nSynthVolume = 48;
  m_nSamplePreAmp = 48;
  m_nMinPeriod = 113 * 4;
  m_nMaxPeriod = 856 * 4;
  // The order list is cut or extended to the PLEN length; a file without PLEN gets an empty list,
  // whatever PATT held.
  Order().Resize(songLength);

  if (loadFlags & LoadPatterns) {
    m_Patterns.SetCount(static_cast<std::uint16_t>(patternBodies.size()));
    for (std::uint16_t pat = 0; pat < patternBodies.size(); pat++) {
      zrk::IO::FileReader body = patternBodies[pat];
      // A body shorter than two bytes still yields an empty 64-row pattern; a stored row count is
      // clamped to 1..MaxPatternRows, so 0 becomes 1.
      std::uint32_t rows = 64;
      if (body.length() >= 2)
        rows = std::clamp<std::uint32_t>(body.read_int_be<std::uint16_t>(), 1, MaxPatternRows);
      // Rewinds over the row count, which ReadOktPattern skips itself.
      body.seek(0);
      if (!m_Patterns.Insert(pat, rows))
        continue;
      if (body.length() >= 2)
        ReadOktPattern(body, m_Patterns[pat], pairs, sampleInfo);
    }
  }

  if (loadFlags & LoadSamples) {
    std::size_t nextBody = 0;
    std::uint16_t smp = 1;
    // Bodies go only to samples with a nonzero length: with sample 2 empty, sample 1 takes the
    // first body and sample 3 the second.
    for (; smp <= m_nSamples && nextBody < sampleBodies.size(); smp++) {
      SampleRecord& sample = m_Samples[smp];
      sample.SetCuePointsEvery2048();
      if (sample.m_length == 0)
        continue;
      zrk::IO::FileReader& body = sampleBodies[nextBody++];
      // A body shorter than the SAMP length shortens the sample, and the loop is clamped to the
      // new length.
      sample.m_length = std::min<std::uint32_t>(sample.m_length, body.length());
      sample.ClampLoopPoints();
      SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::SignedPcm)
          .DecodeInto(sample, body);
    }
    // Each sample that SAMP gives a length has its own body chunk: a file without it was cut.
    std::uint64_t absent = 0;
    // Samples left without a body each count as a missing 8-byte chunk header plus their length:
    // lengths 1000 and 500 add 1516 bytes.
    for (; smp <= m_nSamples; smp++) {
      if (m_Samples[smp].m_length != 0)
        absent += 8 + std::uint64_t{m_Samples[smp].m_length};
    }
    file.note_absent_bytes(absent);
  }
  return true;
}

}  // namespace Korvane
