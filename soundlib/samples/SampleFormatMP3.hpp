// MPEG audio: the frame-header check, the frame reader with which the MO3 loader walks frames, and
// the import of a whole MPEG audio stream as a 16-bit sample. The sample-file import, the WAV
// reader and the MO3 loader call these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "zrk/io_read/filereader.hpp"

namespace Korvane {

class CSoundFile;
struct SampleRecord;

struct MPEGFrameInfo {
  std::uint16_t frameLength = 0;   // bytes
  std::uint16_t sampleValues = 0;  // samples per frame x channels
  bool valid = false;
  bool isTag = false;  // a "Xing" or "Info" frame
};

bool IsValidMPEGFrameHeader(const std::uint8_t (&header)[3]);

// Reads the frame header at the reader's position and, for frames long enough to carry one, the side
// information behind it to tell a "Xing" or "Info" tag frame.
MPEGFrameInfo ReadMPEGFrameInfo(zrk::IO::FileReader& file);

// Decodes MPEG audio one frame at a time into signed 16-bit values. The stream is fed to libmpg123
// in pieces as it asks for them; decoding stops at the first error, at the end of the data, or when
// the stream changes its rate or channel count.
//
// One libmpg123 decoder decodes the whole stream unless that costs out of proportion. libmpg123 pays
// for each frame that decodes short (a frame too short for its bit allocation, a layer III frame
// whose side information it refuses or a granule of which fails to decode) with a loop over every
// frame it has read since it was opened, so that a stream of such frames costs the square of its
// length: 200,000 free-format frames of 5 bytes took 40 s. It fills what did not decode with zeros:
// whole slots at the end of a layer I or II frame, and in layer III the granule that failed and
// those after it. Counted as frames that may have decoded short are layer I and II frames whose last
// slot is silent, and layer III frames whose side information libmpg123 refuses or that are silent
// from a granule on that carries main data (a granule without main data cannot fail, so silence as
// encoders write it does not count); where the loop over the frames counted passes `kShortFrameCost`
// per frame the decoder has read, a fresh decoder takes over. Where a share f of the frames is
// counted, that is after about 8,192 / f frames (every frame: 8,192). Streams that stay below the
// bound give one decoder's values by construction: lame's streams count only the frames just before
// an onset after digital silence (one for each hit of drums between silence: 1.6% of the frames at
// 48 kHz and 128 kbit/s, 7% in MPEG 2.5 at 11,025 Hz), so only streams of such onsets every few
// frames, or with dense damage, restart within a sample's length.
//
// A fresh decoder goes on as one decoder for the whole stream would only if it holds at the seam
// what that decoder carries from frame to frame: the synthesis filter's last 16 slots of subband
// samples and its window's phase, the overlap of the last layer III granule, the bit-reservoir
// count, and the bytes of libmpg123's two frame buffers that later frames read. Damage makes this
// reach far back: a layer III frame reads main_data_begin bytes back from the end of the frame
// before, and where the frames before carried less (frames without main data, or of another layer)
// it reads what the buffer still holds from earlier frames; a frame whose side information
// libmpg123 refuses counts its main data into the reservoir and copies none of it; frames of
// another layer leave the last overlap in place; a granule libmpg123 fails to decode gives zeros,
// leaves the filters as they were and does not move the window; a layer I or II frame too short for
// its bit allocation gives the filter only the slots its bits cover, and zeros for the rest.
// `CarriedState` follows the buffers and the count for one decoder, and the values each frame gave
// tell which granules decoded (a granule that carries main data and gives only zeros decoded where
// the filters carried no sound before it, as the frame before an onset does, and failed where they
// did, since a granule that decodes then gives sound) and which slots were surely given. A restart
// starts the fresh decoder on the frame from which on it decodes, without output, every frame that
// state comes from, at a frame where one decoder's window stood where a fresh decoder's stands or,
// where none within reach does (after an odd number of MPEG 1 frames whose second granule alone
// failed), after made-up silent granules that move its window there; and checks that it reads the
// frames the running decoder read. A due restart wants as well every byte of the buffers that
// frames after the seam may still read: a damaged frame may point back as far as the reservoir
// count allows, which where frames are short reaches bytes left there by frames hundreds of frames
// before. A frame that reads bytes the running decoder never had makes a fresh decoder start
// further back. A start reaches back `kMaxPrimingFrames` at most: where no start within reach holds
// all that later frames may read, a due restart waits for a seam at which one does, up to
// `kMaxPostponedFrames` frames; then it takes one that holds what the seam's frames read, or starts
// as near as it can (a stream damaged past that reach may then decode differently, in proportion).
// Values after a seam equal one decoder's, or differ by 1 in a few where the window stands
// elsewhere (which changes only the rounding): where the values do not tell that a granule failed
// (it failed while the filters were silent), in MPEG 1 after layer I or II frames that gave fewer
// slots (their phase is counted as if they gave all), and where frames the fresh decoder decodes
// before the seam read bytes it lacks and fail in it alone. With a fresh decoder every 1 to 300
// frames in lame's streams at low rates, that was so in 120 of 400 runs with random damage, 41 of
// 200 with random reservoir pointers and 55 of 100 with random side information (6 of 48 in MPEG
// 1), and 1 to 4 values in a million in undamaged MPEG 2 and 2.5.
class MP3FrameDecoder {
public:
  static constexpr std::size_t kMaxFrameValues = 2304;
  // What libmpg123's loop may cost, summed over the frames that decode short, per frame the decoder
  // has read, before a fresh decoder takes over: where every frame decodes short, a fresh decoder
  // every 8,192 frames.
  static constexpr std::uint32_t kShortFrameCost = 4096;
  static constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
  // The setting of the thread (set by the scopes below; no forced seams and `kShortFrameCost`).
  static constexpr std::uint32_t kThreadSetting = 0;

