// Conversion of the XM and XI header records to and from the module model's instruments and samples.
#include "soundlib/samples/XMTools.hpp"

#include <algorithm>
#include <cstring>

#include "soundlib/samples/ITTools.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/string/fixed_string.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

namespace {

using zrk::fixed_string_mode;

// The body maps the 96 notes from C-0 on; the model's keys start one octave lower.
constexpr int kFirstMappedKey = 12;
// With kFirstMappedKey, body map index i is model key 12 + i, so only keys 12 to 107 are read or
// written here; the model's other keys are left as they are.
constexpr int kMappedKeys = 96;

constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;

// Clamps to the largest 32-bit value instead of wrapping. For example, 0x100000010 becomes
// 0xFFFFFFFF; byte and frame counts shifted in 64 bits go through this.
std::uint32_t Saturate32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kSaturated32));
}

// Any kind other than Volume selects the pan nodes.
const XMInstrumentBody::EnvelopeNode* EnvelopeNodes(const XMInstrumentBody& body, XMEnvelopeKind which) {
  return which == XMEnvelopeKind::Volume ? body.volumeEnvelope : body.panEnvelope;
}

// Map entries that name a sample beyond what the file holds for the instrument play nothing.
void DropMissingSamples(InstrumentRecord& instrument, std::uint32_t numSamples) {
  // The body's map holds indices into the instrument's own samples, so an index equal to
  // numSamples is already out of range. With numSamples 3, an entry of 5 becomes 0; with
  // numSamples 0, every mapped key does.
  for (int key = kFirstMappedKey; key < kFirstMappedKey + kMappedKeys; ++key) {
    if (instrument.m_sampleMap[key] >= numSamples)
      instrument.m_sampleMap[key] = 0;
  }
}

// Sets or clears only `bit`, leaving the other flags untouched.
void SetFlag(std::uint8_t& flags, std::uint8_t bit, bool on) {
  flags = static_cast<std::uint8_t>(on ? (flags | bit) : (flags & ~bit));
}

}  // namespace

// The whole signature array must match, and a channel count of 0 or above 127 is rejected.
bool XMFileHeader::IsValid() const {
  return std::memcmp(signature, "Extended Module: ", sizeof(signature)) == 0 && channels >= 1 && channels <= 127;
}

// --- envelopes -------------------------------------------------------------------------------------

void ReadXMEnvelope(const XMInstrumentBody& body, Envelope& envelope, XMEnvelopeKind which, std::uint8_t pointCount,
                    std::uint8_t flags, std::uint8_t sustain, std::uint8_t loopStart, std::uint8_t loopEnd) {
  constexpr std::uint8_t kLastPoint = XMInstrumentBody::kMaxEnvelopePoints - 1;
  // A header claiming more points than the node array holds is cut to the array.
  const std::uint32_t count = std::min<std::uint32_t>(pointCount, XMInstrumentBody::kMaxEnvelopePoints);
  const XMInstrumentBody::EnvelopeNode* nodes = EnvelopeNodes(body, which);
  envelope.m_points.assign(count, EnvelopePoint{0, 0});
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t tick = nodes[i].tick;
    if (i > 0) {
      // Some writers kept only the low byte of each tick; rebuild the high byte from the point before.
      const std::uint32_t previous = envelope.m_points[i - 1].tick;
      // Example: previous 0x0130 and stored 0x20 give 0x0120, still below, so 0x0220. Stored 0x40
      // gives 0x0140 and is kept. Ticks above 0xFF or not below the previous one are never
      // changed.
      if (tick <= 0xFF && tick < previous) {
        tick |= previous & 0xFF00u;
        if (tick < previous)
          tick += 0x100;
      }
    }
    envelope.m_points[i].tick = static_cast<std::uint16_t>(std::min<std::uint32_t>(tick, 0xFFFF));
    envelope.m_points[i].value = static_cast<std::uint8_t>(nodes[i].value & 0xFF);
  }

  // Enabled needs at least one point as well as the file's flag.
  SetFlag(envelope.m_flags, EnvelopeEnabled, count > 0 && (flags & XMInstrumentBody::EnvelopeOn));
  // An out-of-range index leaves the envelope's earlier sustain points unchanged and clears the
  // flag.
  const bool sustainValid = sustain <= kLastPoint;
  if (sustainValid)
    envelope.m_sustainStart = envelope.m_sustainEnd = sustain;
  SetFlag(envelope.m_flags, EnvelopeSustain, sustainValid && (flags & XMInstrumentBody::EnvelopeSustain));
  // A loop needs its end inside the node array and not before its start. Otherwise the old loop
  // points stay and the flag is cleared.
  const bool loopValid = loopEnd <= kLastPoint && loopEnd >= loopStart;
  if (loopValid) {
    envelope.m_loopStart = loopStart;
    envelope.m_loopEnd = loopEnd;
  }
  SetFlag(envelope.m_flags, EnvelopeLoop, loopValid && (flags & XMInstrumentBody::EnvelopeLoop));
}

