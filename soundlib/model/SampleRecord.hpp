// One sample slot of a module: PCM data with loop points, pitch reference, auto-vibrato and cue
// points (or an FM patch), and the guarded data buffer the mixer reads without bounds checks.
// Filled by the format readers and the sample decoder, read by the playback engine and the mixer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "soundlib/model/ModLimits.hpp"
#include "soundlib/model/ModuleType.hpp"

namespace Korvane {

class CSoundFile;
struct ChannelState;

// Bits of SampleRecord::m_flags. Bits 0x0001 to 0x0200 are copied into a channel's flags at note start.
enum SampleFlagBits : uint16_t {
  SampleFlag16Bit = 0x0001,
  SampleFlagLoop = 0x0002,
  SampleFlagPingPongLoop = 0x0004,
  SampleFlagSustainLoop = 0x0008,
  SampleFlagPingPongSustain = 0x0010,
  SampleFlagPanning = 0x0020,
  SampleFlagStereo = 0x0040,
  SampleFlagReverse = 0x0080,
  SampleFlagSurround = 0x0100,
  SampleFlagOpl = 0x0200,
  SampleFlagMuted = 0x0400,
  SampleFlagNormalised = 0x2000,
  SampleFlagOwnFormatOnly = 0x4000,
  SampleFlagNoDefaultVolume = 0x8000,
};

// The 12 FM register bytes an OPL sample carries in place of its cue points.
using OplPatch = std::array<uint8_t, 12>;

// Layout of the data buffer around the frames of a sample (in frames unless said otherwise).
inline constexpr uint32_t kSampleBufferExtraFrames = 208;  // frames added to every allocation
inline constexpr uint32_t kSampleBufferLeadBytes = 64;     // guard bytes before frame 0
inline constexpr uint32_t kSamplePadFrames = 16;           // copies of the first/last frame
inline constexpr uint32_t kLoopWindowFrames = 64;          // loop as played across its end
inline constexpr uint32_t kLoopWindowEndPosition = 31;     // window position of the last loop frame
inline constexpr uint32_t kCuePointCount = 9;
inline constexpr uint32_t kCuePointUnset = 0x10000000;

// (length + 208) x bytes per frame; 0 for an empty or over-long sample or when the size overflows.
uint32_t GetSampleAllocationSize(uint32_t length, uint32_t bytesPerFrame);
// Zero-filled buffer for that size; the result points 64 bytes into the allocation. Null for a size
// of 0 and for bytes the load budget refuses (both about the file); std::bad_alloc when memory runs
// out, which says nothing about the file.
void* AllocateSampleBuffer(uint32_t length, uint32_t bytesPerFrame);
void FreeSampleBuffer(void* data);

// Fill a 64-frame loop window from the N loop frames as playback would step through them across
// the loop end: position 31 holds the last loop frame. direction +1 writes positions 31..63,
// -1 positions 31..0. skipEndFrame: a ping-pong loop does not play its turning frame twice.
void CopyLoopWrapWindow8(int8_t* window, const int8_t* loop, uint32_t loopFrames, uint32_t channels, bool pingPong,
                         bool skipEndFrame, int direction);
void CopyLoopWrapWindow16(int16_t* window, const int16_t* loop, uint32_t loopFrames, uint32_t channels, bool pingPong,
                          bool skipEndFrame, int direction);

// Pitch of a rate relative to 8363 Hz as semitones and 1/128 semitones, and back.
std::pair<int8_t, int8_t> RateToTranspose(uint32_t rate);
uint32_t TransposeToRate(int8_t transpose, int8_t finetune);

// A plain value without constructor; its only owned resource is m_data.
struct SampleRecord {
  uint32_t m_length;
  uint32_t m_loopStart;
  uint32_t m_loopEnd;  // exclusive
  uint32_t m_sustainStart;
  uint32_t m_sustainEnd;    // exclusive
  void* m_data;             // first frame of a buffer from AllocateSampleBuffer; interleaved when stereo
  uint32_t m_c5Rate;        // Hz at middle C
  uint16_t m_pan;           // 0..256, applies with SampleFlagPanning
  uint16_t m_volume;        // 0..256
  uint16_t m_globalVolume;  // 0..64
  uint16_t m_flags;         // SampleFlagBits
  int8_t m_transpose;       // semitones relative to 8363 Hz
  int8_t m_finetune;        // 1/128 semitone
  uint8_t m_vibratoType;    // 0 sine, 1 square, 2 ramp up, 3 ramp down, 4 random
  uint8_t m_vibratoSweep;
  uint8_t m_vibratoDepth;
  uint8_t m_vibratoRate;
  uint8_t m_rootNote;  // note number + 1 of the recording, 0 = none
  char m_fileName[22];
  // Frame positions for the offset-to-cue command; an OPL sample keeps its patch in the first three words.
  uint32_t m_cuePoints[kCuePointCount];

  uint8_t GetBytesPerFrame() const;
  uint8_t GetChannelCount() const;
  uint32_t DataSizeBytes() const;
  bool HasSampleData() const { return m_length != 0 && m_data != nullptr; }
  bool IsOpl() const { return (m_flags & SampleFlagOpl) != 0; }

  template <typename T>
  T* Frames() const {
    return static_cast<T*>(m_data);
  }

