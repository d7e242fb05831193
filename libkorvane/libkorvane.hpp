// The public C++ interface of libkorvane: the exception every library error is raised with, the
// class `korvane::module` through which a caller opens, renders, configures and queries one module,
// and the free functions that need no module (versions, library information, format probing).
// This header stands alone: it needs only the standard library and exposes nothing of the engine.
//
// Threads: nothing is locked. Call one module from one thread at a time (the getters too).
// Separate modules may play on separate threads, but create them one at a time: every module
// (with its plug-ins) is seeded at creation from one process-wide random generator without a lock.
#ifndef LIBKORVANE_LIBKORVANE_HPP
#define LIBKORVANE_LIBKORVANE_HPP

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What the shared library exports: the library is built with hidden visibility, and only what
// carries this mark is reachable from outside it.
#if defined(__GNUC__)
#define LIBKORVANE_CXX_API __attribute__((visibility("default")))
#else
#define LIBKORVANE_CXX_API
#endif

namespace korvane {

// Every error that a call of this header raises (the one exception: copying a `module_ext`). An
// error of the standard library met on the way leaves as one with its text, and running out of
// memory reads "out of memory"; only exceptions of the caller's own types, thrown by its input or
// log stream, pass unchanged. The message lives in memory of its own, so an exception can be raised
// even when the text cannot be stored; it then reports "out of memory".
class LIBKORVANE_CXX_API exception : public std::exception {
public:
  explicit exception(const std::string& text) noexcept;
  exception(const exception& other) noexcept;
  exception(exception&& other) noexcept;
  exception& operator=(const exception& other) noexcept;
  exception& operator=(exception&& other) noexcept;
  ~exception() noexcept override;
  const char* what() const noexcept override;

private:
  char* m_text = nullptr;
};

// Library version, major << 24 | minor << 16 | patch (0.7.0 is 0x00070000), and the engine's core
// version word.
LIBKORVANE_CXX_API std::uint32_t get_library_version();
LIBKORVANE_CXX_API std::uint32_t get_core_version();

// Library information by key, UTF-8; "" for any other key. The keys: "library_version" (the full
// version text), "library_version_major", "library_version_minor", "library_version_patch",
// "library_version_prerel", "library_version_is_release" ("1" or "0"), "library_features",
// "core_version", "source_url", "source_date", "source_revision", "source_is_modified",
// "source_has_mixed_revision", "source_is_package", "build", "build_compiler", "credits", "contact",
// "license", "url", "support_forum_url", "bugtracker_url".
LIBKORVANE_CXX_API std::string get_string(const std::string& key);

// The file extensions of the formats and containers the library reads, without a dot ("mod", ...).
LIBKORVANE_CXX_API std::vector<std::string> get_supported_extensions();
// Whether an extension (without the dot, in any case) is one of those.
LIBKORVANE_CXX_API bool is_extension_supported(const std::string& extension);
LIBKORVANE_CXX_API bool is_extension_supported(std::string_view extension);
// A string literal or C string fits the two forms above equally well, so it would not compile
// without this one. A null pointer names no extension.
inline bool is_extension_supported(const char* extension) {
  return extension != nullptr && is_extension_supported(std::string_view(extension));
}

// Header probing: which detection stages to run, and the answers.
enum probe_flags : std::uint64_t {
  probe_flags_modules = 0x1,
  probe_flags_containers = 0x2,
  probe_flags_default = 0x3,
};
enum probe_result : int {
  probe_result_match = 1,
  probe_result_no_match = 0,
  probe_result_need_more_data = -1,
};

// How many bytes of a file's head the probe wants (2048).
LIBKORVANE_CXX_API std::size_t probe_file_header_get_recommended_size();
// Whether a file's first bytes look like a module the library reads, without loading it: a
// probe_result. `filesize` is the whole file's size; a short head may answer need_more_data.
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size,
                                         std::uint64_t filesize);
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size,
                                         std::uint64_t filesize);
// For a head whose file's total size is unknown.
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size);
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size);
// Reads up to the recommended size from where the stream stands, also on a stream that can seek
// (loading and `could_open_probability` read that from its start); the bytes read are consumed.
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, std::istream& stream);