  // While it lives, decoders made on this thread with `kThreadSetting` start afresh every
  // `framesPerDecoder` frames as well, and where short frames cost more than `shortFrameCost` per
  // frame read (`kNever` for both: one decoder whatever it costs): tests put many seams into short
  // streams on every path that imports one.
  class RestartScope {
  public:
    explicit RestartScope(std::uint32_t framesPerDecoder, std::uint32_t shortFrameCost = kShortFrameCost);
    ~RestartScope();
    RestartScope(const RestartScope&) = delete;
    RestartScope& operator=(const RestartScope&) = delete;

  private:
    std::uint32_t m_previousInterval;
    std::uint32_t m_previousCost;
  };

  struct Frame {
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::size_t values = 0;  // frames x channels
    std::array<std::int16_t, kMaxFrameValues> pcm{};
  };

  MP3FrameDecoder(const std::byte* data, std::size_t size, std::uint32_t framesPerDecoder = kThreadSetting,
                  std::uint32_t shortFrameCost = kThreadSetting);
  ~MP3FrameDecoder();
  MP3FrameDecoder(const MP3FrameDecoder&) = delete;
  MP3FrameDecoder& operator=(const MP3FrameDecoder&) = delete;

  // The next frame with audio; false once decoding has stopped.
  bool DecodeFrame(Frame& frame);
  // The next frame's rate, channels and number of values, without decoding its audio (`pcm` is left
  // as it was); the frames are those DecodeFrame gives.
  bool SkipFrame(Frame& frame);
  // The fresh decoders that took over so far.
  std::uint64_t Restarts() const { return m_restarts; }

private:
  // The most frames a fresh decoder decodes without output before its seam: with a byte of main data
  // a frame, 511 for the bytes the seam's frames read back and as many before them for the reservoir
  // count. Damage that spans fewer frames, and reads bytes left by frames less far back, decodes as
  // one decoder decodes it.
  static constexpr std::uint64_t kMaxPrimingFrames = 1024;
  // The most frames a due restart waits for a seam at which a fresh decoder goes on as one decoder.
  // Where all frames decode short the wait costs a quarter more (a benchmark row).
  static constexpr std::uint64_t kMaxPostponedFrames = kMaxPrimingFrames;
  static constexpr std::uint64_t kNoFrame = std::numeric_limits<std::uint64_t>::max();
  // The synthesis filter holds the last 16 slots of 32 subband samples.
  static constexpr unsigned kSynthesisSlots = 16;
  static constexpr std::size_t kSubbands = 32;  // values a slot gives each channel
  static constexpr std::size_t kFeedBytes = 16384;

