// Ctl settings (the fixed table of 13 keys with typed and text access) and the four numbered render
// parameters of an opened module. The public classes forward here; the initial ctls of a module are
// applied through `ctl_set` while it loads.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>

#include "libkorvane/dither.hpp"
#include "libkorvane/module_impl.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/base/numeric.hpp"
#include "zrk/string/string_utils.hpp"

namespace korvane {

namespace {

enum class CtlType { Boolean, Integer, FloatingPoint, Text };

// The largest master gain that keeps float output finite: the mix reaches at most 16 times full
// scale (32-bit samples with 27 fraction bits), and 16 x 10^35 stays far below the largest float, so a
// caller can still add a few hundred such channels. Above about 76,000 millibels the factor itself
// overflows to infinity, and silence times infinity is NaN.
constexpr std::int32_t MaxGainMillibel = 70000;

// Which setting a table row stands for: the getters and setters dispatch on it, so the key text is
// compared only once, in the table lookup.
enum class CtlKey {
  LoadSkipSamples,
  LoadSkipPatterns,
  LoadSkipPlugins,
  LoadSkipSubsongsInit,
  SeekSyncSamples,
  Subsong,
  PlayTempoFactor,
  PlayPitchFactor,
  PlayAtEnd,
  RenderResamplerEmulateAmiga,
  RenderResamplerEmulateAmigaType,
  RenderOplVolumeFactor,
  Dither,
};

struct CtlEntry {
  std::string_view name;
  CtlType type;
  CtlKey key;
};

constexpr std::array<CtlEntry, 13> CtlTable = {{
    {"load.skip_samples", CtlType::Boolean, CtlKey::LoadSkipSamples},
    {"load.skip_patterns", CtlType::Boolean, CtlKey::LoadSkipPatterns},
    {"load.skip_plugins", CtlType::Boolean, CtlKey::LoadSkipPlugins},
    {"load.skip_subsongs_init", CtlType::Boolean, CtlKey::LoadSkipSubsongsInit},
    {"seek.sync_samples", CtlType::Boolean, CtlKey::SeekSyncSamples},
    {"subsong", CtlType::Integer, CtlKey::Subsong},
    {"play.tempo_factor", CtlType::FloatingPoint, CtlKey::PlayTempoFactor},
    {"play.pitch_factor", CtlType::FloatingPoint, CtlKey::PlayPitchFactor},
    {"play.at_end", CtlType::Text, CtlKey::PlayAtEnd},
    {"render.resampler.emulate_amiga", CtlType::Boolean, CtlKey::RenderResamplerEmulateAmiga},
    {"render.resampler.emulate_amiga_type", CtlType::Text, CtlKey::RenderResamplerEmulateAmigaType},
    {"render.opl.volume_factor", CtlType::FloatingPoint, CtlKey::RenderOplVolumeFactor},
    {"dither", CtlType::Integer, CtlKey::Dither},
}};

constexpr std::array<std::string_view, 3> SongEndActionNames = {"fadeout", "continue", "stop"};
constexpr std::array<std::string_view, 4> AmigaFilterTypeNames = {"a500", "a1200", "unfiltered", "auto"};

// The key without its '?' or '!' suffix; the suffix decides whether an unknown key is an error.
std::string_view strip_suffix(std::string_view ctl, bool& throw_if_unknown) {
  if (!ctl.empty() && (ctl.back() == '?' || ctl.back() == '!')) {
    throw_if_unknown = ctl.back() == '!';
    ctl.remove_suffix(1);
  }
  return ctl;
}

const CtlEntry* find_ctl(std::string_view ctl) {
  for (const auto& entry : CtlTable) {
    if (entry.name == ctl)
      return &entry;
  }
  return nullptr;
}

std::string bool_text(bool value) { return value ? "1" : "0"; }
std::string integer_text(std::int64_t value) { return std::to_string(value); }

// The shortest text that reads back as the same double, plain or with an exponent.
std::string double_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Lookup with the getter's or setter's error texts; null when an unknown key is to be ignored.
const CtlEntry* lookup_for_get(std::string_view& ctl, bool throw_if_unknown) {
  ctl = strip_suffix(ctl, throw_if_unknown);
  if (const CtlEntry* entry = find_ctl(ctl))
    return entry;
  if (ctl.empty())
    throw korvane::exception("empty ctl");
  if (throw_if_unknown)
    throw korvane::exception("unknown ctl: " + std::string(ctl));
  return nullptr;
}

// A typed getter or setter given a key of another type fails, as it would otherwise do nothing and
// look as if it had worked.
const CtlEntry* checked_type(const CtlEntry* entry, CtlType type) {
  if (entry && entry->type != type)
    throw korvane::exception("wrong ctl value type");
  return entry;
}

const CtlEntry* lookup_for_set(std::string_view& ctl, const std::string& value_text, bool throw_if_unknown) {
  ctl = strip_suffix(ctl, throw_if_unknown);
  if (const CtlEntry* entry = find_ctl(ctl))
    return entry;
  if (ctl.empty())
    throw korvane::exception("empty ctl: := " + value_text);
  if (throw_if_unknown)
    throw korvane::exception("unknown ctl: " + std::string(ctl) + " := " + value_text);
  return nullptr;
}

template <typename T>
T parse_classic(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  stream.exceptions(std::ios::badbit);  // out of memory while reading is no value of 0
  T value{};
  stream >> value;
  if (stream.fail())
    return T{};
  return value;
}

// Amiga emulation model of the resampler for each filter type (auto plays as the A1200).
std::int32_t amiga_model_for(AmigaFilterType type) {
  switch (type) {
  case AmigaFilterType::A500: return 1;
  case AmigaFilterType::A1200: return 2;
  case AmigaFilterType::Unfiltered: return 3;
  case AmigaFilterType::Auto: return 2;
  }
  return 2;
}

}  // namespace

std::vector<std::string> module_impl::get_ctls() const {
  std::vector<std::string> keys;
  for (const auto& entry : CtlTable)
    keys.emplace_back(entry.name);
  return keys;
}

bool module_impl::ctl_get_boolean(std::string_view ctl, bool throw_if_unknown) const {
  const CtlEntry* entry = checked_type(lookup_for_get(ctl, throw_if_unknown), CtlType::Boolean);
  if (!entry)
    return false;
  switch (entry->key) {
  case CtlKey::LoadSkipSamples: return m_ctl_load_skip_samples;
  case CtlKey::LoadSkipPatterns: return m_ctl_load_skip_patterns;
  case CtlKey::LoadSkipPlugins: return m_ctl_load_skip_plugins;
  case CtlKey::LoadSkipSubsongsInit: return m_ctl_load_skip_subsongs_init;
  case CtlKey::SeekSyncSamples: return m_ctl_seek_sync_samples;
  case CtlKey::RenderResamplerEmulateAmiga: return m_sndFile->m_Resampler.m_Settings.amigaModel != 0;
  default: return false;
  }
}

std::int64_t module_impl::ctl_get_integer(std::string_view ctl, bool throw_if_unknown) const {
  const CtlEntry* entry = checked_type(lookup_for_get(ctl, throw_if_unknown), CtlType::Integer);
  if (!entry)
    return 0;
  switch (entry->key) {
  case CtlKey::Subsong: return m_current_subsong;
  case CtlKey::Dither: return m_Dithers->GetMode();
  default: return 0;
  }
}

double module_impl::ctl_get_floatingpoint(std::string_view ctl, bool throw_if_unknown) const {
  const CtlEntry* entry = checked_type(lookup_for_get(ctl, throw_if_unknown), CtlType::FloatingPoint);
  if (!entry)
    return 0.0;
  switch (entry->key) {
  case CtlKey::PlayTempoFactor: return m_loaded ? 65536.0 / m_sndFile->m_nTempoFactor : 1.0;
  case CtlKey::PlayPitchFactor: return m_loaded ? m_sndFile->m_nPitchFactor / 65536.0 : 1.0;
  case CtlKey::RenderOplVolumeFactor: return m_sndFile->m_nOplVolumeFactor / 65536.0;
  default: return 0.0;
  }
}

std::string module_impl::ctl_get_text(std::string_view ctl, bool throw_if_unknown) const {
  const CtlEntry* entry = checked_type(lookup_for_get(ctl, throw_if_unknown), CtlType::Text);
  if (!entry)
    return {};
  switch (entry->key) {
  case CtlKey::PlayAtEnd: {
    const auto index = static_cast<std::size_t>(m_ctl_play_at_end);
    return index < SongEndActionNames.size() ? std::string(SongEndActionNames[index]) : std::string();
  }
  case CtlKey::RenderResamplerEmulateAmigaType: {
    const auto index = static_cast<std::size_t>(m_ctl_render_resampler_emulate_amiga_type);
    return index < AmigaFilterTypeNames.size() ? std::string(AmigaFilterTypeNames[index]) : std::string();
  }
  default: return {};
  }
}

std::string module_impl::ctl_get(std::string ctl, bool throw_if_unknown) const {
  std::string_view key = ctl;
  const CtlEntry* entry = lookup_for_get(key, throw_if_unknown);
  if (!entry)
    return {};
  switch (entry->type) {
  case CtlType::Boolean: return bool_text(ctl_get_boolean(key, throw_if_unknown));
  case CtlType::Integer: return integer_text(ctl_get_integer(key, throw_if_unknown));
  case CtlType::FloatingPoint: return double_text(ctl_get_floatingpoint(key, throw_if_unknown));
  case CtlType::Text: return ctl_get_text(key, throw_if_unknown);
  }
  return {};
}

void module_impl::ctl_set_boolean(std::string_view ctl, bool value, bool throw_if_unknown) {
  const CtlEntry* entry = checked_type(lookup_for_set(ctl, bool_text(value), throw_if_unknown), CtlType::Boolean);
  if (!entry)
    return;
  switch (entry->key) {
  case CtlKey::LoadSkipSamples: m_ctl_load_skip_samples = value; break;
  case CtlKey::LoadSkipPatterns: m_ctl_load_skip_patterns = value; break;
  case CtlKey::LoadSkipPlugins: m_ctl_load_skip_plugins = value; break;
  case CtlKey::LoadSkipSubsongsInit: m_ctl_load_skip_subsongs_init = value; break;
  case CtlKey::SeekSyncSamples: m_ctl_seek_sync_samples = value; break;
  case CtlKey::RenderResamplerEmulateAmiga: apply_amiga_model(value); break;
  default: break;
  }
}

void module_impl::ctl_set_integer(std::string_view ctl, std::int64_t value, bool throw_if_unknown) {
  const CtlEntry* entry = checked_type(lookup_for_set(ctl, integer_text(value), throw_if_unknown), CtlType::Integer);
  if (!entry)
    return;
  switch (entry->key) {
  case CtlKey::Subsong:
    // Before the load there are no subsongs to choose from; the initial ctls are applied again
    // once the module is loaded.
    if (m_loaded)
      select_subsong(zrk::saturate_cast_int64_to_int32(value));
    break;
  case CtlKey::Dither: {
    std::uint32_t mode = zrk::saturate_cast_int64_to_uint32(value);
    if (mode >= Dithers::ModeCount)
      mode = Dithers::DefaultMode;
    m_Dithers->SetMode(mode);
    break;
  }
  default: break;
  }
}

void module_impl::ctl_set_floatingpoint(std::string_view ctl, double value, bool throw_if_unknown) {
  const CtlEntry* entry =
      checked_type(lookup_for_set(ctl, double_text(value), throw_if_unknown), CtlType::FloatingPoint);
  if (!entry)
    return;
  switch (entry->key) {
  case CtlKey::PlayTempoFactor: set_tempo_factor(value); break;
  case CtlKey::PlayPitchFactor: set_pitch_factor(value); break;
  case CtlKey::RenderOplVolumeFactor:
    // The engine reads the stored factor as unsigned: a negative one would act as a factor of 65535.
    if (!(value >= 0.0 && std::isfinite(value)))
      throw korvane::exception("invalid opl volume factor");
    m_sndFile->m_nOplVolumeFactor = static_cast<std::uint32_t>(zrk::saturate_round_to_int32(value * 65536.0));
    break;
  default: break;
  }
}

void module_impl::ctl_set_text(std::string_view ctl, std::string_view value, bool throw_if_unknown) {
  const CtlEntry* entry = checked_type(lookup_for_set(ctl, std::string(value), throw_if_unknown), CtlType::Text);
  if (!entry)
    return;
  if (entry->key == CtlKey::PlayAtEnd) {
    for (std::size_t i = 0; i < SongEndActionNames.size(); ++i) {
      if (SongEndActionNames[i] == value) {
        m_ctl_play_at_end = static_cast<SongEndAction>(i);
        return;
      }
    }
    throw korvane::exception("unknown song end action:" + std::string(value));
  }
  if (entry->key == CtlKey::RenderResamplerEmulateAmigaType) {
    for (std::size_t i = 0; i < AmigaFilterTypeNames.size(); ++i) {
      if (AmigaFilterTypeNames[i] == value) {
        m_ctl_render_resampler_emulate_amiga_type = static_cast<AmigaFilterType>(i);
        // With emulation off the type waits until emulation is switched on.
        if (m_sndFile->m_Resampler.m_Settings.amigaModel != 0)
          apply_amiga_model(true);
        return;
      }
    }
    throw korvane::exception("invalid amiga filter type");
  }
}

void module_impl::ctl_set(std::string ctl, const std::string& value, bool throw_if_unknown) {
  std::string_view key = ctl;
  const CtlEntry* entry = lookup_for_set(key, value, throw_if_unknown);
  if (!entry)
    return;
  switch (entry->type) {
  case CtlType::Boolean: ctl_set_boolean(key, parse_classic<std::int32_t>(value) != 0, throw_if_unknown); break;
  case CtlType::Integer: ctl_set_integer(key, parse_classic<std::int64_t>(value), throw_if_unknown); break;
  case CtlType::FloatingPoint: ctl_set_floatingpoint(key, zrk::parse_double(value, 0.0), throw_if_unknown); break;
  case CtlType::Text: ctl_set_text(key, value, throw_if_unknown); break;
  }
}

void module_impl::set_tempo_factor(double factor) {
  if (!m_loaded)
    return;
  if (!(factor > 0.0 && factor <= 4.0))
    throw korvane::exception("invalid tempo factor");
  m_sndFile->m_nTempoFactor = zrk::saturate_round_to_uint32(65536.0 / factor);
  m_sndFile->UpdateSamplesPerTick();
}

void module_impl::set_pitch_factor(double factor) {
  if (!m_loaded)
    return;
  if (!(factor > 0.0 && factor <= 4.0))
    throw korvane::exception("invalid pitch factor");
  m_sndFile->m_nPitchFactor = zrk::saturate_round_to_uint32(factor * 65536.0);
  m_sndFile->UpdateSamplesPerTick();
}

void module_impl::apply_amiga_model(bool enabled) {
  Korvane::ResamplerSettings settings = m_sndFile->m_Resampler.m_Settings;
  settings.amigaModel = enabled ? amiga_model_for(m_ctl_render_resampler_emulate_amiga_type) : 0;
  if (!(settings == m_sndFile->m_Resampler.m_Settings))
    m_sndFile->ApplyResamplerSettings(settings);
}

// --- render parameters ---------------------------------------------------------------------------

std::int32_t module_impl::get_render_param(int param) const {
  const Korvane::MixerSettings& mixer = m_sndFile->m_MixerSettings;
  switch (param) {
  case KORVANE_RENDER_MASTER_GAIN_MILLIBEL:
    // An extreme gain can make the logarithm infinite; it must not reach an integer conversion.
    return zrk::saturate_trunc_float_to_int32(2000.0f * std::log10(m_Gain));
  case KORVANE_RENDER_STEREO_SEPARATION_PERCENT:
    return static_cast<std::int32_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(mixer.m_stereoSeparation)) *
                                     100 / 128);
  case KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH:
    switch (m_sndFile->m_Resampler.m_Settings.interpolation) {
    case Korvane::InterpolationNearest: return 1;
    case Korvane::InterpolationLinear: return 2;
    case Korvane::InterpolationCubicSpline: return 4;
    case Korvane::InterpolationPolyphaseSinc:
    case Korvane::InterpolationWindowedFir:
    case 5: return 8;
    default: throw korvane::exception("unknown interpolation filter length set internally");
    }
  case KORVANE_RENDER_VOLUME_RAMPING: {
    const Korvane::MixerSettings defaults;
    if (mixer.m_rampUpMicroseconds == defaults.m_rampUpMicroseconds &&
        mixer.m_rampDownMicroseconds == defaults.m_rampDownMicroseconds)
      return -1;
    const std::int32_t longest = std::max(mixer.m_rampUpMicroseconds, mixer.m_rampDownMicroseconds);
    if (longest <= 0)
      return 0;
    return static_cast<std::int32_t>((std::int64_t(longest) + 500) / 1000);
  }
  default: throw korvane::exception("unknown render param");
  }
}

