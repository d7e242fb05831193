// Sample slots: guarded data buffers, loop sanitising, the loop look-ahead windows the mixer reads
// across loop ends, pitch conversions and the adaptation of a sample to another module format.
#include "soundlib/model/SampleRecord.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "soundlib/model/LoadBudget.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

namespace {

// The C-5 rate that transpose 0 and finetune 0 stand for, and the rate ResetForType starts samples
// with.
constexpr uint32_t kReferenceRate = 8363;
// ProTracker plays middle C at 8287 Hz where the other trackers use 8363 Hz.
constexpr uint32_t kAmigaC5Rate = 8287;

// Writes one half of a loop window: the frame at kLoopWindowEndPosition holds the last loop frame;
// towards higher positions follow the frames playback meets after the loop end, towards lower ones
// those that led up to it. Going up from a 4-frame forward loop gives 3, 0, 1, 2, 3, 0...; a
// ping-pong loop gives 3, 3, 2, 1, 0, 0, 1... or, with skipEndFrame, 3, 2, 1, 0, 0, 1.... Going
// down gives 3, 2, 1, 0, then 3 for a forward loop or 0 again for ping-pong.
template <typename T>
void CopyLoopWrapWindow(T* window, const T* loop, uint32_t loopFrames, uint32_t channels, bool pingPong,
                        bool skipEndFrame, int direction) {
  const uint32_t last = loopFrames - 1;
  uint32_t pos = last;
  int dir = direction;
  int out = static_cast<int>(kLoopWindowEndPosition);
  // 33 frames upwards and 32 downwards; both start on the same centre frame, which the second call
  // writes again with the same value.
  const int repeats = direction > 0 ? 33 : 32;
  for (int i = 0; i < repeats; ++i) {
    std::memcpy(window + static_cast<ptrdiff_t>(out) * channels, loop + static_cast<size_t>(pos) * channels,
                sizeof(T) * channels);
    if (dir > 0 && pos == last) {
      if (pingPong) {
        dir = -1;
        // With skipEndFrame the turn does not repeat the last frame; pos > 0 keeps a one-frame
        // loop on frame 0.
        if (skipEndFrame && pos > 0)
          pos--;
      } else {
        pos = 0;
      }
    } else if (pos > 0 || dir >= 0) {
      pos += dir;
    } else {
      // At the loop start moving backwards: a ping-pong loop turns here (playing frame 0 twice),
      // a forward loop read backwards wraps to its end.
      dir = 1;
      if (!pingPong) {
        pos = last;
        dir = -1;
      }
    }
    out += direction;
  }
}

// The look-ahead areas of a sample: start pad, end pad and one loop window.
template <typename T>
void BuildPadsAndWindows(SampleRecord& sample, bool skipEndFrame) {
  // The pads and windows lie outside the m_length frames, before the data pointer and after its
  // end, in the space AllocateSampleBuffer adds around the data.
  const uint32_t channels = sample.GetChannelCount();
  const uint32_t length = sample.m_length;
  T* frames = sample.Frames<T>();
  // kSamplePadFrames copies of the first frame go before the data and of the last frame after it,
  // so reads a few frames past either edge see the edge value.
  for (uint32_t k = 1; k <= kSamplePadFrames; ++k) {
    std::memcpy(frames - static_cast<ptrdiff_t>(k) * channels, frames, sizeof(T) * channels);
    std::memcpy(frames + static_cast<size_t>(length - 1 + k) * channels,
                frames + static_cast<size_t>(length - 1) * channels, sizeof(T) * channels);
  }
  // The loop window follows the end pad and the sustain window follows the loop window, each
  // kLoopWindowFrames frames long.
  T* loopWindow = frames + static_cast<size_t>(length + kSamplePadFrames) * channels;
  T* sustainWindow = loopWindow + static_cast<size_t>(kLoopWindowFrames) * channels;
  auto fill = [&](T* window, uint32_t start, uint32_t end, bool pingPong) {
    const T* loop = frames + static_cast<size_t>(start) * channels;
    for (const int direction : {1, -1}) {
      if constexpr (sizeof(T) == 1)
        CopyLoopWrapWindow8(window, loop, end - start, channels, pingPong, skipEndFrame, direction);
      else
        CopyLoopWrapWindow16(window, loop, end - start, channels, pingPong, skipEndFrame, direction);
    }
  };
  // A window is filled only for a loop that is enabled and non-empty; otherwise its bytes stay as
  // they were.
  if ((sample.m_flags & SampleFlagLoop) && sample.m_loopEnd > sample.m_loopStart)
    fill(loopWindow, sample.m_loopStart, sample.m_loopEnd, (sample.m_flags & SampleFlagPingPongLoop) != 0);
  if ((sample.m_flags & SampleFlagSustainLoop) && sample.m_sustainEnd > sample.m_sustainStart)
    fill(sustainWindow, sample.m_sustainStart, sample.m_sustainEnd, (sample.m_flags & SampleFlagPingPongSustain) != 0);
}

}  // namespace