  // A frame as one decoder reads it.
  struct FrameMark {
    std::size_t offset = 0;   // where the frame begins in the data
    std::uint64_t index = 0;  // its number in the stream
    // The earliest frame whose bytes it reads from libmpg123's buffers (its own number when none
    // before); layer III frames read the main data of frames before.
    std::uint64_t reads = 0;
    std::uint64_t previousLayerIII = kNoFrame;  // the last layer III frame before it
    std::uint16_t mainData = 0;                 // layer III: bytes it adds to the reservoir count
    std::uint16_t reservoir = 0;                // the reservoir count before it
    std::uint8_t slots = 0;                     // slots of 32 subband samples it gives the synthesis filter
    std::uint8_t window = 0;                    // the synthesis window's phase before it
    std::uint8_t layer = 0;
    // Bit g: granule g (layer III in MPEG 1 has two) decoded, as its values tell: it, or a granule after
    // it, gave a value other than 0, or it could not fail. libmpg123 fills a granule it fails to decode,
    // and every granule of the frame after it, with zeros and leaves the filters as they were.
    std::uint8_t decoded = 0;
    // Layer III, bit g: granule g carries main data; one without cannot fail to decode. All bits for
    // frames whose side information was not read.
    std::uint8_t granulesWithMainData = 0xFF;
    bool refused = false;  // layer III side information libmpg123 refuses: the frame decodes to nothing
    bool mpeg1 = false;
    bool freeFormat = false;
    bool resynced = false;  // libmpg123 searched for it past other bytes, which empties the reservoir
  };

  // What a fresh decoder must hold as one decoder holds it: every byte of libmpg123's buffers that
  // frames after the seam can still read, what the seam's frames read, or as much as it can.
  enum class Reach : std::uint8_t { LaterFrames, SeamFrames, AsNearAsItCan };

  // Where a fresh decoder starts, and the earliest frame whose bytes it then holds as one decoder.
  struct RestartPlan {
    std::uint64_t start = 0;
    std::uint64_t holdsFrom = 0;
  };

  struct Stream;
  class CarriedState;

  bool NextFrame(Frame& frame, bool decode);
  std::unique_ptr<Stream> Open(std::size_t offset, bool readAhead) const;
  bool Parse(Stream& stream);
  FrameMark& Mark(const Stream& stream, std::uint64_t index, bool decode);
  bool Known(std::uint64_t index) const { return index < m_marked && m_marked - index <= m_marks.size(); }
  const FrameMark& MarkAt(std::uint64_t index) const { return m_marks[index % m_marks.size()]; }
  void RestartIfDue(const FrameMark& frame);
  bool Decoded(FrameMark& frame, const std::int16_t* values, std::size_t count);
  static std::uint8_t SoundingGranules(const FrameMark& frame, const std::int16_t* values, std::size_t count);
  bool LastSlotSounds(const std::int16_t* begin, const std::int16_t* end) const;
  static std::uint8_t SlotsSurelyGiven(const FrameMark& frame, const std::int16_t* values, std::size_t count,
                                       std::uint8_t channels);
  bool Plan(const FrameMark& seam, Reach reach, RestartPlan& plan) const;
  // Made-up frames that move a fresh decoder's synthesis window to where one decoder's stood before
  // the frame `start`; none where it stands there.
  std::vector<unsigned char> WindowPreamble(const FrameMark& start) const;
  bool Restart(const FrameMark& seam, const RestartPlan& plan, bool bestEffort, std::uint64_t& primed);