void module_impl::set_render_param(int param, std::int32_t value) {
  switch (param) {
  case KORVANE_RENDER_MASTER_GAIN_MILLIBEL:
    m_Gain = std::pow(10.0f, static_cast<float>(std::min(value, MaxGainMillibel)) * 0.0005f);
    break;
  case KORVANE_RENDER_STEREO_SEPARATION_PERCENT: {
    // The mixer keeps the separation unsigned; a negative width means nothing and would come back
    // as billions of percent.
    if (value < 0)
      throw korvane::exception("negative stereo separation");
    // Computed in 64 bits: a percentage near the int32 limit must not overflow on the way.
    const std::int32_t separation = zrk::saturate_cast_int64_to_int32(static_cast<std::int64_t>(value) * 128 / 100);
    if (static_cast<std::uint32_t>(separation) != m_sndFile->m_MixerSettings.m_stereoSeparation) {
      Korvane::MixerSettings settings = m_sndFile->m_MixerSettings;
      settings.m_stereoSeparation = static_cast<std::uint32_t>(separation);
      m_sndFile->ApplyMixerSettings(settings);
    }
    break;
  }
  case KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH: {
    if (value < 0)
      throw korvane::exception("negative filter length");
    std::uint8_t kind = Korvane::InterpolationPolyphaseSinc;
    if (value == 1)
      kind = Korvane::InterpolationNearest;
    else if (value == 2)
      kind = Korvane::InterpolationLinear;
    else if (value >= 3 && value <= 7)
      kind = Korvane::InterpolationCubicSpline;
    Korvane::ResamplerSettings settings = m_sndFile->m_Resampler.m_Settings;
    settings.interpolation = kind;
    if (!(settings == m_sndFile->m_Resampler.m_Settings))
      m_sndFile->ApplyResamplerSettings(settings);
    break;
  }
  case KORVANE_RENDER_VOLUME_RAMPING: {
    const Korvane::MixerSettings defaults;
    std::int32_t up = 0;
    std::int32_t down = 0;
    if (value == -1) {
      up = defaults.m_rampUpMicroseconds;
      down = defaults.m_rampDownMicroseconds;
    } else if (value > 0) {
      up = down = zrk::saturate_cast_int64_to_int32(std::int64_t(value) * 1000);
    }
    Korvane::MixerSettings settings = m_sndFile->m_MixerSettings;
    if (settings.m_rampUpMicroseconds != up || settings.m_rampDownMicroseconds != down) {
      settings.m_rampUpMicroseconds = up;
      settings.m_rampDownMicroseconds = down;
      m_sndFile->ApplyMixerSettings(settings);
    }
    break;
  }
  default: throw korvane::exception("unknown render param");
  }
}

}  // namespace korvane