// Returns 0 for an empty or over-long sample and when the buffer with its extra frames would not
// fit in 32 bits.
uint32_t GetSampleAllocationSize(uint32_t length, uint32_t bytesPerFrame) {
  if (length == 0 || length > MaxSampleFrames)
    return 0;
  const uint64_t size = (uint64_t{length} + kSampleBufferExtraFrames) * bytesPerFrame;
  if (size > std::numeric_limits<uint32_t>::max())
    return 0;
  return static_cast<uint32_t>(size);
}

void* AllocateSampleBuffer(uint32_t length, uint32_t bytesPerFrame) {
  const uint32_t size = GetSampleAllocationSize(length, bytesPerFrame);
  if (size == 0)
    return nullptr;
  // Every decoded byte of a load counts, whichever reader or decoder asks for it.
  LoadBudget* budget = LoadBudget::Current();
  // The budget counts only the audible bytes, length times bytes per frame, not the padding; a
  // spent budget yields nullptr rather than an exception.
  if (budget != nullptr && !budget->TakeSampleBytes(uint64_t{length} * bytesPerFrame))
    return nullptr;
  // calloc zeroes the whole block, pads and windows included.
  auto* allocation = static_cast<std::byte*>(std::calloc(size, 1));
  // A song short of a sample would play wrong without a word: the load fails instead.
  if (allocation == nullptr)
    throw std::bad_alloc();
  // The pointer handed out skips the lead bytes, so FreeSampleBuffer steps back by the same amount
  // and takes only pointers from this function.
  return allocation + kSampleBufferLeadBytes;
}

void FreeSampleBuffer(void* data) {
  if (data != nullptr)
    std::free(static_cast<std::byte*>(data) - kSampleBufferLeadBytes);
}

void CopyLoopWrapWindow8(int8_t* window, const int8_t* loop, uint32_t loopFrames, uint32_t channels, bool pingPong,
                         bool skipEndFrame, int direction) {
  CopyLoopWrapWindow(window, loop, loopFrames, channels, pingPong, skipEndFrame, direction);
}

void CopyLoopWrapWindow16(int16_t* window, const int16_t* loop, uint32_t loopFrames, uint32_t channels, bool pingPong,
                          bool skipEndFrame, int direction) {
  CopyLoopWrapWindow(window, loop, loopFrames, channels, pingPong, skipEndFrame, direction);
}

std::pair<int8_t, int8_t> RateToTranspose(uint32_t rate) {
  if (rate == 0)
    return {0, 0};
  // 1536 steps per octave, 128 per semitone: 16726 Hz gives 1536, that is transpose 12 and
  // finetune 0; 8000 Hz gives -98, that is transpose 0 and finetune -98, because the division
  // truncates towards zero.
  const double steps = std::round(std::log(static_cast<double>(rate) / kReferenceRate) * 1536.0 / std::log(2.0));
  // The clamp keeps v / 128 within -128..127 and v % 128 within -127..127, so both halves fit in
  // int8_t.
  const auto v = static_cast<int32_t>(std::clamp(steps, -16384.0, 16383.0));
  return {static_cast<int8_t>(v / 128), static_cast<int8_t>(v % 128)};
}

uint32_t TransposeToRate(int8_t transpose, int8_t finetune) {
  // The inverse of RateToTranspose: transpose 12 and finetune 0 give 8363 * 2 = 16726 Hz,
  // saturated and rounded into 32 bits.
  return zrk::saturate_round_to_uint32(kReferenceRate * std::pow(2.0, (128.0 * transpose + finetune) / 1536.0));
}

uint8_t SampleRecord::GetBytesPerFrame() const {
  return static_cast<uint8_t>(((m_flags & SampleFlag16Bit) ? 2 : 1) * GetChannelCount());
}