void WriteXMEnvelope(const Envelope& envelope, XMInstrumentBody& body, XMEnvelopeKind which, std::uint8_t& pointCount,
                     std::uint8_t& flags, std::uint8_t& sustain, std::uint8_t& loopStart, std::uint8_t& loopEnd) {
  constexpr std::uint8_t kMax = XMInstrumentBody::kMaxEnvelopePoints;
  XMInstrumentBody::EnvelopeNode* nodes = which == XMEnvelopeKind::Volume ? body.volumeEnvelope : body.panEnvelope;
  const std::uint8_t maxValue = which == XMEnvelopeKind::Volume ? 64 : 63;
  const std::size_t count = std::min<std::size_t>(envelope.m_points.size(), kMax);
  // Every slot of the array is written, so slots past the point count are zero rather than stale.
  for (std::size_t i = 0; i < kMax; ++i) {
    nodes[i].tick = i < count ? envelope.m_points[i].tick : 0;
    nodes[i].value = i < count ? std::min(envelope.m_points[i].value, maxValue) : 0;
  }
  pointCount = static_cast<std::uint8_t>(count);
  // Built from nothing: only the three envelope bits can be set.
  flags = 0;
  if (envelope.m_flags & EnvelopeEnabled)
    flags |= XMInstrumentBody::EnvelopeOn;
  if (envelope.m_flags & EnvelopeSustain)
    flags |= XMInstrumentBody::EnvelopeSustain;
  if (envelope.m_flags & EnvelopeLoop)
    flags |= XMInstrumentBody::EnvelopeLoop;
  // An index of kMax or more is written as kMax, which ReadXMEnvelope treats as out of range,
  // clearing that flag when the file is read back.
  sustain = std::min(envelope.m_sustainStart, kMax);
  loopStart = std::min(envelope.m_loopStart, kMax);
  loopEnd = std::min(envelope.m_loopEnd, kMax);
}

// --- instrument body -------------------------------------------------------------------------------

void XMInstrumentBody::ToInstrument(InstrumentRecord& instrument) const {
  instrument.m_fadeOut = fadeOut;
  ReadXMEnvelope(*this, instrument.m_volumeEnvelope, XMEnvelopeKind::Volume, volumePoints, volumeFlags, volumeSustain,
                 volumeLoopStart, volumeLoopEnd);
  ReadXMEnvelope(*this, instrument.m_panningEnvelope, XMEnvelopeKind::Pan, panPoints, panFlags, panSustain,
                 panLoopStart, panLoopEnd);
  // Body index 0 lands on model key 12; no other key is written.
  for (int i = 0; i < kMappedKeys; ++i)
    instrument.m_sampleMap[kFirstMappedKey + i] = sampleMap[i];

  if (midiEnabled) {
    // Stored 0xFF becomes channel 1, and others are stored plus one, capped at 16. For example, 0
    // gives 1 and 20 gives 16. Programs 0 to 127 become 1 to 128, and any higher value 128.
    instrument.m_midiChannel = midiChannel == 0xFF ? 1 : static_cast<std::uint8_t>(std::min(midiChannel + 1, 16));
    const std::uint16_t program = midiProgram;
    instrument.m_midiProgram = program < 128 ? static_cast<std::uint8_t>(program + 1) : 128;
  }
  // Only the low byte of the range is kept.
  instrument.m_midiPitchWheelDepth = static_cast<std::int8_t>(pitchWheelRange & 0xFF);
}