// A probability between 0 and 1 that the stream holds a module the library can play. The effort
// (0..1) chooses between a header probe and a partial or full load. The alias is the same call.
// A stream that can seek is read from its start, wherever it stands; one that cannot, from where it
// stands. An error while it probes or loads answers 0.
LIBKORVANE_CXX_API double could_open_probability(std::istream& stream, double effort = 1.0,
                                                 std::ostream& log = std::clog);
LIBKORVANE_CXX_API double could_open_probability_alias(std::istream& stream, double effort = 1.0,
                                                       std::ostream& log = std::clog);

// Render parameters of `module::set_render_param` and `module::get_render_param`, all int32.
enum render_param : int {
  // Output gain in millibel (1/100 dB), default 0; any value (above +70000 counts as +70000).
  KORVANE_RENDER_MASTER_GAIN_MILLIBEL = 1,
  // Stereo separation in percent, default 100; 0 is mono, 200 twice as wide; a negative value throws
  // "negative stereo separation" and changes nothing.
  KORVANE_RENDER_STEREO_SEPARATION_PERCENT = 2,
  // Interpolation taps: 1 nearest, 2 linear, 3..7 cubic (reads back 4), 0 or 8 and more 8-tap sinc
  // (the default, reads back 8); negative values throw.
  KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH = 3,
  // Volume ramp length in milliseconds; -1 the default (about 0.4 ms up, 1 ms down), 0 none.
  KORVANE_RENDER_VOLUME_RAMPING = 4,
};

// The fields of a pattern cell, as the pattern queries address them. Notes: 0 none, 1..120 C-0..B-9,
// 253 fade, 254 cut, 255 off; the commands are the library's own effect numbers.
enum pattern_cell_field : int {
  KORVANE_COMMAND_NOTE = 0,
  KORVANE_COMMAND_INSTRUMENT = 1,
  KORVANE_COMMAND_VOLUMEEFFECT = 2,
  KORVANE_COMMAND_EFFECT = 3,
  KORVANE_COMMAND_VOLUME = 4,
  KORVANE_COMMAND_PARAMETER = 5,
};

class module_impl;

// One opened module. Construction loads it (or throws "error loading file"); the input needs to
// stay valid only while the constructor runs, the log stream as long as the module lives. The
// initial ctls (key to value text, see `get_ctls`) are set before and again after the load, so the
// "load." keys take effect; unknown keys among them are skipped, a refused value throws.
class LIBKORVANE_CXX_API module {
public:
  using initial_ctls_map = std::map<std::string, std::string>;