  const std::byte* m_data = nullptr;
  std::size_t m_size = 0;
  std::unique_ptr<Stream> m_stream;
  std::unique_ptr<CarriedState> m_carried;
  // The frames of the stream as one decoder reads them, the last `kMaxPrimingFrames` + 1 of them.
  std::vector<FrameMark> m_marks;
  std::uint64_t m_marked = 0;      // frames marked so far
  std::size_t m_lastFrameEnd = 0;  // where the last frame marked ends in the data
  std::uint64_t m_nextIndex = 0;   // the number of the next frame the running decoder reads
  // The running decoder holds the bytes one decoder holds that came from this frame or later.
  std::uint64_t m_holdsFrom = 0;
  std::uint64_t m_firstSounding = kNoFrame;  // the first frame that gave a value other than 0
  // The last slot the synthesis filter was given gave a value other than 0: the filters still carry
  // sound, which the next granule that decodes gives as well.
  bool m_filtersSound = false;
  std::uint64_t m_framesPerDecoder = kNever;
  std::uint64_t m_shortFrameCost = kShortFrameCost;
  std::uint64_t m_framesInDecoder = 0;  // frames the running decoder gave since its seam
  // libmpg123's loop in the running decoder so far: for each frame that may have decoded short, the
  // frames the decoder had read by then. And the frames it has read.
  std::uint64_t m_shortCost = 0;
  std::uint64_t m_framesRead = 0;
  std::uint64_t m_dueSince = kNoFrame;  // a restart has been due since this frame of `m_framesInDecoder`
  std::uint64_t m_nextAttempt = 0;      // a due restart whose fresh decoder read other frames waits until then
  std::uint64_t m_restarts = 0;
  // Frames that restarts for bytes the running decoder lacks may still decode without output; one
  // more for each frame given, so that they cost no more than the decoding they mend.
  std::uint64_t m_primingCredit = kMaxPrimingFrames;
  bool m_formatKnown = false;
  std::uint32_t m_sampleRate = 0;
  std::uint8_t m_channels = 0;
};

// The most frames of audio a byte of MPEG audio is decoded to. The densest streams lame writes hold
// 24 (MPEG 2 layer III at 8 kbit/s and 24 kHz, constant or VBR -V 9 silence; at 22.05 kHz 22); at its
// lowest rates MPEG 2.5 holds 12 (12 kHz) and 8 (8 kHz), MPEG 1 layer III at 32 kbit/s 12 (48 kHz)
// and 11 (44.1 kHz). By the frame sizes, layer II holds the same as layer III (24 at 8 kbit/s and
// 24 kHz, 12 at 32 kbit/s and 48 kHz) and layer I at most 12. Free-format frames written by hand reach
// 230 (layer II frames of 5 bytes); streams past the bound are cut there.
inline constexpr std::uint64_t kMaxMPEGFramesPerByte = 32;
// A frame limit that decodes the whole stream, up to the bound per byte.
inline constexpr std::uint32_t kWholeMPEGStream = std::numeric_limits<std::uint32_t>::max();

// Decodes an MPEG audio stream into `record`: its length, 16-bit and stereo flags and a new data
// buffer, which the record then owns (an old buffer is the caller's to free or hand over first). The
// buffer is sized once, from the frames the stream holds, before anything is decoded, and taken from
// the running load's sample budget. The stream's rate goes to `sampleRate`. False, with the record
// untouched, when the stream is not MPEG audio, decodes to nothing or its buffer cannot be had.
// Decoding stops at the end of the MPEG frame that reaches `maxFrames` frames, or
// `kMaxMPEGFramesPerByte` for each byte of the stream (at least one frame is decoded), and at the
// most frames a sample holds (`MaxSampleFrames`), inside the frame that passes them; `cut` tells
// whether the bound per byte or that of a sample cut the stream.
bool DecodeMP3Sample(SampleRecord& record, zrk::IO::FileReader& file, std::uint32_t& sampleRate,
                     std::uint32_t maxFrames = kWholeMPEGStream, bool* cut = nullptr);

// Refuses an MPEG audio file that shows it is one (by its ID3v2 tag, or by the magic of a "Xing" or
// "Info" frame first, even where the file ends inside that frame) but ends before any of its audio
// decodes: inside its tags or first frame, or with less than a frame header after its first frame.
// The log says why, the slot stays as it was, and the sample-file dispatcher offers the file to no
// further importer (CSoundFile::RefuseCutSampleFile). False either way.
bool RefuseMPEGFileCutBeforeAudio(CSoundFile& sndFile, std::uint16_t slot, const zrk::IO::FileReader& file);

// Replaces sample slot `sample` (1..3999) with the decoded stream, or with its first `maxFrames`
// frames as above; a stream cut by the bound per byte or that of a sample is logged. With
// `keepSettings` the caller keeps the sample's name, rate and type conversion, and its own rules
// for a cut stream; otherwise they are set from the stream, a whole stream's import that the file
// shows cut is logged as truncated, and one cut before its audio is refused as above. The slot
// stays untouched when the stream is not MPEG audio or decodes to nothing.
bool ImportMP3SampleFile(CSoundFile& sndFile, std::uint16_t sample, zrk::IO::FileReader& file, bool keepSettings,
                         std::uint32_t maxFrames = kWholeMPEGStream);

}  // namespace Korvane