std::vector<std::uint16_t> XMInstrumentBody::CollectSamples(const InstrumentRecord& instrument,
                                                            bool compatibilityExport) const {
  const std::size_t maxSamples = compatibilityExport ? 16 : 32;
  std::vector<std::uint16_t> samples;
  // Distinct non-zero sample numbers in order of first use across the keys, up to 16 or 32. For
  // example, keys mapped to 3, 3, 1, 3 give {3, 1}.
  for (int key = kFirstMappedKey; key < kFirstMappedKey + kMappedKeys && samples.size() < maxSamples; ++key) {
    const std::uint16_t sample = instrument.m_sampleMap[key];
    if (sample != 0 && std::find(samples.begin(), samples.end(), sample) == samples.end())
      samples.push_back(sample);
  }
  // With nothing mapped, a compatible export of a MIDI instrument still gets one sample entry,
  // numbered 0.
  if (samples.empty() && compatibilityExport && midiEnabled)
    samples.push_back(0);
  return samples;
}

std::uint32_t XMInstrumentBody::FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport) {
  // The whole body starts at zero, so any field not set below is written as 0.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  fadeOut = static_cast<std::uint16_t>(std::min<std::uint32_t>(instrument.m_fadeOut, 0x7FFF));
  WriteXMEnvelope(instrument.m_volumeEnvelope, *this, XMEnvelopeKind::Volume, volumePoints, volumeFlags, volumeSustain,
                  volumeLoopStart, volumeLoopEnd);
  WriteXMEnvelope(instrument.m_panningEnvelope, *this, XMEnvelopeKind::Pan, panPoints, panFlags, panSustain,
                  panLoopStart, panLoopEnd);

  // MIDI is switched on only for a channel above 0. Follow-pattern is stored as 0, which reads
  // back as channel 1.
  if (instrument.m_midiChannel > 0) {
    midiEnabled = 1;
    midiChannel = instrument.m_midiChannel == kMidiChannelFollowPattern
                      ? 0
                      : static_cast<std::uint8_t>(instrument.m_midiChannel - 1);
  }
  // Written even without MIDI: program 0 stays 0, and the others are stored minus one.
  midiProgram = instrument.m_midiProgram > 0 ? static_cast<std::uint16_t>(instrument.m_midiProgram - 1) : 0;
  pitchWheelRange = static_cast<std::uint16_t>(std::min<int>(instrument.m_midiPitchWheelDepth, 36));

  const std::vector<std::uint16_t> samples = CollectSamples(instrument, compatibilityExport);
  // Each key's sample number becomes its position in `samples`. With {3, 1}, sample 1 maps to 1,
  // sample 3 to 0, and unmapped or uncollected samples to 0.
  for (int i = 0; i < kMappedKeys; ++i) {
    const auto found = std::find(samples.begin(), samples.end(), instrument.m_sampleMap[kFirstMappedKey + i]);
    sampleMap[i] = found == samples.end() ? 0 : static_cast<std::uint8_t>(found - samples.begin());
  }
  // This count becomes the header's sample count.
  return static_cast<std::uint32_t>(samples.size());
}

void XMInstrumentBody::ApplyAutoVibrato(SampleRecord& sample) const {
  // The body holds one vibrato setting; this copies it onto the given sample.
  sample.m_vibratoType = vibratoType;
  sample.m_vibratoSweep = vibratoSweep;
  sample.m_vibratoDepth = vibratoDepth;
  sample.m_vibratoRate = vibratoRate;
}