uint8_t SampleRecord::GetChannelCount() const { return (m_flags & SampleFlagStereo) ? 2 : 1; }

uint32_t SampleRecord::DataSizeBytes() const { return m_length * GetBytesPerFrame(); }

void SampleRecord::ReleaseData() {
  FreeSampleBuffer(m_data);
  m_data = nullptr;
}

uint32_t SampleRecord::CreateData() {
  ReleaseData();
  // A failed or refused allocation leaves m_data null and returns 0.
  m_data = AllocateSampleBuffer(m_length, GetBytesPerFrame());
  return m_data != nullptr ? DataSizeBytes() : 0;
}

ScratchSample::ScratchSample() : record{} { record.ResetForType(ModTypeNone); }

// The scratch copy takes the settings but not the buffer, so releasing it never frees the source's
// data.
ScratchSample::ScratchSample(const SampleRecord& settings) : record(settings) { record.m_data = nullptr; }

// Ownership of the buffer moves; the source is left without one.
ScratchSample::ScratchSample(ScratchSample&& other) noexcept : record(other.record) { other.record.m_data = nullptr; }

ScratchSample& ScratchSample::operator=(ScratchSample&& other) noexcept {
  if (this != &other) {
    record.ReleaseData();
    record = other.record;
    other.record.m_data = nullptr;
  }
  return *this;
}

bool SampleRecord::CloneDataFrom(const SampleRecord& other) {
  if (other.m_data == nullptr || other.m_length == 0)
    return false;
  // Records copied from each other can share one buffer; dropping the pointer keeps CreateData's
  // release from freeing the other record's data.
  if (m_data == other.m_data)
    m_data = nullptr;  // the buffer belongs to the other record
  // The copy is as long as the shorter record and takes the other's bit depth and channel layout,
  // so DataSizeBytes matches the source's frame size.
  m_length = std::min(m_length, other.m_length);
  m_flags = static_cast<uint16_t>((m_flags & ~(SampleFlag16Bit | SampleFlagStereo)) |
                                  (other.m_flags & (SampleFlag16Bit | SampleFlagStereo)));
  if (CreateData() == 0)
    return false;
  std::memcpy(m_data, other.m_data, DataSizeBytes());
  return true;
}

void SampleRecord::ResetForType(ModuleType moduleType) {
  ReleaseData();
  m_length = m_loopStart = m_loopEnd = m_sustainStart = m_sustainEnd = 0;
  // Defaults are the reference rate, centre pan and full volumes; of the flags only the bits kept
  // by the mask survive.
  m_c5Rate = kReferenceRate;
  m_pan = 128;
  m_volume = 256;
  m_globalVolume = 64;
  m_flags &= 0x9DC1;
  // XM samples always carry a panning value, so the flag is set from the start.
  if (moduleType == ModTypeXm)
    m_flags |= SampleFlagPanning;
  m_transpose = m_finetune = 0;
  m_vibratoType = m_vibratoSweep = m_vibratoDepth = m_vibratoRate = 0;
  m_rootNote = 0;
  std::memset(m_fileName, 0, sizeof(m_fileName));
  ClearCuePoints();
}

void SampleRecord::ClampLoopPoints() {
  m_sustainEnd = std::min(m_sustainEnd, m_length);
  m_loopEnd = std::min(m_loopEnd, m_length);
  // Ends are first cut to the sample length; a loop then empty or reversed is disabled and zeroed.
  // With 100 frames, a loop 90..120 becomes 90..100, while 100..120 is dropped.
  if (m_sustainStart >= m_sustainEnd) {
    m_flags &= ~(SampleFlagSustainLoop | SampleFlagPingPongSustain);
    m_sustainStart = m_sustainEnd = 0;
  }
  if (m_loopStart >= m_loopEnd) {
    m_flags &= ~(SampleFlagLoop | SampleFlagPingPongLoop);
    m_loopStart = m_loopEnd = 0;
  }
}

void SampleRecord::BuildLoopLookahead(CSoundFile& sndFile, bool updateChannels) {
  if (m_data == nullptr || m_length == 0)
    return;
  // Clamping comes first because the windows read loop frames up to the loop ends.
  ClampLoopPoints();
  // The module holds no playing channels yet; callers with channels refresh them through
  // RefreshPlayingChannelLoops.
  (void)updateChannels;
  // Whether ping-pong turns repeat the last frame is a play behaviour of the module, and the
  // windows are built from it.
  const bool skipEndFrame = sndFile.m_playBehaviour[CompatPingPongSkipsEndFrame];
  if (m_flags & SampleFlag16Bit)
    BuildPadsAndWindows<int16_t>(*this, skipEndFrame);
  else
    BuildPadsAndWindows<int8_t>(*this, skipEndFrame);
}

