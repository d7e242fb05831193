// The object behind every opened module: `korvane::module` (and the C interface's handle) owns one
// and forwards each call to it. It owns the module object for the lifetime of the opened module,
// with the logging glue, the dither state and gain of the read calls, the ctl-held options and the
// cached subsong list. Its operations live in files by concern: opening and logging
// (module_impl.cpp), reads (module_render.cpp), ctls and render parameters (module_ctls.cpp),
// state queries, metadata and library information (module_info.cpp), subsongs and seeking
// (module_subsongs.cpp) and probing (module_probe.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libkorvane/libkorvane.hpp"
#include "zrk/io/io_callback.hpp"
#include "zrk/io_read/filereader.hpp"
#include "zrk/log/log.hpp"

namespace Korvane {
// Only declared here; module_impl reaches it through m_sndFile and the sound_file accessors, so
// this header compiles without the module object's definition.
class CSoundFile;
}

namespace korvane {

// Forward declared for the same reason and held only through m_Dithers.
class Dithers;

// Where every message for the caller goes: one line of UTF-8 text without a line end.
class log_interface {
public:
  // Virtual so that m_Log, a unique_ptr to this base, destroys a std_ostream_log or logfunc_logger
  // correctly through the base pointer.
  virtual ~log_interface() = default;
  // Const because log_forwarder keeps only a const reference to its destination and must still be
  // able to send through it.
  virtual void log(const std::string& message) const = 0;
};

// Writes each message as a line to the caller's stream (not owned).
class std_ostream_log final : public log_interface {
public:
  // Stores a reference, not a copy, so the caller's stream must stay alive as long as this logger
  // does.
  explicit std_ostream_log(std::ostream& dst) : m_dst(dst) {}
  void log(const std::string& message) const override;

private:
  std::ostream& m_dst;
};

// "error", "warning", "notify", "info", "debug"; "unknown" for any other level.
std::string log_level_to_string(Korvane::LogLevel level);

// The module object's log after loading: "level: text" lines to the caller's log.
class log_forwarder final : public Korvane::ILog {
public:
  // Keeps a reference to the destination, so whatever log_interface is passed must outlive this
  // forwarder; the reference member also rules out copy assignment.
  explicit log_forwarder(const log_interface& destination) : m_destination(destination) {}
  void AddToLog(Korvane::LogLevel level, const zrk::ustring& text) override;

private:
  const log_interface& m_destination;
};

// Collects the messages of a load, in arrival order, until the load has succeeded.
class loader_log final : public Korvane::ILog {
public:
  void AddToLog(Korvane::LogLevel level, const zrk::ustring& text) override;
  // Returns a copy, so the collected messages stay in place for later calls.
  std::vector<std::pair<Korvane::LogLevel, std::string>> GetMessages() const { return m_messages; }
  // Moves the vector out and leaves m_messages moved-from, so a later GetMessages or a second
  // TakeMessages cannot be counted on to see the same messages again.
  std::vector<std::pair<Korvane::LogLevel, std::string>> TakeMessages() { return std::move(m_messages); }

private:
  std::vector<std::pair<Korvane::LogLevel, std::string>> m_messages;
};

// One entry of the subsong list held in m_subsongs and returned by get_subsongs and
// subsongs_cached_or_fresh; every field defaults to zero.
struct SubsongRecord {
  double duration = 0.0;
  std::uint32_t start_row = 0;
  std::uint32_t start_order = 0;
  std::uint32_t sequence = 0;
};

// The explicit values fix the integer of each member, so reordering or adding members does not
// shift existing ones; m_ctl_play_at_end starts at FadeOut.
enum class SongEndAction : std::int32_t { FadeOut = 0, Continue = 1, Stop = 2 };
// m_ctl_render_resampler_emulate_amiga_type starts at Auto, the value 3.
enum class AmigaFilterType : std::int32_t { A500 = 0, A1200 = 1, Unfiltered = 2, Auto = 3 };

// Sends each message to a C caller's log function with its user pointer.
class logfunc_logger final : public log_interface {
public:
  using log_function = void (*)(const char* message, void* user);
  logfunc_logger(log_function func, void* user) : m_func(func), m_user(user) {}
  // The pointer from c_str() stays valid only during this call, so a log function that keeps the
  // text must copy it.
  void log(const std::string& message) const override { m_func(message.c_str(), m_user); }

private:
  log_function m_func;
  void* m_user;
};

// The caller's read, seek and tell functions with their stream handle.
using stream_callbacks = zrk::IO::CallbackStream;

class module_impl {
public:
  using initial_ctls_map = std::map<std::string, std::string>;