void XMInstrumentBody::TakeAutoVibrato(const SampleRecord& sample, ModuleType moduleType) {
  vibratoType = sample.m_vibratoType;
  vibratoSweep = sample.m_vibratoSweep;
  vibratoDepth = sample.m_vibratoDepth;
  vibratoRate = sample.m_vibratoRate;
  // XM modules, and vibrato with neither depth nor rate, keep the sweep as it is.
  if ((vibratoDepth != 0 || vibratoRate != 0) && moduleType != ModTypeXm) {
    // Other formats count the sweep as the depth gained per tick; FastTracker 2 as the ticks to full depth.
    if (vibratoSweep == 0) {
      vibratoSweep = 255;
    } else {
      // Rounded division. Depth 2 and sweep 16 give (512 + 8) / 16 = 32 ticks. Depth 8 and sweep 4
      // give 512, capped at 255.
      const std::uint32_t ticks = (std::uint32_t{vibratoDepth} * 256 + vibratoSweep / 2u) / vibratoSweep;
      vibratoSweep = static_cast<std::uint8_t>(std::min<std::uint32_t>(ticks, 255));
    }
  }
}

// --- instrument headers ----------------------------------------------------------------------------

void XMInstrumentDiskHeader::ToInstrument(InstrumentRecord& instrument) const {
  body.ToInstrument(instrument);
  // Must follow body.ToInstrument, which writes the map this trims.
  DropMissingSamples(instrument, numSamples);
  CopyFixedNameField(instrument.m_name, zrk::read_fixed_string(fixed_string_mode::space_padded, name));
  // Without MIDI, some writers keep the program in the otherwise unused type byte.
  if (!body.midiEnabled)
    instrument.m_midiProgram = type;
}

void XMInstrumentDiskHeader::FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // The header's memset also zeroes the size fields; Finalize sets them afterwards.
  numSamples = static_cast<std::uint16_t>(body.FromInstrument(instrument, compatibilityExport));
  zrk::write_fixed_string(fixed_string_mode::space_padded, name, zrk::read_fixed_string_32(instrument.m_name));
  // Always written, mirroring the read side, which takes it back only when MIDI is off.
  type = instrument.m_midiProgram;
}

void XMInstrumentDiskHeader::Finalize() {
  // Without samples, no sample header size is given. The body is kept only when MIDI needs it,
  // otherwise the shorter size is used.
  if (numSamples != 0) {
    size = kSize;
    sampleHeaderSize = sizeof(XMSampleDiskHeader);
  } else {
    sampleHeaderSize = 0;
    size = body.midiEnabled ? kSize : kSizeWithoutBody;
  }
}

bool XIInstrumentDiskHeader::IsValid() const {
  // Signature, version and the 0x1A marker must all match.
  return std::memcmp(signature, kMagic, sizeof(signature)) == 0 && version == kVersion && eofMarker == 0x1A;
}

void XIInstrumentDiskHeader::ToInstrument(InstrumentRecord& instrument) const {
  body.ToInstrument(instrument);
  DropMissingSamples(instrument, numSamples);
  CopyFixedNameField(instrument.m_name, zrk::read_fixed_string(fixed_string_mode::space_padded, name));
}

void XIInstrumentDiskHeader::FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  std::memcpy(signature, kMagic, sizeof(signature));
  zrk::write_fixed_string(fixed_string_mode::space_padded, name, zrk::read_fixed_string_32(instrument.m_name));
  eofMarker = 0x1A;
  // The tracker name is the current version's product string, converted to code page 437.
  const std::string tracker = from_ustring(CharEncoding::CP437, VersionWord::ToProductString(VersionWord::Current()));
  zrk::write_fixed_string(fixed_string_mode::space_padded, trackerName, tracker);
  version = kVersion;
  // Set last: body.FromInstrument zeroes only the body, so the fields written above survive.
  numSamples = static_cast<std::uint16_t>(body.FromInstrument(instrument, compatibilityExport));
}

// --- samples ---------------------------------------------------------------------------------------

SampleDataFormat XMSampleDiskHeader::GetDataFormat() const {
  // The ADPCM marker counts only for 8-bit mono data. A 16-bit or stereo sample carrying it is
  // read as delta PCM.
  if (reserved == kAdpcmMarker && !(flags & (Sample16Bit | SampleStereo)))
    return SampleDataFormat(8, SampleChannelLayout::Mono, SampleByteOrder::LittleEndian, SampleEncoding::Adpcm4Bit);
  return SampleDataFormat((flags & Sample16Bit) ? 16 : 8,
                          (flags & SampleStereo) ? SampleChannelLayout::StereoSplit : SampleChannelLayout::Mono,
                          SampleByteOrder::LittleEndian, SampleEncoding::DeltaPcm);
}

