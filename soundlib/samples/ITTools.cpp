// Conversion of the IT sample, instrument and envelope records to and from the module model.
#include "soundlib/samples/ITTools.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "soundlib/Sndfile.hpp"
#include "zrk/version/version_word.hpp"

namespace Korvane {

namespace {

using zrk::fixed_string_mode;

// IT's vibrato waveforms in file order versus the model's (sine, square, ramp up, ramp down, random).
constexpr std::uint8_t kVibratoTypeFromIT[8] = {0, 3, 1, 4, 2, 0, 0, 0};
// This inverts kVibratoTypeFromIT on the first five entries, for example model 1 to IT 2 and back
// to 1.
constexpr std::uint8_t kVibratoTypeToIT[8] = {0, 2, 4, 1, 3, 0, 0, 0};

template <std::size_t N>
std::string ReadField(fixed_string_mode mode, const char (&field)[N]) {
  return zrk::read_fixed_string(mode, field);
}

// There are 120 keys, each stored as a note byte then a sample byte. Notes are 0-based in the file
// and 1-based in the model, and a note above 119 maps the key to itself: key 60 with note 200
// gives 61.
void ReadKeyboard(const std::uint8_t (&keyboard)[240], InstrumentRecord& instrument) {
  for (int key = 0; key < 120; ++key) {
    const std::uint8_t note = keyboard[key * 2];
    instrument.m_noteMap[key] = static_cast<std::uint8_t>(note <= 119 ? note + 1 : key + 1);
    instrument.m_sampleMap[key] = keyboard[key * 2 + 1];
  }
}

// Distinct sample numbers of the keyboard that name an existing sample, optionally only those
// that fit into the keyboard's byte.
std::uint8_t CountUsedSamples(const InstrumentRecord& instrument, const CSoundFile& sndFile, bool belowByteOnly) {
  std::set<std::uint16_t> used;
  for (int key = 0; key < 120; ++key) {
    const std::uint16_t sample = instrument.m_sampleMap[key];
    if (sample == 0 || sample > sndFile.GetNumSamples() || (belowByteOnly && sample > 255))
      continue;
    used.insert(sample);
  }
  // The count is capped at 255 so that it fits the header byte.
  return static_cast<std::uint8_t>(std::min<std::size_t>(used.size(), 255));
}

}  // namespace

// Masking to three bits keeps any byte inside the table.
std::uint8_t VibratoTypeFromIT(std::uint8_t type) { return kVibratoTypeFromIT[type & 7]; }

void CopyFixedNameField(char* field, std::size_t size, std::string_view source) {
  if (size == 0)
    return;
  // At most size - 1 bytes are copied, and the rest is zero-filled, so the field always ends in a
  // zero.
  const std::size_t count = std::min(source.size(), size - 1);
  if (count != 0)  // an empty view may hold no pointer at all
    std::memcpy(field, source.data(), count);
  std::memset(field + count, 0, size - count);
}

std::uint32_t ITFileHeader::ReservedValue() const {
  // Read as little-endian whatever the host byte order.
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(reserved[0])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(reserved[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(reserved[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(reserved[3])) << 24);
}

// --- envelopes -------------------------------------------------------------------------------------

std::uint32_t ReadITEnvelope(const ITEnvelopeBlock& block, Envelope& envelope, int valueOffset,
                             std::uint32_t maxPoints) {
  constexpr std::uint8_t kCopiedFlags = EnvelopeEnabled | EnvelopeLoop | EnvelopeSustain | EnvelopeCarry;
  // Only these four flags come from the block. The envelope's other flags are kept.
  envelope.m_flags = static_cast<std::uint8_t>((envelope.m_flags & ~kCopiedFlags) | (block.flags & kCopiedFlags));

  const auto limit = [maxPoints](std::uint8_t index) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(index, maxPoints));
  };
  envelope.m_points.assign(std::min<std::uint32_t>(block.num, maxPoints), EnvelopePoint{0, 0});
  envelope.m_loopStart = limit(block.loopStart);
  // Indices are clamped to maxPoints, and an end never lies below its start. Example: with 25
  // points, loopStart 30 and loopEnd 10 both become 25.
  envelope.m_loopEnd = std::max(limit(block.loopEnd), envelope.m_loopStart);
  envelope.m_sustainStart = limit(block.sustainStart);
  envelope.m_sustainEnd = std::max(limit(block.sustainEnd), envelope.m_sustainStart);

  const std::uint32_t filled =
      std::min<std::uint32_t>({block.num, 25u, static_cast<std::uint32_t>(envelope.m_points.size())});
  for (std::uint32_t i = 0; i < filled; ++i) {
    EnvelopePoint& point = envelope.m_points[i];
    // Pan and pitch values are stored around zero, and the offset of 32 brings them into 0 to 64.
    point.value = static_cast<std::uint8_t>(std::clamp(block.data[i].value + valueOffset, 0, 64));
    std::uint16_t tick = block.data[i].tick;
    if (i > 0) {
      // Some writers stored only the low byte of the tick; rebuild the wrapped high byte.
      const std::uint16_t previous = envelope.m_points[i - 1].tick;
      if (tick < previous && tick <= 0xFF) {
        tick = static_cast<std::uint16_t>((previous & 0xFF00) | tick);
        // Example: with a previous tick of 0x01F0 and a stored tick of 0x10, this gives 0x0110,
        // which is below the previous one, so it becomes 0x0210.
        if (tick < previous)
          tick = static_cast<std::uint16_t>(tick + 0x100);
      }
    }
    point.tick = tick;
  }
  return filled;
}

std::uint32_t WriteITEnvelope(ITEnvelopeBlock& block, const Envelope& envelope, int valueOffset, int defaultValue) {
  block.flags = envelope.m_flags & (EnvelopeEnabled | EnvelopeLoop | EnvelopeSustain | EnvelopeCarry);
  block.loopStart = envelope.m_loopStart;
  block.loopEnd = envelope.m_loopEnd;
  block.sustainStart = envelope.m_sustainStart;
  block.sustainEnd = envelope.m_sustainEnd;
  if (envelope.m_points.empty()) {
    // An empty envelope is written as a flat two-point line at ticks 0 and 10.
    block.num = 2;
    block.data[0].value = block.data[1].value = static_cast<std::int8_t>(defaultValue - valueOffset);
    block.data[0].tick = 0;
    block.data[1].tick = 10;
    return 2;
  }
  const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(envelope.m_points.size()), 25);
  block.num = static_cast<std::uint8_t>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    block.data[i].value = static_cast<std::int8_t>(envelope.m_points[i].value - valueOffset);
    block.data[i].tick = envelope.m_points[i].tick;
  }
  return count;
}