void SampleRecord::RefreshPlayingChannelLoops(std::span<ChannelState> channels) const {
  if (m_data == nullptr)
    return;
  for (ChannelState& channel : channels) {
    if (channel.sample != this || channel.length == 0)
      continue;
    // Each loop is used only when it is non-empty and within the sample.
    const bool sustainValid = m_sustainStart < m_sustainEnd && m_sustainEnd <= m_length;
    const bool loopValid = m_loopStart < m_loopEnd && m_loopEnd <= m_length;
    bool looping = true;
    // The sustain loop applies until the channel's key is released; after that the normal loop,
    // and without either the channel plays to the sample end.
    if (sustainValid && (m_flags & SampleFlagSustainLoop) && !(channel.flags & ChnKeyReleased)) {
      channel.loopStart = m_sustainStart;
      channel.loopEnd = channel.length = m_sustainEnd;
      channel.flags = (channel.flags | ChnLoop) & ~ChnPingPongLoop;
      if (m_flags & SampleFlagPingPongSustain)
        channel.flags |= ChnPingPongLoop;
    } else if (loopValid && (m_flags & SampleFlagLoop)) {
      channel.loopStart = m_loopStart;
      channel.loopEnd = channel.length = m_loopEnd;
      channel.flags = (channel.flags | ChnLoop) & ~ChnPingPongLoop;
      if (m_flags & SampleFlagPingPongLoop)
        channel.flags |= ChnPingPongLoop;
    } else {
      looping = false;
      channel.flags &= ~(ChnLoop | ChnPingPongLoop);
    }
    // Position is 32.32 fixed point; a channel already beyond the new end restarts at the loop
    // start, playing forwards.
    if (channel.length < (channel.position >> 32)) {
      channel.position = uint64_t{channel.loopStart} << 32;
      channel.flags &= ~ChnBackwards;
    }
    // Only a ping-pong loop can leave a channel playing backwards.
    if (!(channel.flags & ChnPingPongLoop))
      channel.flags &= ~ChnBackwards;
    if (!looping)
      channel.length = m_length;
  }
}

void SampleRecord::AssignLoop(uint32_t start, uint32_t end, bool enable, bool pingPong, CSoundFile& sndFile) {
  // With enable false the points are still stored but the flags stay cleared; a start at or past
  // the clamped end drops the points too.
  m_loopEnd = std::min(end, m_length);
  m_loopStart = start;
  m_flags &= ~(SampleFlagLoop | SampleFlagPingPongLoop);
  if (start < m_loopEnd && enable)
    m_flags |= SampleFlagLoop | (pingPong ? SampleFlagPingPongLoop : 0);
  if (start >= m_loopEnd)
    m_loopStart = m_loopEnd = 0;
  // Rebuilding the look-ahead keeps the loop window in step with the new points.
  BuildLoopLookahead(sndFile, true);
}

void SampleRecord::AssignSustainLoop(uint32_t start, uint32_t end, bool enable, bool pingPong, CSoundFile& sndFile) {
  m_sustainEnd = std::min(end, m_length);
  m_sustainStart = start;
  m_flags &= ~(SampleFlagSustainLoop | SampleFlagPingPongSustain);
  if (start < m_sustainEnd && enable)
    m_flags |= SampleFlagSustainLoop | (pingPong ? SampleFlagPingPongSustain : 0);
  if (start >= m_sustainEnd)
    m_sustainStart = m_sustainEnd = 0;
  BuildLoopLookahead(sndFile, true);
}

void SampleRecord::StoreRateAsTranspose() { std::tie(m_transpose, m_finetune) = RateToTranspose(m_c5Rate); }

void SampleRecord::StoreTransposeAsRate() { m_c5Rate = TransposeToRate(m_transpose, m_finetune); }

uint32_t SampleRecord::GetPlaybackRate(ModuleType moduleType) const {
  uint32_t rate = (moduleType & ModTypeTransposeFinetune) ? TransposeToRate(m_transpose, m_finetune) : m_c5Rate;
  if (moduleType == ModTypeMod)
    rate = static_cast<uint32_t>((uint64_t{rate} * kAmigaC5Rate + kReferenceRate / 2) / kReferenceRate);
  // A zero rate falls back to the reference rate.
  return rate != 0 ? rate : kReferenceRate;
}