void XMSampleDiskHeader::ToSample(SampleRecord& sample) const {
  sample.ResetForType(ModTypeXm);
  // 0 to 64 is scaled by 4, and anything larger becomes 256. Assigning flags drops any set before.
  sample.m_volume = static_cast<std::uint16_t>(volume > 64 ? 256 : volume * 4);
  sample.m_pan = pan;
  sample.m_flags = SampleFlagPanning;
  sample.m_transpose = relativeNote;
  sample.m_finetune = finetune;

  // Sizes are stored in bytes; the loop end is summed in 64 bits so that a hostile loop cannot wrap.
  std::uint64_t frames = length;
  std::uint64_t start = loopStart;
  std::uint64_t end = start + loopLength;
  // Each of 16-bit and stereo halves the count. For a 16-bit stereo sample, length 1000 is 250
  // frames, and a loop at byte 100 of 200 bytes becomes frames 25 to 75.
  const int shift = ((flags & Sample16Bit) ? 1 : 0) + ((flags & SampleStereo) ? 1 : 0);
  frames >>= shift;
  start >>= shift;
  end >>= shift;
  sample.m_length = Saturate32(frames);
  sample.m_loopStart = Saturate32(start);
  sample.m_loopEnd = Saturate32(end);
  // A loop that shrinks to nothing after the shift, such as 1 byte of 16-bit data, is not flagged.
  if (LoopType() != 0 && sample.m_loopStart < sample.m_loopEnd) {
    sample.m_flags |= SampleFlagLoop;
    if (LoopType() & LoopPingPongBit)
      sample.m_flags |= SampleFlagPingPongLoop;
  }
  std::memset(sample.m_fileName, 0, sizeof(sample.m_fileName));
}

void XMSampleDiskHeader::FromSample(const SampleRecord& sample, ModuleType moduleType, bool compatibilityExport) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // 260 or more gives 64, otherwise it is divided by 4. For example, 256 and 259 give 64, and 255
  // gives 63.
  volume = static_cast<std::uint8_t>(sample.m_volume >= 260 ? 64 : sample.m_volume / 4);
  pan = static_cast<std::uint8_t>(std::min<std::uint16_t>(sample.m_pan, 255));
  if (IsModuleTypeIn(moduleType, ModTypeMod | ModTypeXm)) {
    finetune = sample.m_finetune;
    relativeNote = sample.m_transpose;
  } else {
    // Other formats keep a C-5 rate, converted here to a note and finetune.
    const auto [transpose, fine] = RateToTranspose(sample.m_c5Rate);
    relativeNote = transpose;
    finetune = fine;
  }
  if (sample.m_flags & SampleFlagLoop)
    flags = (sample.m_flags & SampleFlagPingPongLoop) ? 2 : 1;

  std::uint64_t frames = sample.m_length;
  std::uint64_t start = sample.m_loopStart;
  // An end at or before the start gives no loop length.
  std::uint64_t loopFrames = sample.m_loopEnd > sample.m_loopStart ? sample.m_loopEnd - sample.m_loopStart : 0;
  int shift = 0;
  if (sample.m_flags & SampleFlag16Bit) {
    flags |= Sample16Bit;
    ++shift;
  }
  // A compatible export drops the stereo bit, so sizes count one channel's bytes.
  if ((sample.m_flags & SampleFlagStereo) && !compatibilityExport) {
    flags |= SampleStereo;
    ++shift;
  }
  // Frames become bytes again. For example, 1000 frames of 16-bit stereo give 4000; results beyond
  // 32 bits saturate.
  length = Saturate32(frames << shift);
  loopStart = Saturate32(start << shift);
  loopLength = Saturate32(loopFrames << shift);
}

}  // namespace Korvane