// --- instruments -----------------------------------------------------------------------------------

std::uint32_t ITInstrumentDiskHeader::ToInstrument(InstrumentRecord& instrument, ModuleType moduleType) const {
  // Without the magic, the instrument is left unchanged and 0 is returned.
  if (!MagicEquals(id, "IMPI"))
    return 0;
  CopyFixedNameField(instrument.m_name, ReadField(fixed_string_mode::space_padded, name));
  CopyFixedNameField(instrument.m_fileName, ReadField(fixed_string_mode::null_terminated, fileName));

  instrument.m_fadeOut = std::uint32_t{fadeOut} * 32;
  // The file range 0 to 128 is halved to 0 to 64. Values above 129 become 64.
  instrument.m_globalVolume = globalVolume > 129 ? 64 : globalVolume / 2u;
  const std::uint32_t pan = (defaultPan & 0x7Fu) * 4;
  // Bit 7 set means panning is off for an instrument, which is the opposite of the sample header.
  instrument.m_pan = pan > 256 ? 128 : pan;
  if (defaultPan & 0x80)
    instrument.m_flags &= ~InstrumentSetPanning;
  else
    instrument.m_flags |= InstrumentSetPanning;
  instrument.m_volumeSwing = std::min<std::uint8_t>(volumeSwing, 100);
  instrument.m_panSwing = std::min<std::uint8_t>(panSwing, 64);
  instrument.m_newNoteAction = nna;
  instrument.m_duplicateCheckType = dct;
  instrument.m_duplicateCheckAction = dca;
  instrument.m_pitchPanSeparation = pps;
  instrument.m_pitchPanCentre = ppc;
  instrument.m_filterCutoff = filterCutoff;
  instrument.m_filterResonance = filterResonance;

  // Impulse Tracker itself stores program and bank 0-based with 0x80 (or 0xFF) as "none"; a few old
  // versions were written by editors that stored the plain numbers instead.
  const std::uint16_t version = trackerVersion;
  const bool plainNumbers = version == 0x202 || version == 0x211 || version == 0x214 || version == 0x220;
  // A byte with bit 7 set counts as none. Example: bytes 5 and 2 give 6 + 256 = 262, the inverse
  // of FromInstrument.
  const auto bankFromBytes = [this] {
    const std::uint16_t low = (midiBank[0] & 0x80) ? 0 : midiBank[0] + 1;
    const std::uint16_t high = (midiBank[1] & 0x80) ? 0 : midiBank[1] * 128;
    return static_cast<std::uint16_t>(low + high);
  };
  // A program of 255 leaves the program untouched, and the bank is taken from the bytes as usual.
  if (plainNumbers && midiProgram == 255) {
    instrument.m_midiBank = bankFromBytes();
  } else if (plainNumbers) {
    if (midiProgram <= 128)
      instrument.m_midiProgram = midiProgram;
    const std::uint16_t bank = static_cast<std::uint16_t>(midiBank[0] | (midiBank[1] << 8));
    if (bank <= 128)
      instrument.m_midiBank = bank;
  } else {
    // Programs of 128 and above are treated as none and leave the field as it was.
    if (midiProgram < 128)
      instrument.m_midiProgram = static_cast<std::uint8_t>(midiProgram + 1);
    instrument.m_midiBank = bankFromBytes();
  }

  // A channel byte of 128 or more carries a mix plug-in number instead of a MIDI channel.
  if (midiChannel >= 128) {
    instrument.m_midiChannel = 0;
    instrument.m_mixPlugin = static_cast<std::uint8_t>(midiChannel - 128);
  } else {
    instrument.m_midiChannel = midiChannel;
  }

  // The own format may keep loop and sustain indices up to 240, although the block holds only 25
  // points.
  const std::uint32_t maxPoints = moduleType == ModTypeZrkm ? 240 : 25;
  ReadITEnvelope(volumeEnvelope, instrument.m_volumeEnvelope, 0, maxPoints);
  ReadITEnvelope(panEnvelope, instrument.m_panningEnvelope, 32, maxPoints);
  ReadITEnvelope(pitchEnvelope, instrument.m_pitchEnvelope, 32, maxPoints);
  if (pitchEnvelope.flags & ITEnvelopeBlock::Filter)
    instrument.m_pitchEnvelope.m_flags |= EnvelopeFilter;
  else
    instrument.m_pitchEnvelope.m_flags &= ~EnvelopeFilter;

  ReadKeyboard(keyboard, instrument);
  // This is the base layout size. The extended reader adds its own part.
  return kSize;
}

