// The public C++ interface of libkorvane: the exception every library error is raised with, the
// class `korvane::module` through which a caller opens, renders, configures and queries one module,
// and the free functions that need no module (versions, library information, format probing).
// This header stands alone: it needs only the standard library and exposes nothing of the engine.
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

// Every error inside the library. The message lives in memory of its own, so an exception can be
// raised even when the text cannot be stored; it then reports "out of memory".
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

// Library version (0x00MMmmpp: major, minor, patch) and the engine's core version word.
LIBKORVANE_CXX_API std::uint32_t get_library_version();
LIBKORVANE_CXX_API std::uint32_t get_core_version();

// Library information by key ("library_version", "core_version", "license", ...); "" for others.
LIBKORVANE_CXX_API std::string get_string(const std::string& key);

LIBKORVANE_CXX_API std::vector<std::string> get_supported_extensions();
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
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size,
                                         std::uint64_t filesize);
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size,
                                         std::uint64_t filesize);
// For a head whose file's total size is unknown.
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size);
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size);
// Reads up to the recommended size from the stream; the bytes read are consumed.
LIBKORVANE_CXX_API int probe_file_header(std::uint64_t flags, std::istream& stream);

// A probability between 0 and 1 that the stream holds a module the library can play. The effort
// (0..1) chooses between a header probe and a partial or full load.
LIBKORVANE_CXX_API double could_open_probability(std::istream& stream, double effort = 1.0,
                                                 std::ostream& log = std::clog);
LIBKORVANE_CXX_API double could_open_probability_alias(std::istream& stream, double effort = 1.0,
                                                       std::ostream& log = std::clog);

// Render parameters of `module::set_render_param` and `module::get_render_param`.
enum render_param : int {
  KORVANE_RENDER_MASTER_GAIN_MILLIBEL = 1,
  KORVANE_RENDER_STEREO_SEPARATION_PERCENT = 2,
  KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH = 3,
  KORVANE_RENDER_VOLUME_RAMPING = 4,
};

// The fields of a pattern cell, as the pattern queries address them.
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
// stay valid only while the constructor runs, the log stream as long as the module lives.
class LIBKORVANE_CXX_API module {
public:
  using initial_ctls_map = std::map<std::string, std::string>;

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

  // Subsongs (-1 plays all of them one after the other), repeat count (-1 forever) and position.
  void select_subsong(std::int32_t subsong);
  std::int32_t get_selected_subsong() const;
  void set_repeat_count(std::int32_t count);
  std::int32_t get_repeat_count() const;
  double get_duration_seconds() const;
  double set_position_seconds(double seconds);
  double get_position_seconds() const;
  double set_position_order_row(std::int32_t order, std::int32_t row);

  std::int32_t get_render_param(int param) const;
  void set_render_param(int param, std::int32_t value);

  // Rendering: returns the frames written; fewer than asked once the song has ended.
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

  std::vector<std::string> get_metadata_keys() const;
  std::string get_metadata(const std::string& key) const;

  double get_current_estimated_bpm() const;
  std::int32_t get_current_speed() const;
  std::int32_t get_current_tempo() const;
  double get_current_tempo2() const;
  std::int32_t get_current_order() const;
  std::int32_t get_current_pattern() const;
  std::int32_t get_current_row() const;
  std::int32_t get_current_playing_channels() const;
  float get_current_channel_vu_mono(std::int32_t channel) const;
  float get_current_channel_vu_left(std::int32_t channel) const;
  float get_current_channel_vu_right(std::int32_t channel) const;
  float get_current_channel_vu_rear_left(std::int32_t channel) const;
  float get_current_channel_vu_rear_right(std::int32_t channel) const;

  std::int32_t get_num_subsongs() const;
  std::int32_t get_num_channels() const;
  std::int32_t get_num_orders() const;
  std::int32_t get_num_patterns() const;
  std::int32_t get_num_instruments() const;
  std::int32_t get_num_samples() const;

  std::vector<std::string> get_subsong_names() const;
  std::vector<std::string> get_channel_names() const;
  std::vector<std::string> get_order_names() const;
  std::vector<std::string> get_pattern_names() const;
  std::vector<std::string> get_instrument_names() const;
  std::vector<std::string> get_sample_names() const;

  std::int32_t get_order_pattern(std::int32_t order) const;
  std::int32_t get_pattern_num_rows(std::int32_t pattern) const;
  std::uint8_t get_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                               int command) const;
  std::string format_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                 int command) const;
  std::string highlight_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                    int command) const;
  std::string format_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                         std::size_t width = 0, bool pad = true) const;
  std::string highlight_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                            std::size_t width = 0, bool pad = true) const;

  // Named settings ("ctls"). A key ending in '?' is ignored when unknown; any other unknown key
  // raises "unknown ctl: ...".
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

// What a pattern cell's command does, for visualisation.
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

// Live control of playback between two render calls. Channels are the module's pattern channels;
// the note operations also take the voices (0..255) that `play_note` returns. Values outside their
// range raise korvane::exception and change nothing.
class LIBKORVANE_CXX_API interactive {
public:
  virtual ~interactive();
  virtual void set_current_speed(std::int32_t speed) = 0;  // 1..65535 ticks per row
  virtual void set_current_tempo(std::int32_t tempo) = 0;  // 32..512
  virtual void set_tempo_factor(double factor) = 0;        // above 0, at most 4
  virtual double get_tempo_factor() const = 0;
  virtual void set_pitch_factor(double factor) = 0;  // above 0, at most 4
  virtual double get_pitch_factor() const = 0;
  virtual void set_global_volume(double volume) = 0;  // 0..1
  virtual double get_global_volume() const = 0;
  virtual void set_channel_volume(std::int32_t channel, double volume) = 0;  // 0..1
  virtual double get_channel_volume(std::int32_t channel) const = 0;
  virtual void set_channel_mute_status(std::int32_t channel, bool mute) = 0;
  virtual bool get_channel_mute_status(std::int32_t channel) const = 0;
  virtual void set_instrument_mute_status(std::int32_t instrument, bool mute) = 0;
  virtual bool get_instrument_mute_status(std::int32_t instrument) const = 0;
  // Plays note 0..119 of instrument (or sample) 0.. on a free voice and returns that voice.
  virtual std::int32_t play_note(std::int32_t instrument, std::int32_t note, double volume, double panning) = 0;
  virtual void stop_note(std::int32_t channel) = 0;
};

class LIBKORVANE_CXX_API interactive2 {
public:
  virtual ~interactive2();
  virtual void note_off(std::int32_t channel) = 0;
  virtual void note_fade(std::int32_t channel) = 0;
  virtual void set_channel_panning(std::int32_t channel, double panning) = 0;  // -1..1
  virtual double get_channel_panning(std::int32_t channel) const = 0;
  virtual void set_note_finetune(std::int32_t channel, double finetune) = 0;  // -1..1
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
