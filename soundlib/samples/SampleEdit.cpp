// Editing a sample's data and loops while the module may be playing it: reversing, inverting, loop
// crossfades, mono/stereo conversion, splitting a stereo sample, replacing the buffer, and bringing
// the playing channels up to date with the new data. Sample importers and format readers call these.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

// The whole sample when the range is empty, reversed or reaches beyond the end.
void NormaliseRange(const SampleRecord& sample, uint32_t& start, uint32_t& end) {
  // An end of 0 or a bound past the last frame selects the whole sample, so Reverse(10, 0) and
  // Invert(0, 0) both work on every frame.
  if (end == 0 || end > sample.m_length || start > sample.m_length) {
    start = 0;
    end = sample.m_length;
  }
}

// Fades element by element with weights (i/count)^exponent on fadeIn and
// ((count-i)/count)^exponent on fadeOut. At i = 0 the output equals fadeOut. With exponent 1,
// count 4 and i 2, each weight is 0.5. Exponents below 1 make the weights sum above 1, so the
// result is truncated toward zero and clamped to T's range. A count of 0 writes nothing.
// Destination may alias fadeOut, since each index is read before it is written.
template <typename T>
void CrossfadeValues(const T* fadeIn, const T* fadeOut, T* destination, uint32_t count, double exponent) {
  for (uint32_t i = 0; i < count; i++) {
    const double a = std::pow(static_cast<double>(i) / count, exponent);
    const double b = std::pow(static_cast<double>(count - i) / count, exponent);
    const double value = std::trunc(a * fadeIn[i] + b * fadeOut[i]);
    destination[i] =
        static_cast<T>(std::clamp<double>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
}

template <typename T>
void SplitValues(const void* source, void* left, void* right, uint32_t frames) {
  const T* in = static_cast<const T*>(source);
  T* outLeft = static_cast<T*>(left);
  T* outRight = static_cast<T*>(right);
  // Front to back, reading a frame before writing: a buffer shared with the source is never
  // overwritten before it is read.
  for (uint32_t i = 0; i < frames; i++) {
    const T l = in[2 * i], r = in[2 * i + 1];
    outLeft[i] = l;
    outRight[i] = r;
  }
}

// Works in place. Frame i is written after values 2i and 2i+1 are read, and 2i is never below i,
// so no unread value is lost. Mode 0 averages rounding up: l=3, r=4 gives 4. Modes 1 and 3 keep
// left, any other mode keeps right.
template <typename T>
void MixToMono(T* data, uint32_t frames, int mode) {
  for (uint32_t i = 0; i < frames; i++) {
    const int32_t l = data[2 * i], r = data[2 * i + 1];
    int32_t value;
    if (mode == 0)
      value = (l + r + 1) >> 1;
    else if (mode == 1 || mode == 3)
      value = l;
    else
      value = r;
    data[i] = static_cast<T>(value);
  }
}

template <typename T>
void DuplicateToStereo(const T* mono, T* stereo, uint32_t frames) {
  for (uint32_t i = 0; i < frames; i++)
    stereo[2 * i] = stereo[2 * i + 1] = mono[i];
}

}  // namespace

// 16-bit and 8-bit entry points to the crossfade template, with the same weighting and clamping.
void CrossfadeValues16(const int16_t* fadeIn, const int16_t* fadeOut, int16_t* destination, uint32_t count,
                       double exponent) {
  CrossfadeValues(fadeIn, fadeOut, destination, count, exponent);
}

void CrossfadeValues8(const int8_t* fadeIn, const int8_t* fadeOut, int8_t* destination, uint32_t count,
                      double exponent) {
  CrossfadeValues(fadeIn, fadeOut, destination, count, exponent);
}

// Swaps whole frames, so a stereo frame's two values stay together. For start 0 and end 5, frames
// 0↔4 and 1↔3 swap and frame 2 stays. Ranges under two frames change nothing, but the lookahead is
// still rebuilt.
bool SampleRecord::Reverse(uint32_t start, uint32_t end, CSoundFile& sndFile) {
  if (!HasSampleData())
    return false;
  NormaliseRange(*this, start, end);
  if (end - start >= 2) {
    const uint32_t frameBytes = GetBytesPerFrame();
    auto* bytes = static_cast<uint8_t*>(m_data);
    for (uint32_t i = start, j = end - 1; i < j; i++, j--)
      std::swap_ranges(bytes + size_t{i} * frameBytes, bytes + size_t{i + 1} * frameBytes,
                       bytes + size_t{j} * frameBytes);
  }
  BuildLoopLookahead(sndFile, false);
  return true;
}

// Bitwise NOT maps v to -v-1, so -128 becomes 127 without overflow, and 100 becomes -101. The
// range counts frames, so it is scaled by the channel count to index interleaved values.
bool SampleRecord::Invert(uint32_t start, uint32_t end, CSoundFile& sndFile) {
  if (!HasSampleData())
    return false;
  NormaliseRange(*this, start, end);
  const uint32_t channels = GetChannelCount();
  const size_t first = size_t{start} * channels, last = size_t{end} * channels;
  if (m_flags & SampleFlag16Bit) {
    for (size_t i = first; i < last; i++)
      Frames<int16_t>()[i] = static_cast<int16_t>(~Frames<int16_t>()[i]);
  } else {
    for (size_t i = first; i < last; i++)
      Frames<int8_t>()[i] = static_cast<int8_t>(~Frames<int8_t>()[i]);
  }
  BuildLoopLookahead(sndFile, false);
  return true;
}

// The fade reads fadeFrames frames before the loop start, so the loop must start at least that far
// in. A fadeLaw of 0 gives exponent 1, a linear fade, and 100000 gives 0.5. The first pass blends
// the frames before the loop end toward the frames before the loop start. The jump back to start
// then continues what was playing. The optional second pass makes the frames after the end begin
// as the loop start's frames and fade back to their own content.
bool SampleRecord::CrossfadeLoop(uint32_t fadeFrames, int32_t fadeLaw, bool afterLoop, bool useSustain,
                                 CSoundFile& sndFile) {
  const uint32_t start = useSustain ? m_sustainStart : m_loopStart;
  const uint32_t end = useSustain ? m_sustainEnd : m_loopEnd;
  if (!HasSampleData() || start >= end || end > m_length || start < fadeFrames)
    return false;
  const uint32_t channels = GetChannelCount();
  const double exponent = 1.0 - fadeLaw * 0.000005;
  const uint32_t afterFrames = afterLoop ? std::min(fadeFrames, m_length - end) : 0;
  auto fade = [&](auto* data) {
    CrossfadeValues(data + size_t{start - fadeFrames} * channels, data + size_t{end - fadeFrames} * channels,
                    data + size_t{end - fadeFrames} * channels, fadeFrames * channels, exponent);
    CrossfadeValues(data + size_t{end} * channels, data + size_t{start} * channels, data + size_t{end} * channels,
                    afterFrames * channels, exponent);
  };
  if (m_flags & SampleFlag16Bit)
    fade(Frames<int16_t>());
  else
    fade(Frames<int8_t>());
  BuildLoopLookahead(sndFile, true);
  return true;
}

// The buffer keeps its size and only the first m_length values stay meaningful. Channels playing
// this sample lose their stereo flag so they read single values.
bool SampleRecord::ConvertToMono(CSoundFile& sndFile, int mode) {
  if (!HasSampleData() || !(m_flags & SampleFlagStereo))
    return false;
  if (m_flags & SampleFlag16Bit)
    MixToMono(Frames<int16_t>(), m_length, mode);
  else
    MixToMono(Frames<int8_t>(), m_length, mode);
  m_flags &= ~SampleFlagStereo;
  for (ChannelState& channel : sndFile.m_PlayState.channels) {
    if (channel.sample == this)
      channel.flags &= ~static_cast<uint32_t>(ChnStereo);
  }
  BuildLoopLookahead(sndFile, false);
  return true;
}

bool SampleRecord::ConvertToStereo(CSoundFile& sndFile) {
  if (!HasSampleData() || (m_flags & SampleFlagStereo))
    return false;
  // A fresh buffer of twice the frame size. On allocation failure the sample is left as it was.
  void* stereo = AllocateSampleBuffer(m_length, GetBytesPerFrame() * 2u);
  if (stereo == nullptr)
    return false;
  if (m_flags & SampleFlag16Bit)
    DuplicateToStereo(Frames<int16_t>(), static_cast<int16_t*>(stereo), m_length);
  else
    DuplicateToStereo(Frames<int8_t>(), static_cast<int8_t*>(stereo), m_length);
  // The flag is set before ReplaceData because its flag arguments come from m_flags, so the
  // playing channels take the stereo format.
  m_flags |= SampleFlagStereo;
  ReplaceData(stereo, m_length, sndFile);
  BuildLoopLookahead(sndFile, false);
  return true;
}

// Either target may be this sample, and then its own buffer is split in place. Reading frame i
// touches values 2i and 2i+1, never below the value written. A target other than this must hold no
// data, or nothing happens. Buffers made here are freed on any early return.
bool SampleRecord::SplitStereo(SampleRecord& left, SampleRecord& right, CSoundFile& sndFile) {
  if (!(m_flags & SampleFlagStereo) || &left == &right || !HasSampleData())
    return false;
  const uint32_t valueBytes = (m_flags & SampleFlag16Bit) ? 2 : 1;
  void* leftBuffer = nullptr;
  ScratchSample made[2];  // the buffers allocated here, freed unless the records take them
  if (left.m_data != nullptr) {
    if (&left != this || right.m_data != nullptr)
      return false;
    leftBuffer = m_data;
  } else if (right.m_data != nullptr && &right != this) {
    return false;
  } else if (&left == this) {
    leftBuffer = m_data;
  } else {
    leftBuffer = made[0].record.m_data = AllocateSampleBuffer(m_length, valueBytes);
  }
  void* rightBuffer = &right == this ? m_data : (made[1].record.m_data = AllocateSampleBuffer(m_length, valueBytes));
  if (leftBuffer == nullptr || rightBuffer == nullptr)
    return false;
  if (valueBytes == 2)
    SplitValues<int16_t>(m_data, leftBuffer, rightBuffer, m_length);
  else
    SplitValues<int8_t>(m_data, leftBuffer, rightBuffer, m_length);

  // Both records take every field of the source, now mono, and then each gets its own buffer.
  SampleRecord source = *this;  // a plain copy of the fields; it owns nothing
  source.m_flags &= ~SampleFlagStereo;
  made[0].TakeData();
  made[1].TakeData();
  for (auto [record, buffer] : {std::pair{&left, leftBuffer}, std::pair{&right, rightBuffer}}) {
    *record = source;
    record->m_data = buffer;
  }
  for (ChannelState& channel : sndFile.m_PlayState.channels) {
    if (channel.sample == &left || channel.sample == &right)
      channel.flags &= ~static_cast<uint32_t>(ChnStereo);
  }
  left.BuildLoopLookahead(sndFile, false);
  right.BuildLoopLookahead(sndFile, false);
  return true;
}

// The channels are updated first because they are found by the old data pointer, which the swap
// replaces. The 16-bit and stereo bits the sample has are set on those channels and the others
// cleared. The old buffer is freed only when it differs from the new one.
void SampleRecord::ReplaceData(void* newData, uint32_t newLength, CSoundFile& sndFile) {
  const uint32_t formatBits = SampleFlag16Bit | SampleFlagStereo;
  UpdateChannelsForNewData(*this, newData, newLength, sndFile, m_flags & formatBits, ~m_flags & formatBits);
  void* old = m_data;
  m_data = newData;
  m_length = newLength;
  if (old != newData)
    FreeSampleBuffer(old);
}

void UpdateChannelsForNewData(const SampleRecord& sample, const void* newData, uint32_t newLength, CSoundFile& sndFile,
                              uint32_t setFlags, uint32_t clearFlags) {
  // A sample without data has no playing channels: channels with no data play nothing of it.
  if (sample.m_data == nullptr)
    return;
  const bool rescaleRate = sample.m_c5Rate != 0 && !sndFile.IsTypeIn(ModTypeTransposeFinetune);
  const bool proportional = sndFile.m_playBehaviour[CompatPeriodIsFrequency];
  for (ChannelState& channel : sndFile.m_PlayState.channels) {
    if (channel.currentData != sample.m_data)
      continue;
    channel.currentData = newData;
    // The upper 32 bits of position are the whole frame, so a channel beyond the new end restarts
    // at frame 0.
    if ((channel.position >> 32) > newLength)
      channel.position = 0;
    channel.length = std::min(channel.length, newLength);
    const bool sustain =
        (channel.flags & ChnLoop) && !(channel.flags & ChnKeyReleased) && (sample.m_flags & SampleFlagSustainLoop);
    channel.loopStart = sustain ? sample.m_sustainStart : sample.m_loopStart;
    channel.loopEnd = sustain ? sample.m_sustainEnd : sample.m_loopEnd;
    channel.flags = (channel.flags | setFlags) & ~clearFlags;
    // A channel that never took a rate has nothing to rescale from.
    if (channel.period > 0 && rescaleRate && channel.sampleRate != 0) {
      const uint64_t from = proportional ? sample.m_c5Rate : channel.sampleRate;
      const uint64_t to = proportional ? channel.sampleRate : sample.m_c5Rate;
      const uint64_t scaled = (static_cast<uint64_t>(channel.period) * from + to / 2) / to;
      channel.period = static_cast<int32_t>(std::min<uint64_t>(scaled, INT32_MAX));
      channel.sampleRate = sample.m_c5Rate;
    }
  }
}

}  // namespace Korvane