std::uint32_t ITInstrumentDiskHeader::FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport,
                                                     const CSoundFile& sndFile) {
  // Zeroing first leaves every field that is not set, including padding, at 0.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  SetMagic(id, "IMPI");
  trackerVersion = static_cast<std::uint16_t>(0x5000 | (VersionWord::Current().GetRaw() >> 16));
  WriteFixedNameField(zrk::read_fixed_string_32(instrument.m_fileName), fileName, sizeof(fileName),
                      fixed_string_mode::null_terminated);
  WriteFixedNameField(zrk::read_fixed_string_32(instrument.m_name), name, sizeof(name),
                      fixed_string_mode::null_terminated);

  // Fade-outs above 0x201F become 256, which is what dividing 0x201F by 32 gives, so the cap is
  // continuous.
  fadeOut = static_cast<std::uint16_t>(instrument.m_fadeOut > 0x201F ? 256 : instrument.m_fadeOut / 32);
  globalVolume = static_cast<std::uint8_t>(std::min<std::uint32_t>(instrument.m_globalVolume * 2, 128));
  // Pans of 260 and above become 64, which matches 259 / 4, so the cap is continuous.
  defaultPan = static_cast<std::uint8_t>(instrument.m_pan >= 260 ? 64 : instrument.m_pan / 4);
  if (!(instrument.m_flags & InstrumentSetPanning))
    defaultPan |= 0x80;
  volumeSwing = std::min<std::uint8_t>(instrument.m_volumeSwing, 100);
  panSwing = std::min<std::uint8_t>(instrument.m_panSwing, 64);
  nna = instrument.m_newNoteAction;
  dct = instrument.m_duplicateCheckType;
  if (compatibilityExport && dct > DuplicateCheckInstrument)
    dct = DuplicateCheckOff;  // Impulse Tracker knows no plug-in check
  dca = instrument.m_duplicateCheckAction;
  pps = instrument.m_pitchPanSeparation;
  ppc = instrument.m_pitchPanCentre;
  filterCutoff = instrument.m_filterCutoff;
  filterResonance = instrument.m_filterResonance;

  // A program of 0 wraps to 255. The reader treats that as none, because it is not below 128.
  midiProgram = static_cast<std::uint8_t>(instrument.m_midiProgram - 1);
  if (instrument.m_midiBank == 0) {
    // Both bytes set to 0xFF have bit 7 set, which the reader turns into bank 0.
    midiBank[0] = midiBank[1] = 0xFF;
  } else {
    const std::uint16_t bank = static_cast<std::uint16_t>(instrument.m_midiBank - 1);
    midiBank[0] = static_cast<std::uint8_t>(bank & 0x7F);
    midiBank[1] = static_cast<std::uint8_t>(bank >> 7);
  }
  midiChannel = instrument.m_midiChannel;
  // The plug-in travels in the channel byte only when no MIDI channel is set and only outside
  // compatibility export.
  if (instrument.m_midiChannel == 0 && instrument.m_mixPlugin != 0 && !compatibilityExport)
    midiChannel = static_cast<std::uint8_t>(128 + instrument.m_mixPlugin);

  for (int key = 0; key < 120; ++key) {
    const std::uint8_t note = instrument.m_noteMap[key];
    // A key whose note is not regular is written as mapping to itself, which the reader turns back
    // into key + 1.
    keyboard[key * 2] = static_cast<std::uint8_t>(IsRegularNote(note) ? note - 1 : key);
    const std::uint16_t sample = instrument.m_sampleMap[key];
    // Samples of 256 and above are written as 0 here. The extended header fills in their low and
    // high bytes.
    keyboard[key * 2 + 1] = static_cast<std::uint8_t>(sample < 256 ? sample : 0);
  }
  numSamples = CountUsedSamples(instrument, sndFile, true);

  // The defaults store a full volume and a centred pan and pitch: 64 - 0 and 32 - 32.
  WriteITEnvelope(volumeEnvelope, instrument.m_volumeEnvelope, 0, 64);
  WriteITEnvelope(panEnvelope, instrument.m_panningEnvelope, 32, 32);
  WriteITEnvelope(pitchEnvelope, instrument.m_pitchEnvelope, 32, 32);
  if (instrument.m_pitchEnvelope.m_flags & EnvelopeFilter)
    pitchEnvelope.flags |= ITEnvelopeBlock::Filter;
  return kSize;
}