void SampleRecord::ScaleRateByOctaves(double octaves) {
  // One octave doubles the rate: 0.5 octaves turns 8363 into about 11827 Hz.
  m_c5Rate = zrk::saturate_round_to_uint32(std::pow(2.0, octaves) * m_c5Rate);
}

bool SampleRecord::HasActiveCuePoints() const {
  if (IsOpl())
    return false;
  // A cue point counts only when it lies inside the sample; FM samples hold their patch in the
  // same array and report none.
  return std::any_of(std::begin(m_cuePoints), std::end(m_cuePoints), [&](uint32_t cue) { return cue < m_length; });
}

bool SampleRecord::HasNonDefaultCuePoints() const {
  if (IsOpl())
    return false;
  for (uint32_t i = 0; i < kCuePointCount; ++i) {
    const uint32_t defaultCue = 2048 * (i + 1);
    // A cue that differs from its default counts only when one of the two lies inside the sample:
    // with 3000 frames, cue 0 at 5000 (default 2048) counts, cue 1 at 9999 (default 4096) does
    // not.
    if (m_cuePoints[i] != defaultCue && std::min(defaultCue, m_cuePoints[i]) < m_length)
      return true;
  }
  return false;
}

void SampleRecord::SetCuePointsEvery2048() {
  for (uint32_t i = 0; i < kCuePointCount; ++i)
    m_cuePoints[i] = 2048 * (i + 1);
}

void SampleRecord::SetCuePointsEvery64K() {
  for (uint32_t i = 0; i < kCuePointCount; ++i)
    m_cuePoints[i] = 0x10000 * (i + 1);
}

void SampleRecord::ClearCuePoints() {
  if (!IsOpl())
    std::fill(std::begin(m_cuePoints), std::end(m_cuePoints), kCuePointUnset);
}

// The FM patch is stored in the memory of the cue point array, which is why the cue point methods
// skip FM samples.
void SampleRecord::StoreOplPatch(const OplPatch& patch) { std::memcpy(m_cuePoints, patch.data(), patch.size()); }

OplPatch SampleRecord::GetOplPatch() const {
  OplPatch patch;
  std::memcpy(patch.data(), m_cuePoints, patch.size());
  return patch;
}

void SampleRecord::SetOplInstrument(bool enable, const OplPatch& patch) {
  if (enable) {
    // An FM sample has 4 frames of 8-bit mono data and keeps its patch in the cue point array.
    m_flags = static_cast<uint16_t>((m_flags | SampleFlagOpl) & ~(SampleFlag16Bit | SampleFlagStereo));
    m_length = 4;
    CreateData();
    StoreOplPatch(patch);
  } else {
    // Leaving FM mode overwrites the patch bytes with the default cue points.
    if (IsOpl())
      SetCuePointsEvery2048();
    m_flags &= ~SampleFlagOpl;
  }
}

