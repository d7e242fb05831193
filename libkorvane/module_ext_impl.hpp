// The object behind an extended module (`korvane::module_ext` and the C interface's extended
// handle): a module_impl that also implements the extension interfaces, which work directly on the
// playback state and the module object between two render calls.
#pragma once

#include "libkorvane/libkorvane.hpp"
#include "libkorvane/module_impl.hpp"

namespace korvane {

// A loaded module that also provides the four extension interfaces; get_interface hands out
// pointers to those base parts, and the setters write directly into the engine's play state, which
// the getters read back.
class module_ext_impl : public module_impl,
                        public ext::pattern_vis,
                        public ext::interactive,
                        public ext::interactive2,
                        public ext::interactive3 {
public:
  // One constructor per kind of input, each forwarding to the matching module_impl constructor,
  // which throws if loading fails.
  module_ext_impl(const stream_callbacks& callbacks, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_ext_impl(std::istream& stream, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_ext_impl(const std::vector<std::byte>& data, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_ext_impl(const std::vector<std::uint8_t>& data, std::unique_ptr<log_interface> log,
                  const initial_ctls_map& ctls);
  module_ext_impl(const std::vector<char>& data, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_ext_impl(const std::byte* data, std::size_t size, std::unique_ptr<log_interface> log,
                  const initial_ctls_map& ctls);
  module_ext_impl(const std::uint8_t* data, std::size_t size, std::unique_ptr<log_interface> log,
                  const initial_ctls_map& ctls);
  module_ext_impl(const char* data, std::size_t size, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  module_ext_impl(const void* data, std::size_t size, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls);
  ~module_ext_impl() override;

  // The interface part named by the id (compared exactly); null for an empty or unknown id.
  void* get_interface(const std::string& interface_id);

  // pattern_vis
  effect_type get_pattern_row_channel_volume_effect_type(std::int32_t pattern, std::int32_t row,
                                                         std::int32_t channel) const override;
  effect_type get_pattern_row_channel_effect_type(std::int32_t pattern, std::int32_t row,
                                                  std::int32_t channel) const override;

  // interactive
  void set_current_speed(std::int32_t speed) override;
  void set_current_tempo(std::int32_t tempo) override;
  // Overridden only so the interactive interface reaches module_impl's implementation.
  void set_tempo_factor(double factor) override;
  double get_tempo_factor() const override;
  void set_pitch_factor(double factor) override;
  double get_pitch_factor() const override;
  void set_global_volume(double volume) override;
  double get_global_volume() const override;
  void set_channel_volume(std::int32_t channel, double volume) override;
  double get_channel_volume(std::int32_t channel) const override;
  void set_channel_mute_status(std::int32_t channel, bool mute) override;
  bool get_channel_mute_status(std::int32_t channel) const override;
  void set_instrument_mute_status(std::int32_t instrument, bool mute) override;
  bool get_instrument_mute_status(std::int32_t instrument) const override;
  // Returns the index of the voice used, for the later per-voice calls; throws on an invalid
  // instrument, a note outside 0..119, or a NaN volume or panning.
  std::int32_t play_note(std::int32_t instrument, std::int32_t note, double volume, double panning) override;
  void stop_note(std::int32_t channel) override;

  // interactive2
  void note_off(std::int32_t channel) override;
  void note_fade(std::int32_t channel) override;
  void set_channel_panning(std::int32_t channel, double panning) override;
  double get_channel_panning(std::int32_t channel) const override;
  void set_note_finetune(std::int32_t channel, double finetune) override;
  double get_note_finetune(std::int32_t channel) const override;

  // interactive3
  void set_current_tempo2(double tempo) override;

private:
  // Throws korvane::exception unless 0 <= channel < get_num_channels().
  void check_pattern_channel(std::int32_t channel) const;
  // Static because the bound is the fixed size of the voice array, not a property of the module.
  static void check_voice(std::int32_t channel);
  // The valid range is the instrument count, or the sample count when the module has no
  // instruments.
  void check_instrument(std::int32_t instrument) const;
};

}  // namespace korvane