bool ITInstrumentDiskHeaderEx::HasExtension() const {
  // Both byte orders of the marker were written by different versions.
  return MagicEquals(base.extensionMarker, "XKRZ") || MagicEquals(base.extensionMarker, "ZRKX");
}

std::uint32_t ITInstrumentDiskHeaderEx::ToInstrument(InstrumentRecord& instrument, ModuleType moduleType) const {
  const std::uint32_t size = base.ToInstrument(instrument, moduleType);
  // The high bytes are applied only when the base header was valid and the marker is present.
  if (size == 0 || !HasExtension())
    return size;
  for (int key = 0; key < 120; ++key)
    instrument.m_sampleMap[key] = static_cast<std::uint16_t>(instrument.m_sampleMap[key] | (keyboardHigh[key] << 8));
  return kSize;
}

std::uint32_t ITInstrumentDiskHeaderEx::FromInstrument(const InstrumentRecord& instrument, bool compatibilityExport,
                                                       const CSoundFile& sndFile) {
  // The base's FromInstrument zeroes only the base part, so the high bytes must be cleared here.
  std::memset(keyboardHigh, 0, sizeof(keyboardHigh));
  const std::uint32_t size = base.FromInstrument(instrument, compatibilityExport, sndFile);
  if (compatibilityExport)
    return size;
  // The recount includes samples above 255, which the base count skips.
  base.numSamples = CountUsedSamples(instrument, sndFile, false);
  bool needed = false;
  for (int key = 0; key < 120; ++key) {
    const std::uint16_t sample = instrument.m_sampleMap[key];
    if (sample >= 256 && sample < MaxSampleSlots) {
      base.keyboard[key * 2 + 1] = static_cast<std::uint8_t>(sample & 0xFF);
      keyboardHigh[key] = static_cast<std::uint8_t>(sample >> 8);
      needed = true;
    }
  }
  // Without any high sample number the marker stays unset, and only the base size is reported.
  if (!needed)
    return size;
  SetMagic(base.extensionMarker, "XKRZ");
  return kSize;
}