  // From a stream, a container of the file's bytes, a begin/end pair or a pointer and size. A stream
  // that can seek is read from its start, wherever it stands; one that cannot, from where it stands.
  explicit module(std::istream& stream, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  explicit module(const std::vector<std::byte>& data, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  explicit module(const std::vector<std::uint8_t>& data, std::ostream& log = std::clog,
                  const initial_ctls_map& ctls = {});
  explicit module(const std::vector<char>& data, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module(const std::byte* begin, const std::byte* end, std::ostream& log = std::clog,
         const initial_ctls_map& ctls = {});
  module(const std::uint8_t* begin, const std::uint8_t* end, std::ostream& log = std::clog,
         const initial_ctls_map& ctls = {});
  module(const char* begin, const char* end, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module(const std::byte* data, std::size_t size, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module(const std::uint8_t* data, std::size_t size, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module(const char* data, std::size_t size, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module(const void* data, std::size_t size, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});

  // A module is never copied: both raise korvane::exception.
  module(const module&);
  module& operator=(const module&);

  virtual ~module();

  // Plays subsong 0..get_num_subsongs()-1 from its start, or with -1 all of them one after the
  // other; anything else throws "invalid subsong". A new module plays subsong 0 only.
  void select_subsong(std::int32_t subsong);
  std::int32_t get_selected_subsong() const;
  // How often the song plays again after its end: 0 (the default) once, n then n more times, -1 (or
  // any value below) forever. A positive count goes down by one at each repeat, and
  // `get_repeat_count` reads what is left.
  void set_repeat_count(std::int32_t count);
  std::int32_t get_repeat_count() const;
  // Time bases: the duration is measured once, at the tempo the song is written in, and
  // "play.tempo_factor" does not change it; positions, time seeks and the times the seeks return
  // count the seconds rendered, with the tempo factor (at 2, a song of 60 s ends after 30 s of
  // output, and a seek to 10 s goes to the row that 10 s of that output reach). The duration is
  // also measured at one mix rate: the one in force when the subsong list is made (at load, 48000 Hz;
  // with "load.skip_subsongs_init", at each call, the rate of the last render). It is exact there;
  // output at another rate ends a little earlier or later, since every tick is a whole number of
  // frames at each rate (at 44100 Hz by up to about a fifth of a second over a long song, at 8000 Hz
  // by up to a few seconds).
  //
  // Length in seconds of the selected subsong (of all of them together with -1), once through.
  double get_duration_seconds() const;
  // Seeks to a time in seconds from the selected subsong's start (the first's, with -1) and returns
  // the position reached. A time past the end moves to the end; a negative time moves to the end of
  // the selected subsong (with -1, of the first, and the later ones still play).
  double set_position_seconds(double seconds);
  // Seconds played since the start of the selected subsong (or of the first, with -1).
  double get_position_seconds() const;
  // Seeks to a row of an entry of the order list and returns the position in seconds; an order or
  // row that does not exist changes nothing and returns the current position.
  double set_position_order_row(std::int32_t order, std::int32_t row);

  // A render parameter (`render_param`: gain, stereo separation, interpolation taps, ramping);
  // an unknown parameter throws "unknown render param", a value the parameter refuses its own error.
  std::int32_t get_render_param(int param) const;
  void set_render_param(int param, std::int32_t value);

  // Rendering at `samplerate` Hz into the caller's buffers of `count` frames; quad is front left,
  // front right, rear left, rear right. Returns the frames written; fewer than asked (then 0) once
  // the song has ended. 16-bit output is dithered (ctl "dither"); float output (full scale 1.0) is
  // neither dithered nor clipped. A null buffer throws "null pointer", a sample rate of 0 or below
  // "invalid samplerate".
  std::size_t read_mono(std::int32_t samplerate, std::size_t count, std::int16_t* mono);
  std::size_t read_stereo(std::int32_t samplerate, std::size_t count, std::int16_t* left, std::int16_t* right);
  std::size_t read_quad(std::int32_t samplerate, std::size_t count, std::int16_t* left, std::int16_t* right,
                        std::int16_t* rear_left, std::int16_t* rear_right);
  std::size_t read_float_mono(std::int32_t samplerate, std::size_t count, float* mono);
  std::size_t read_float_stereo(std::int32_t samplerate, std::size_t count, float* left, float* right);
  std::size_t read_float_quad(std::int32_t samplerate, std::size_t count, float* left, float* right, float* rear_left,
                              float* rear_right);
  std::size_t read_interleaved_stereo(std::int32_t samplerate, std::size_t count, std::int16_t* interleaved_stereo);
  std::size_t read_interleaved_quad(std::int32_t samplerate, std::size_t count, std::int16_t* interleaved_quad);
  std::size_t read_interleaved_float_stereo(std::int32_t samplerate, std::size_t count, float* interleaved_stereo);
  std::size_t read_interleaved_float_quad(std::int32_t samplerate, std::size_t count, float* interleaved_quad);

  // The metadata keys, in this order; `get_metadata` gives each as UTF-8 text ("" when the file
  // holds none, and for any other key):
  //   "type"               short format name ("mod", "s3m", "xm", "it", ...)
  //   "type_long"          long format name ("ProTracker MOD (M.K.)")
  //   "originaltype"       short name of the format the file was converted from, or ""
  //   "originaltype_long"  its long name
  //   "container"          short name of the container the module was unpacked from, or ""
  //   "container_long"     its long name
  //   "tracker"            the program that wrote the file, as far as the file tells
  //   "artist"             the artist
  //   "title"              the song title
  //   "date"               when the file was last saved, if it records that
  //   "message"            the song message; without one, the instrument or sample names, one a line
  //   "message_raw"        the song message alone
  //   "warnings"           what the load reported, one message a line ("warning: ...")
  std::vector<std::string> get_metadata_keys() const;
  std::string get_metadata(const std::string& key) const;

  // Playback state after the last render call: the beats per minute the song's rows per beat give,
  // speed in ticks per row, and the tempo (whole, and with its fraction).
  double get_current_estimated_bpm() const;
  std::int32_t get_current_speed() const;
  std::int32_t get_current_tempo() const;
  double get_current_tempo2() const;
  // The playing order list entry, its pattern (-1 for a marker) and row.
  std::int32_t get_current_order() const;
  std::int32_t get_current_pattern() const;
  std::int32_t get_current_row() const;
  // The most voices mixed at once during the last render call.
  std::int32_t get_current_playing_channels() const;
  // Level of a pattern channel, 1.0 full scale; 0 for a channel that does not exist. Left and right
  // are 0 while the channel plays in surround, rear left and right 0 while it does not.
  float get_current_channel_vu_mono(std::int32_t channel) const;
  float get_current_channel_vu_left(std::int32_t channel) const;
  float get_current_channel_vu_right(std::int32_t channel) const;
  float get_current_channel_vu_rear_left(std::int32_t channel) const;
  float get_current_channel_vu_rear_right(std::int32_t channel) const;

  // Counts: subsongs, pattern channels, entries of the current order list (without its trailing
  // end markers), pattern slots in use, instruments and samples.
  std::int32_t get_num_subsongs() const;
  std::int32_t get_num_channels() const;
  std::int32_t get_num_orders() const;
  std::int32_t get_num_patterns() const;
  std::int32_t get_num_instruments() const;
  std::int32_t get_num_samples() const;

  // Names in UTF-8, one per subsong, channel, order ("+++ skip", "--- stop" for the markers),
  // pattern, instrument and sample, in the order of the counts above.
  std::vector<std::string> get_subsong_names() const;
  std::vector<std::string> get_channel_names() const;
  std::vector<std::string> get_order_names() const;
  std::vector<std::string> get_pattern_names() const;
  std::vector<std::string> get_instrument_names() const;
  std::vector<std::string> get_sample_names() const;

  // The pattern at an order list entry (markers as stored, 65534 skip, 65535 stop; -1 for no
  // entry); the rows of a pattern (0 for none); one field (`pattern_cell_field`) of a cell, 0 when
  // the cell does not exist.
  std::int32_t get_order_pattern(std::int32_t order) const;
  std::int32_t get_pattern_num_rows(std::int32_t pattern) const;
  std::uint8_t get_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                               int command) const;
  // A cell field as a tracker prints it ("C-5", "01", ...), and its highlight string with one class
  // letter per character: n note, m special note, i instrument, u volume command, v volume value,
  // e effect, f parameter, '.' empty, ' ' separator. "" for a cell that does not exist.
  std::string format_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                 int command) const;
  std::string highlight_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                    int command) const;
  // A whole cell ("C-5 01v40 A0F") and its highlight; a width above 0 leaves out the columns that do
  // not fit and cuts the text to it, and pad fills it up with spaces. A width above 65536 (wider than
  // any display) throws "invalid width".
  std::string format_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                         std::size_t width = 0, bool pad = true) const;
  std::string highlight_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                            std::size_t width = 0, bool pad = true) const;

  // Named settings ("ctls"), in the order `get_ctls` lists them:
  //   key                                    type    default    values and effect
  //   "load.skip_samples"                    bool    false      load no sample data (as initial ctl)
  //   "load.skip_patterns"                   bool    false      load no pattern data (as initial ctl)
  //   "load.skip_plugins"                    bool    false      load no effect plug-ins (as initial ctl)
  //   "load.skip_subsongs_init"              bool    false      do not measure the subsongs at load;
  //                                                             each query needing them measures anew
  //   "seek.sync_samples"                    bool    true       seeks also place every sample where
  //                                                             playing would have (slower seeks)
  //   "subsong"                              int     0          as `select_subsong` (-1 all)
  //   "play.tempo_factor"                    float   1.0        above 0 up to 4; 2 plays twice as fast
  //   "play.pitch_factor"                    float   1.0        above 0 up to 4; 2 one octave higher
  //   "play.at_end"                          text    "fadeout"  at the song's end: "fadeout" over 100 ms,
  //                                                             "stop" at once, or "continue" (one
  //                                                             render call returns 0, then play goes on)
  //   "render.resampler.emulate_amiga"       bool    false      Amiga output emulation for the formats
  //                                                             that played on an Amiga (MOD and kin)
  //   "render.resampler.emulate_amiga_type"  text    "auto"     "a500", "a1200", "unfiltered" or "auto"
  //                                                             (as a1200)
  //   "render.opl.volume_factor"             float   1.0        volume factor of the FM (OPL) voices:
  //                                                             0 silence; above 32767.99 held there;
  //                                                             negative or not finite throws
  //   "dither"                               int     1          16-bit output: 0 none; 1 (and 3) noise
  //                                                             seeded at random per module, so two
  //                                                             renders differ; 2 a fixed noise;
  //                                                             above 3 is taken as 1, below 0 as 0
  // Each key is read and set through the getter and setter of its type; one of another type throws
  // "wrong ctl value type" and changes nothing. `ctl_get` and `ctl_set` take any key as text ("0"/"1"
  // for bool, numbers in the C locale). `ctl_set` reads the number at the start of the text and
  // takes text that starts with none as 0: "true" sets a bool to false, "fast" sets a factor to 0
  // (which the tempo and pitch factors refuse). An unknown key throws "unknown ctl: ...", unless it
  // ends in '?'; a value the key refuses (a factor of 0, an unknown text) throws and changes nothing;
  // the factors refuse infinities and NaN.
  std::vector<std::string> get_ctls() const;
  bool ctl_get_boolean(std::string_view ctl) const;
  std::int64_t ctl_get_integer(std::string_view ctl) const;
  double ctl_get_floatingpoint(std::string_view ctl) const;
  std::string ctl_get_text(std::string_view ctl) const;
  std::string ctl_get(const std::string& ctl) const;
  void ctl_set_boolean(std::string_view ctl, bool value);
  void ctl_set_integer(std::string_view ctl, std::int64_t value);
  void ctl_set_floatingpoint(std::string_view ctl, double value);
  void ctl_set_text(std::string_view ctl, std::string_view value);
  void ctl_set(const std::string& ctl, const std::string& value);

protected:
  // For derived classes that build their own implementation object.
  module();
  void set_impl(module_impl* i);

  module_impl* impl = nullptr;
};

// The interfaces of an extended module, looked up by name through `module_ext::get_interface`.
// Their destructors are defined in the library, so every build type exports one vtable and typeinfo
// for each interface instead of leaving them to whichever caller happens to emit them.
namespace ext {

// What a pattern cell's volume command or effect does, for visualisation (effect_unknown also for a
// cell that does not exist).
class LIBKORVANE_CXX_API pattern_vis {
public:
  enum effect_type {
    effect_unknown = 0,
    effect_general = 1,
    effect_global = 2,
    effect_volume = 3,
    effect_panning = 4,
    effect_pitch = 5,
  };
  virtual ~pattern_vis();
  virtual effect_type get_pattern_row_channel_volume_effect_type(std::int32_t pattern, std::int32_t row,
                                                                 std::int32_t channel) const = 0;
  virtual effect_type get_pattern_row_channel_effect_type(std::int32_t pattern, std::int32_t row,
                                                          std::int32_t channel) const = 0;
};

// Live control of playback between two render calls; each getter reads the current value.
// Channels are the module's pattern channels; the note operations also take the voices (0..255)
// that `play_note` returns. A channel, instrument, note or value outside the range noted raises
// korvane::exception and changes nothing, except where the note says "clamped" (NaN, which no
// range holds, raises there too: "invalid volume", "invalid panning", "invalid finetune").
class LIBKORVANE_CXX_API interactive {
public:
  virtual ~interactive();
  virtual void set_current_speed(std::int32_t speed) = 0;  // 1..65535 ticks per row
  virtual void set_current_tempo(std::int32_t tempo) = 0;  // 32..512
  virtual void set_tempo_factor(double factor) = 0;        // above 0, at most 4: ctl "play.tempo_factor"
  virtual double get_tempo_factor() const = 0;
  virtual void set_pitch_factor(double factor) = 0;  // above 0, at most 4: ctl "play.pitch_factor"
  virtual double get_pitch_factor() const = 0;
  virtual void set_global_volume(double volume) = 0;  // 0..1
  virtual double get_global_volume() const = 0;
  virtual void set_channel_volume(std::int32_t channel, double volume) = 0;  // 0..1
  virtual double get_channel_volume(std::int32_t channel) const = 0;
  // A muted channel takes the notes it left on background voices with it.
  virtual void set_channel_mute_status(std::int32_t channel, bool mute) = 0;
  virtual bool get_channel_mute_status(std::int32_t channel) const = 0;
  // Instruments count from 0 (samples, in a module without instruments).
  virtual void set_instrument_mute_status(std::int32_t instrument, bool mute) = 0;
  virtual bool get_instrument_mute_status(std::int32_t instrument) const = 0;
  // Plays note 0..119 of instrument (or sample) 0.. on a free voice and returns that voice; volume
  // 0..1 and panning -1..1 are clamped.
  virtual std::int32_t play_note(std::int32_t instrument, std::int32_t note, double volume, double panning) = 0;
  // Silences a voice at once.
  virtual void stop_note(std::int32_t channel) = 0;
};

class LIBKORVANE_CXX_API interactive2 {
public:
  virtual ~interactive2();
  // Releases the note of a voice (its envelopes go on past their sustain), or fades it out.
  virtual void note_off(std::int32_t channel) = 0;
  virtual void note_fade(std::int32_t channel) = 0;
  virtual void set_channel_panning(std::int32_t channel, double panning) = 0;  // -1..1, clamped
  virtual double get_channel_panning(std::int32_t channel) const = 0;
  virtual void set_note_finetune(std::int32_t channel, double finetune) = 0;  // -1..1, clamped
  virtual double get_note_finetune(std::int32_t channel) const = 0;
};

class LIBKORVANE_CXX_API interactive3 {
public:
  virtual ~interactive3();
  virtual void set_current_tempo2(double tempo) = 0;  // 32..512, fractions kept
};

}  // namespace ext

class module_ext_impl;

// A module with the extension interfaces above. Every method of `module` works on it unchanged.
class LIBKORVANE_CXX_API module_ext : public module {
public:
  // Loads as the constructors of `module` do.
  explicit module_ext(std::istream& stream, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  explicit module_ext(const std::vector<std::byte>& data, std::ostream& log = std::clog,
                      const initial_ctls_map& ctls = {});
  explicit module_ext(const std::vector<std::uint8_t>& data, std::ostream& log = std::clog,
                      const initial_ctls_map& ctls = {});
  explicit module_ext(const std::vector<char>& data, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module_ext(const std::byte* data, std::size_t size, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module_ext(const std::uint8_t* data, std::size_t size, std::ostream& log = std::clog,
             const initial_ctls_map& ctls = {});
  module_ext(const char* data, std::size_t size, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  module_ext(const void* data, std::size_t size, std::ostream& log = std::clog, const initial_ctls_map& ctls = {});
  // Raises std::runtime_error: an extended module is never copied.
  module_ext(const module_ext&);
  module_ext& operator=(const module_ext&) = delete;
  ~module_ext() override;

  // "pattern_vis", "interactive", "interactive2" or "interactive3" (exactly so); null for any other
  // id. Cast the result to the class of that name in korvane::ext.
  void* get_interface(const std::string& interface_id);

private:
  module_ext_impl* ext_impl = nullptr;
};

}  // namespace korvane

#endif  // LIBKORVANE_LIBKORVANE_HPP