void SampleRecord::AdaptToType(ModuleType fromType, ModuleType toType) {
  constexpr uint32_t modOrXM = ModTypeMod | ModTypeXm;
  // 1. Pitch reference: rate versus transpose/finetune.
  if (!(toType & modOrXM) && (fromType & modOrXM)) {
    // From MOD or XM the pitch becomes a rate and transpose and finetune are cleared; a MOD rate
    // is then scaled from 8363 Hz to the ProTracker reference.
    StoreTransposeAsRate();
    m_transpose = m_finetune = 0;
    if (fromType == ModTypeMod)
      m_c5Rate = static_cast<uint32_t>((uint64_t{m_c5Rate} * kAmigaC5Rate + kReferenceRate / 2) / kReferenceRate);
  } else if ((toType & modOrXM) && !(fromType & modOrXM)) {
    if (toType == ModTypeMod) {
      // To MOD the rate is scaled the other way, saturating at 0xFFFFFFFF, before it becomes
      // transpose and finetune: 8287 Hz gives 8363 Hz, that is transpose 0, finetune 0.
      const uint64_t rate = (uint64_t{m_c5Rate} * kReferenceRate + kAmigaC5Rate / 2) / kAmigaC5Rate;
      m_c5Rate = rate > std::numeric_limits<uint32_t>::max() ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
      StoreRateAsTranspose();
    } else if (toType == ModTypeXm) {
      StoreRateAsTranspose();
    }
  }
  // 2. MOD and S3M know neither ping-pong loops, sample panning nor auto-vibrato.
  if (toType & (ModTypeMod | ModTypeS3m)) {
    m_flags &= ~(SampleFlagPingPongLoop | SampleFlagPanning);
    m_transpose = 0;
    m_vibratoType = m_vibratoSweep = m_vibratoDepth = m_vibratoRate = 0;
  }
  // 3. No sustain loops and no sample global volume below the IT family.
  if (toType & (ModTypeMod | ModTypeS3m | ModTypeXm)) {
    m_globalVolume = 64;
    if (m_flags & SampleFlagSustainLoop) {
      // A sustain loop survives as the normal loop, keeping its ping-pong mode and replacing any
      // existing normal loop.
      m_loopStart = m_sustainStart;
      m_loopEnd = m_sustainEnd;
      if (m_flags & SampleFlagPingPongSustain)
        m_flags |= SampleFlagLoop | SampleFlagPingPongLoop;
      else
        m_flags = static_cast<uint16_t>((m_flags | SampleFlagLoop) & ~SampleFlagPingPongLoop);
    }
    m_flags &= ~(SampleFlagSustainLoop | SampleFlagPingPongSustain);
    m_sustainStart = m_sustainEnd = 0;
  }
  // 4. XM samples always carry their panning.
  if (toType == ModTypeXm) {
    if (!(m_flags & SampleFlagPanning)) {
      m_flags |= SampleFlagPanning;
      m_pan = 128;
    }
    // Values above these limits are cut, not scaled.
    m_vibratoDepth = std::min<uint8_t>(m_vibratoDepth, 15);
    m_vibratoRate = std::min<uint8_t>(m_vibratoRate, 63);
  }
  // 5. XM and IT measure the auto-vibrato sweep inversely to each other.
  const bool xmToIT = fromType == ModTypeXm && (toType & ModTypeItFamily);
  const bool itToXM = (fromType & ModTypeItFamily) && toType == ModTypeXm;
  if ((xmToIT || itToXM) && m_vibratoRate != 0 && m_vibratoDepth != 0) {
    // The same formula converts both ways: a sweep of 0 becomes 255, otherwise depth * 256 /
    // sweep, rounded and capped at 255, so depth 8 and sweep 16 give 128.
    if (m_vibratoSweep == 0)
      m_vibratoSweep = 255;
    else
      m_vibratoSweep =
          static_cast<uint8_t>(std::min<uint32_t>(255, (m_vibratoDepth * 256u + m_vibratoSweep / 2u) / m_vibratoSweep));
  }
  // 6. Waveforms each format lacks; the own format keeps everything.
  if (toType == ModTypeIt) {
    m_flags &= ~SampleFlagOwnFormatOnly;
    if (m_vibratoType == 2)
      m_vibratoType = 3;
  } else if (toType == ModTypeXm) {
    m_flags &= ~SampleFlagOwnFormatOnly;
    if (m_vibratoType == 4)
      m_vibratoType = 0;
  } else if (toType == ModTypeZrkm) {
    // The own format keeps everything, FM instruments included, so no further step applies.
    return;
  } else {
    m_flags &= ~SampleFlagOwnFormatOnly;
    if (toType == ModTypeS3m) {
      if (IsOpl()) {
        // S3M's FM instruments only know the first four waveforms.
        OplPatch patch = GetOplPatch();
        patch[8] &= 0x03;
        patch[9] &= 0x03;
        StoreOplPatch(patch);
      }
      // S3M keeps its FM instruments, so step 7 is skipped.
      return;
    }
  }
  // 7. Only S3M and the own format play FM instruments.
  if (toType != ModTypeS3m)
    SetOplInstrument(false, OplPatch{});
}

SampleSlots::SampleSlots() {
  for (SampleRecord& sample : m_slots) {
    // Each slot is replaced by a fresh record before ResetForType, so the release inside it acts
    // on that record's pointer rather than on whatever the slot held.
    sample = SampleRecord{};
    sample.ResetForType(ModTypeNone);
  }
}

void SampleSlots::ReleaseAll() {
  // Frees every buffer; the slots keep their settings and lengths.
  for (SampleRecord& sample : m_slots)
    sample.ReleaseData();
}

}  // namespace Korvane