void ITOldInstrumentDiskHeader::ToInstrument(InstrumentRecord& instrument) const {
  if (!MagicEquals(id, "IMPI"))
    return;
  CopyFixedNameField(instrument.m_name, ReadField(fixed_string_mode::space_padded, name));
  CopyFixedNameField(instrument.m_fileName, ReadField(fixed_string_mode::null_terminated, fileName));
  // Old-layout fade-outs count double compared with the current layout's factor of 32.
  instrument.m_fadeOut = std::uint32_t{fadeOut} * 64;
  instrument.m_globalVolume = 64;
  instrument.m_pan = 128;
  instrument.m_newNoteAction = nna;
  instrument.m_duplicateCheckType = dnc;
  ReadKeyboard(keyboard, instrument);

  Envelope& envelope = instrument.m_volumeEnvelope;
  envelope.m_flags = 0;
  if (flags & 0x01)
    envelope.m_flags |= EnvelopeEnabled;
  if (flags & 0x02)
    envelope.m_flags |= EnvelopeLoop;
  if (flags & 0x04)
    envelope.m_flags |= EnvelopeSustain;
  envelope.m_loopStart = loopStart;
  envelope.m_loopEnd = loopEnd;
  envelope.m_sustainStart = sustainStart;
  envelope.m_sustainEnd = sustainEnd;
  envelope.m_points.clear();
  // A first byte of 0xFF ends the node list, and there are at most 25 nodes.
  for (int node = 0; node < 25 && nodes[node * 2] != 0xFF; ++node)
    envelope.m_points.push_back(EnvelopePoint{nodes[node * 2], nodes[node * 2 + 1]});
  const std::size_t count = envelope.m_points.size();
  // A loop or sustain index beyond the points read switches that loop off.
  if (std::max(envelope.m_loopStart, envelope.m_loopEnd) >= count)
    envelope.m_flags &= ~EnvelopeLoop;
  if (std::max(envelope.m_sustainStart, envelope.m_sustainEnd) >= count)
    envelope.m_flags &= ~EnvelopeSustain;
}