  // Every constructor takes ownership of the caller's log through the unique_ptr and receives the
  // same initial map of ctl names to text values.
  module_impl(std::istream& stream, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_impl(const stream_callbacks& callbacks, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  // The buffer overloads differ only in element type, so a std::byte, uint8_t or char vector is
  // accepted without a cast.
  module_impl(const std::vector<std::byte>& data, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_impl(const std::vector<std::uint8_t>& data, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_impl(const std::vector<char>& data, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  // The pointer overloads carry an explicit size, so the data need not be NUL-terminated and may
  // contain zero bytes.
  module_impl(const std::byte* data, std::size_t size, std::unique_ptr<log_interface> log,
              const initial_ctls_map& ctls);
  module_impl(const std::uint8_t* data, std::size_t size, std::unique_ptr<log_interface> log,
              const initial_ctls_map& ctls);
  module_impl(const char* data, std::size_t size, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_impl(const void* data, std::size_t size, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  // Declared here rather than defaulted in the class because destroying the unique_ptr members of
  // CSoundFile and Dithers needs their full definitions, which this header does not include.
  virtual ~module_impl();

  // With copying deleted and a user-declared destructor, no move operations are generated either,
  // so a module_impl is neither copyable nor movable and is held through a pointer or in place.
  module_impl(const module_impl&) = delete;
  module_impl& operator=(const module_impl&) = delete;

  // --- opening and logging ---
  bool is_loaded() const { return m_loaded; }
  // True once m_subsongs holds at least one record; an empty list reads as no cache, so an empty
  // result cannot be told apart from one never stored.
  bool has_subsong_cache() const { return !m_subsongs.empty(); }
  // An "error" line in the caller's log (bytes that are not UTF-8 become '?').
  void push_to_engine_log(const std::string& text);
  // Static, so they need no opened module; the log is handed over by unique_ptr and owned by the
  // call, whereas could_open_probability only borrows one by reference.
  static double could_open_from_stream(std::istream& stream, double effort, std::unique_ptr<log_interface> log);
  static double could_open_from_callbacks(const stream_callbacks& callbacks, double effort,
                                          std::unique_ptr<log_interface> log);

  // --- rendering ---
  std::size_t read_mono(std::int32_t samplerate, std::size_t count, std::int16_t* mono);
  std::size_t read_stereo(std::int32_t samplerate, std::size_t count, std::int16_t* left, std::int16_t* right);
  std::size_t read_quad(std::int32_t samplerate, std::size_t count, std::int16_t* left, std::int16_t* right,
                        std::int16_t* rear_left, std::int16_t* rear_right);
  std::size_t read_float_mono(std::int32_t samplerate, std::size_t count, float* mono);
  std::size_t read_float_stereo(std::int32_t samplerate, std::size_t count, float* left, float* right);
  std::size_t read_float_quad(std::int32_t samplerate, std::size_t count, float* left, float* right, float* rear_left,
                              float* rear_right);
  std::size_t read_interleaved_stereo(std::int32_t samplerate, std::size_t count, std::int16_t* interleaved);
  std::size_t read_interleaved_quad(std::int32_t samplerate, std::size_t count, std::int16_t* interleaved);
  std::size_t read_interleaved_float_stereo(std::int32_t samplerate, std::size_t count, float* interleaved);
  std::size_t read_interleaved_float_quad(std::int32_t samplerate, std::size_t count, float* interleaved);

  // --- render parameters ---
  std::int32_t get_render_param(int param) const;
  void set_render_param(int param, std::int32_t value);

  // --- ctls ---
  std::vector<std::string> get_ctls() const;
  // Each ctl getter and setter takes throw_if_unknown, true unless the caller passes false;
  // ctl_get and ctl_set take the name as a std::string rather than a string_view.
  bool ctl_get_boolean(std::string_view ctl, bool throw_if_unknown = true) const;
  std::int64_t ctl_get_integer(std::string_view ctl, bool throw_if_unknown = true) const;
  double ctl_get_floatingpoint(std::string_view ctl, bool throw_if_unknown = true) const;
  std::string ctl_get_text(std::string_view ctl, bool throw_if_unknown = true) const;
  std::string ctl_get(std::string ctl, bool throw_if_unknown = true) const;
  void ctl_set_boolean(std::string_view ctl, bool value, bool throw_if_unknown = true);
  void ctl_set_integer(std::string_view ctl, std::int64_t value, bool throw_if_unknown = true);
  void ctl_set_floatingpoint(std::string_view ctl, double value, bool throw_if_unknown = true);
  void ctl_set_text(std::string_view ctl, std::string_view value, bool throw_if_unknown = true);
  void ctl_set(std::string ctl, const std::string& value, bool throw_if_unknown = true);

  // --- playback state and structure ---
  std::int32_t get_current_speed() const;
  std::int32_t get_current_tempo() const;
  double get_current_tempo2() const;
  double get_current_estimated_bpm() const;
  std::int32_t get_current_order() const;
  std::int32_t get_current_pattern() const;
  std::int32_t get_current_row() const;
  std::int32_t get_current_playing_channels() const;
  float get_current_channel_vu_mono(std::int32_t channel) const;
  float get_current_channel_vu_left(std::int32_t channel) const;
  float get_current_channel_vu_right(std::int32_t channel) const;
  float get_current_channel_vu_rear_left(std::int32_t channel) const;
  float get_current_channel_vu_rear_right(std::int32_t channel) const;
  std::int32_t get_num_channels() const;
  std::int32_t get_num_orders() const;
  std::int32_t get_num_patterns() const;
  std::int32_t get_num_instruments() const;
  std::int32_t get_num_samples() const;
  std::int32_t get_order_pattern(std::int32_t order) const;
  std::int32_t get_pattern_num_rows(std::int32_t pattern) const;
  std::uint8_t get_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                               int command) const;
  std::vector<std::string> get_channel_names() const;
  // Reads the field m_current_subsong, which starts at 0, without consulting the module object.
  std::int32_t get_selected_subsong() const { return m_current_subsong; }
  void set_repeat_count(std::int32_t count);
  std::int32_t get_repeat_count() const;
  // Likewise reads m_currentPositionSeconds, starting at 0.0, so it is only as current as the last
  // write to that field.
  double get_position_seconds() const { return m_currentPositionSeconds; }

  // --- pattern text ---
  std::pair<std::string, std::string> format_and_highlight_pattern_row_channel_command(std::int32_t pattern,
                                                                                       std::int32_t row,
                                                                                       std::int32_t channel,
                                                                                       int command) const;
  std::string format_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                 int command) const;
  std::string highlight_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                    int command) const;
  std::pair<std::string, std::string> format_and_highlight_pattern_row_channel(std::int32_t pattern, std::int32_t row,
                                                                               std::int32_t channel, std::size_t width,
                                                                               bool pad) const;
  std::string format_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                         std::size_t width, bool pad) const;
  std::string highlight_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                            std::size_t width, bool pad) const;

  // --- metadata and library information ---
  std::vector<std::string> get_metadata_keys() const;
  std::string get_metadata(const std::string& key) const;
  static std::string get_string(const std::string& key);
  static std::uint32_t get_library_version();
  static std::uint32_t get_core_version();
  static std::vector<std::string> get_supported_extensions();
  static bool is_extension_supported(std::string_view extension);

  // --- subsongs, positions and names ---
  std::int32_t get_num_subsongs() const;
  void select_subsong(std::int32_t subsong);
  double get_duration_seconds() const;
  double set_position_seconds(double seconds);
  double set_position_order_row(std::int32_t order, std::int32_t row);
  std::vector<std::string> get_subsong_names() const;
  std::vector<std::string> get_order_names() const;
  std::vector<std::string> get_pattern_names() const;
  std::vector<std::string> get_instrument_names() const;
  std::vector<std::string> get_sample_names() const;

  // --- probing ---
  static std::size_t probe_file_header_get_recommended_size() { return 2048; }
  // Each probe form comes in std::byte and uint8_t overloads;
  // probe_file_header_get_recommended_size gives 2048 as the amount of header data to pass.
  static int probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size, std::uint64_t filesize);
  static int probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size, std::uint64_t filesize);
  static int probe_file_header_without_filesize(std::uint64_t flags, const std::byte* data, std::size_t size);
  static int probe_file_header_without_filesize(std::uint64_t flags, const std::uint8_t* data, std::size_t size);
  static int probe_file_header(std::uint64_t flags, std::istream& stream);
  static int probe_file_header_from_stream(std::uint64_t flags, const stream_callbacks& callbacks);
  static double could_open_probability(const zrk::IO::FileReader& file, double effort, const log_interface& log);

protected:
  // Module-object access for derived interfaces.
  Korvane::CSoundFile& sound_file() { return *m_sndFile; }
  // Both overloads dereference m_sndFile without a check, so a derived class may call them only
  // while a module object exists.
  const Korvane::CSoundFile& sound_file() const { return *m_sndFile; }