  void ReleaseData();
  // Allocates a zeroed buffer for m_length frames; returns its size in bytes, or 0 when the length
  // is 0 or the load budget refuses it. Out of memory leaves as std::bad_alloc.
  uint32_t CreateData();
  bool CloneDataFrom(const SampleRecord& other);

  void ResetForType(ModuleType moduleType);
  void ClampLoopPoints();
  // Repairs the loops and rebuilds the pads and loop windows; needed after every change of data or loops.
  void BuildLoopLookahead(CSoundFile& sndFile, bool updateChannels);
  // Channels playing this sample take over its current loop or sustain loop.
  void RefreshPlayingChannelLoops(std::span<ChannelState> channels) const;
  void AssignLoop(uint32_t start, uint32_t end, bool enable, bool pingPong, CSoundFile& sndFile);
  void AssignSustainLoop(uint32_t start, uint32_t end, bool enable, bool pingPong, CSoundFile& sndFile);

  void StoreRateAsTranspose();
  void StoreTransposeAsRate();
  uint32_t GetPlaybackRate(ModuleType moduleType) const;
  void ScaleRateByOctaves(double octaves);

  bool HasActiveCuePoints() const;
  bool HasNonDefaultCuePoints() const;
  void SetCuePointsEvery2048();
  void SetCuePointsEvery64K();
  void ClearCuePoints();

  void SetOplInstrument(bool enable, const OplPatch& patch);
  OplPatch GetOplPatch() const;

  void AdaptToType(ModuleType fromType, ModuleType toType);

  // Editing while the module may be playing; each rebuilds the loop look-ahead. An `end` of 0 or
  // beyond the length means the whole sample. All fail on a sample without data.
  bool Reverse(uint32_t start, uint32_t end, CSoundFile& sndFile);
  bool Invert(uint32_t start, uint32_t end, CSoundFile& sndFile);
  // Crossfades the frames before the loop end into those before the loop start (and, with
  // afterLoop, the frames after the end from the loop start); fadeLaw 0 is linear.
  bool CrossfadeLoop(uint32_t fadeFrames, int32_t fadeLaw, bool afterLoop, bool useSustain, CSoundFile& sndFile);
  // Mode 0 mixes both channels, 1 or 3 keeps the left one, others the right one.
  bool ConvertToMono(CSoundFile& sndFile, int mode);
  bool ConvertToStereo(CSoundFile& sndFile);
  // This stereo sample's channels into two mono records (either may be this one).
  bool SplitStereo(SampleRecord& left, SampleRecord& right, CSoundFile& sndFile);
  // Takes over a buffer from AllocateSampleBuffer and frees the old one, moving playing channels along.
  void ReplaceData(void* newData, uint32_t newLength, CSoundFile& sndFile);

private:
  void StoreOplPatch(const OplPatch& patch);
};

// A sample built beside the slots (a decode before it is handed over, a copy a render reads from):
// it owns its buffer and frees it when it goes away, so an exception passing through the code that
// fills it leaks nothing. A slot takes the buffer with TakeData.
class ScratchSample {
public:
  ScratchSample();
  // The fields of `settings`, without its buffer.
  explicit ScratchSample(const SampleRecord& settings);
  ~ScratchSample() { record.ReleaseData(); }
  ScratchSample(ScratchSample&& other) noexcept;
  ScratchSample& operator=(ScratchSample&& other) noexcept;
  ScratchSample(const ScratchSample&) = delete;
  ScratchSample& operator=(const ScratchSample&) = delete;

  // The buffer for its new owner; the scratch record is left without one.
  void* TakeData() { return std::exchange(record.m_data, nullptr); }

  SampleRecord record;
};

// Moves the channels that play a sample's buffer over to a new buffer: position, length and loop
// points are fitted to it, the flags get `setFlags` and lose `clearFlags`, and the pitch follows
// a changed rate.
void UpdateChannelsForNewData(const SampleRecord& sample, const void* newData, uint32_t newLength, CSoundFile& sndFile,
                              uint32_t setFlags, uint32_t clearFlags);
// destination[i] = fadeIn[i] x (i/n)^e + fadeOut[i] x ((n-i)/n)^e, truncated and saturated.
void CrossfadeValues16(const int16_t* fadeIn, const int16_t* fadeOut, int16_t* destination, uint32_t count,
                       double exponent);
void CrossfadeValues8(const int8_t* fadeIn, const int8_t* fadeOut, int8_t* destination, uint32_t count,
                      double exponent);

// The module's sample slots 0..3999 (slot 0 exists and stays unused). Every slot starts empty and
// reset for no format; the slots release their data when the module goes away.
class SampleSlots {
public:
  SampleSlots();
  ~SampleSlots() { ReleaseAll(); }
  SampleSlots(const SampleSlots&) = delete;
  SampleSlots& operator=(const SampleSlots&) = delete;

  SampleRecord& operator[](size_t slot) { return m_slots[slot]; }
  const SampleRecord& operator[](size_t slot) const { return m_slots[slot]; }
  SampleRecord* begin() { return m_slots; }
  SampleRecord* end() { return m_slots + MaxSampleSlots; }
  const SampleRecord* begin() const { return m_slots; }
  const SampleRecord* end() const { return m_slots + MaxSampleSlots; }

  void ReleaseAll();

private:
  SampleRecord m_slots[MaxSampleSlots];
};

}  // namespace Korvane