// --- samples ---------------------------------------------------------------------------------------

SampleDataFormat ITSampleDiskHeader::GetDataFormat(std::uint16_t compatibleVersion) const {
  SampleDataFormat format;
  format.bitDepth = (flags & Sample16Bit) ? 16 : 8;
  // Stereo is honoured only for compatible versions above 0x213. Older files are read as mono.
  format.layout = ((flags & SampleStereo) && compatibleVersion > 0x213) ? SampleChannelLayout::StereoSplit
                                                                        : SampleChannelLayout::Mono;
  format.byteOrder = SampleByteOrder::LittleEndian;
  if (flags & SampleCompressed) {
    // The delta flag selects the double-integration encoding, which matches FromSample writing
    // CvtDelta for it.
    format.encoding = (cvt & CvtDelta) ? SampleEncoding::ItCompressed215 : SampleEncoding::ItCompressed214;
  } else if (cvt == CvtAdpcm && !(flags & Sample16Bit)) {
    format.encoding = SampleEncoding::Adpcm4Bit;
  } else {
    if (cvt & CvtBigEndian)
      format.byteOrder = SampleByteOrder::BigEndian;
    if (cvt & CvtDelta)
      format.encoding = SampleEncoding::DeltaPcm;
    else if (cvt & CvtSigned)
      format.encoding = SampleEncoding::SignedPcm;
    else
      format.encoding = SampleEncoding::UnsignedPcm;
    // For 16-bit samples this overrides the encoding chosen just above.
    if ((flags & Sample16Bit) && (cvt & CvtPtmDelta))
      format.encoding = SampleEncoding::PtmDelta16;
  }
  return format;
}

std::uint32_t ITSampleDiskHeader::ToSample(SampleRecord& sample) const {
  if (!MagicEquals(id, "IMPS"))
    return 0;
  // Resetting first gives every field not stored in the header its IT default.
  sample.ResetForType(ModTypeIt);
  sample.SetCuePointsEvery2048();
  CopyFixedNameField(sample.m_fileName, ReadField(fixed_string_mode::null_terminated, fileName));

  // Volumes above 64 become 256, the model's full volume.
  sample.m_volume = static_cast<std::uint16_t>(volume > 64 ? 256 : volume * 4);
  sample.m_globalVolume = std::min<std::uint8_t>(globalVolume, 64);
  const std::uint32_t pan = (defaultPan & 0x7Fu) * 4;
  // Unlike instruments, pans above 256 are capped at 256, and bit 7 set means panning is on.
  sample.m_pan = static_cast<std::uint16_t>(pan > 256 ? 256 : pan);
  if (defaultPan & 0x80)
    sample.m_flags |= SampleFlagPanning;

  if (flags & SampleLoop)
    sample.m_flags |= SampleFlagLoop;
  if (flags & SampleSustainLoop)
    sample.m_flags |= SampleFlagSustainLoop;
  if (flags & SamplePingPong)
    sample.m_flags |= SampleFlagPingPongLoop;
  if (flags & SamplePingPongSustain)
    sample.m_flags |= SampleFlagPingPongSustain;

  const std::uint32_t rate = c5Speed;
  // A rate of 0 means 8363. Rates from 1 to 255 are raised to 256.
  sample.m_c5Rate = rate == 0 ? 8363 : std::max<std::uint32_t>(rate, 256);
  sample.m_length = length;
  sample.m_loopStart = loopStart;
  sample.m_loopEnd = loopEnd;
  sample.m_sustainStart = sustainStart;
  sample.m_sustainEnd = sustainEnd;
  sample.ClampLoopPoints();

  sample.m_vibratoType = VibratoTypeFromIT(vibratoType);
  // The header fields map across: vibratoRate holds the sweep and vibratoSpeed holds the rate.
  sample.m_vibratoSweep = vibratoRate;
  sample.m_vibratoDepth = vibratoDepth & 0x7F;
  sample.m_vibratoRate = vibratoSpeed;

  if (cvt == CvtOplInstrument)
    sample.m_flags |= SampleFlagOpl;
  else if (cvt == CvtOwnFormatOnly)
    sample.m_flags |= SampleFlagOwnFormatOnly;
  // The header's data offset is returned, while a bad magic returns 0.
  return samplePointer;
}