  // "invalid tempo factor" / "invalid pitch factor" outside (0, 4]; nothing before the load.
  void set_tempo_factor(double factor);
  void set_pitch_factor(double factor);

private:
  void init(const initial_ctls_map& ctls);
  void construct(const zrk::IO::FileReader& file, const initial_ctls_map& ctls);
  void load(const zrk::IO::FileReader& file, const initial_ctls_map& ctls);
  void apply_library_defaults();
  void apply_initial_ctls(const initial_ctls_map& ctls);

  // Takes the sample rate and channel count of a read call; m_mixer_initialized starts false.
  void apply_mixer_settings(std::int32_t samplerate, int channels);
  // The two buffer layouts of the reads: an array of per-channel buffers, or one buffer for all
  // channels, each with a channel count; Sample is int16_t or float as in the public read
  // signatures.
  template <typename Sample>
  std::size_t read_planar(std::int32_t samplerate, std::size_t count, Sample* const* buffers, std::size_t channels);
  template <typename Sample>
  std::size_t read_interleaved(std::int32_t samplerate, std::size_t count, Sample* buffer, std::size_t channels);
  template <typename Target>
  std::size_t render_into(std::size_t count, Target& target);
  void advance_position(std::size_t frames, std::int32_t samplerate);

  std::vector<SubsongRecord> get_subsongs() const;
  // Work that measuring the songs, or seeking in them, may do (rows, orders and tempo-slide ticks
  // stepped through): more for a larger file.
  std::uint64_t measuring_work_budget() const;
  // A const method, so it fills the vector it is given and cannot store into m_subsongs; keeping
  // the result as the cache is up to a non-const caller.
  void init_subsongs(std::vector<SubsongRecord>& subsongs) const;
  // Returns by value, so the caller gets its own list whether or not the cache was used.
  std::vector<SubsongRecord> subsongs_cached_or_fresh() const;