void ITSampleDiskHeader::FromSample(const SampleRecord& sample, ModuleType moduleType, bool compress,
                                    bool doubleIntegration) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  SetMagic(id, "IMPS");
  WriteFixedNameField(zrk::string_from_fixed22(sample.m_fileName), fileName, sizeof(fileName),
                      fixed_string_mode::null_terminated);
  globalVolume = static_cast<std::uint8_t>(sample.m_globalVolume);
  volume = static_cast<std::uint8_t>(sample.m_volume / 4);
  defaultPan = static_cast<std::uint8_t>(sample.m_pan / 4);
  if (sample.m_flags & SampleFlagPanning)
    defaultPan |= 0x80;

  // Flags and conversion are written only for samples with data that are not OPL instruments.
  if (sample.HasSampleData() && !sample.IsOpl()) {
    flags = SamplePresent;
    if (sample.m_flags & SampleFlagLoop)
      flags |= SampleLoop;
    if (sample.m_flags & SampleFlagSustainLoop)
      flags |= SampleSustainLoop;
    if (sample.m_flags & SampleFlagPingPongLoop)
      flags |= SamplePingPong;
    if (sample.m_flags & SampleFlagPingPongSustain)
      flags |= SamplePingPongSustain;
    if (sample.m_flags & SampleFlagStereo)
      flags |= SampleStereo;
    if (sample.m_flags & SampleFlag16Bit)
      flags |= Sample16Bit;
    cvt = CvtSigned;
    // The delta bit marks double integration, which GetDataFormat reads back as the 2.15 encoding.
    if (compress) {
      flags |= SampleCompressed;
      if (doubleIntegration)
        cvt = CvtSigned | CvtDelta;
    }
  }

  c5Speed = sample.m_c5Rate ? sample.m_c5Rate : 8363;
  length = sample.m_length;
  loopStart = sample.m_loopStart;
  loopEnd = sample.m_loopEnd;
  sustainStart = sample.m_sustainStart;
  sustainEnd = sample.m_sustainEnd;

  vibratoType = kVibratoTypeToIT[sample.m_vibratoType & 7];
  vibratoSpeed = std::min<std::uint8_t>(sample.m_vibratoRate, 64);
  vibratoDepth = std::min<std::uint8_t>(sample.m_vibratoDepth, 32);
  vibratoRate = sample.m_vibratoSweep;
  if (moduleType == ModTypeXm && (sample.m_vibratoDepth | sample.m_vibratoRate) != 0) {
    // XM counts the sweep in ticks until full depth, IT as a depth step per tick.
    if (sample.m_vibratoSweep == 0)
      vibratoRate = 255;
    else
      vibratoRate = static_cast<std::uint8_t>(std::min<std::uint32_t>(
          255, (sample.m_vibratoDepth * 256u + sample.m_vibratoSweep / 2u) / sample.m_vibratoSweep));
  }

  // OPL samples always get a 12-byte length and the OPL conversion value, whatever was set above.
  if (sample.IsOpl()) {
    length = 12;
    flags = SamplePresent;
    cvt = CvtOplInstrument;
  } else if ((sample.m_flags & SampleFlagOwnFormatOnly) && !sample.HasSampleData()) {
    length = loopStart = loopEnd = sustainStart = sustainEnd = 0;
  }
}

// --- edit history ----------------------------------------------------------------------------------

zrk::date_time ITEditHistoryEntry::ToDateTime() const {
  const std::uint16_t date = fatDate;
  const std::uint16_t time = fatTime;
  zrk::date_time result;
  if (date == 0 && time == 0)
    return result;
  // The fields use the FAT packing: the date holds the day in bits 0-4, the month in bits 5-8 and
  // the years since 1980 from bit 9. The time holds two-second units, minutes and hours in the
  // same way.
  result.year = date / 512 + 1980;
  const int month = (date >> 5) & 0x0F;
  result.month = month == 0 ? 1 : std::min(month, 12);
  const int day = date & 0x1F;
  result.day = day == 0 ? 1 : day;
  // 0xC000 is hour 24, so hours of 24 and above are shown as 23.
  result.hour = time >= 0xC000 ? 23 : time >> 11;
  result.minute = std::min((time >> 5) & 0x3F, 59);
  const int halfSeconds = time & 0x1F;
  // Two-second counts of 30 and above would pass 59 seconds, so they are capped there.
  result.seconds = halfSeconds >= 30 ? 59 : halfSeconds * 2;
  return result;
}

void ITEditHistoryEntry::FromDateTime(const zrk::date_time& date, std::uint32_t openTicks) {
  runTime = openTicks;
  // A default date writes zeros, and the run time is stored in every case.
  if (date == zrk::date_time{}) {
    fatDate = 0;
    fatTime = 0;
    return;
  }
  // Unsigned arithmetic: the fields are kept to 16 bits whatever the date holds.
  fatDate =
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(date.day) + static_cast<std::uint32_t>(date.month) * 32u +
                                 (static_cast<std::uint32_t>(date.year) - 1980u) * 512u);
  fatTime = static_cast<std::uint16_t>(static_cast<std::uint32_t>(date.seconds / 2) +
                                       static_cast<std::uint32_t>(date.minute) * 32u +
                                       static_cast<std::uint32_t>(date.hour) * 2048u);
}

// --- version stamp ---------------------------------------------------------------------------------

namespace {
// The stamp is the run time mixed with two constants: an XOR mask and an odd multiplier (odd, so
// that the product can be undone with its inverse modulo 2^32).
constexpr std::uint32_t kStampMask = 0x4F7A1C93u;
constexpr std::uint32_t kStampMultiplier = 0x2545F491u;

constexpr std::uint32_t MultiplicativeInverse(std::uint32_t odd) {
  // An odd number squared is 1 modulo 8. Five Newton steps take the correct bits from 3 to 96,
  // which covers all 32.
  std::uint32_t inverse = odd;  // correct to 3 bits; each Newton step doubles the bits
  for (int i = 0; i < 5; ++i)
    inverse *= 2u - odd * inverse;
  return inverse;
}
static_assert(kStampMultiplier * MultiplicativeInverse(kStampMultiplier) == 1u);

// Only the low 12 bits of the version are compared.
bool HasVersionStamp(std::uint16_t trackerVersion) { return (trackerVersion & 0xFFF) >= 0x208; }
}  // namespace

std::uint32_t DecodeReservedVersionStamp(std::uint16_t trackerVersion, std::uint32_t reserved) {
  if (!HasVersionStamp(trackerVersion))
    return reserved;
  // Multiplying by the inverse undoes the multiplier, and the XOR then undoes the mask, reversing
  // the steps of EncodeReservedVersionStamp.
  return (reserved * MultiplicativeInverse(kStampMultiplier)) ^ kStampMask;
}

std::uint32_t EncodeReservedVersionStamp(std::uint16_t trackerVersion, std::uint32_t runTime) {
  if (!HasVersionStamp(trackerVersion))
    return runTime;
  return (runTime ^ kStampMask) * kStampMultiplier;
}

}  // namespace Korvane