  std::string mod_string_to_utf8(const std::string& text) const;
  std::string sample_names_as_text() const;
  std::string instrument_names_as_text() const;

  void apply_amiga_model(bool enabled);

  // Owns the caller's log for the module's lifetime; declared first among these members, so it is
  // destroyed last, after the forwarder and the module object below.
  std::unique_ptr<log_interface> m_Log;
  // Declared after m_Log and before m_sndFile, so on destruction the module object goes first,
  // then this forwarder, then m_Log; a forwarder built on *m_Log never refers to a destroyed log.
  std::unique_ptr<log_forwarder> m_LogForwarder;
  std::int32_t m_current_subsong = 0;
  double m_currentPositionSeconds = 0.0;
  std::unique_ptr<Korvane::CSoundFile> m_sndFile;
  // Starts false; is_loaded reports it unchanged.
  bool m_loaded = false;
  bool m_mixer_initialized = false;
  std::unique_ptr<Dithers> m_Dithers;
  std::vector<SubsongRecord> m_subsongs;
  std::uint64_t m_fileBytes = 0;  // size of the loaded file; bounds the work of measuring its songs
  // Gain of the read calls, starting at 1.0f.
  float m_Gain = 1.0f;
  SongEndAction m_ctl_play_at_end = SongEndAction::FadeOut;
  AmigaFilterType m_ctl_render_resampler_emulate_amiga_type = AmigaFilterType::Auto;
  // The load-skip flags all start false and m_ctl_seek_sync_samples starts true; these ctl values
  // live here rather than in the module object.
  bool m_ctl_load_skip_samples = false;
  bool m_ctl_load_skip_patterns = false;
  bool m_ctl_load_skip_plugins = false;
  bool m_ctl_load_skip_subsongs_init = false;
  bool m_ctl_seek_sync_samples = true;
  // The texts that get_metadata joins for the "warnings" key; only the text is kept, with no log
  // level.
  std::vector<std::string> m_loaderMessages;
};

}  // namespace korvane
