// What an opened module tells about itself and its playback: playback-state queries (speed, tempo,
// position, channel levels), structure queries (counts, orders, pattern cells, channel names),
// pattern text, metadata, and the library-information strings that need no module.
#include <algorithm>
#include <cmath>

#include "libkorvane/module_impl.hpp"
#include "libkorvane/pattern_text.hpp"
#include "soundlib/FormatNames.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/string/charset.hpp"
#include "zrk/version/build_info.hpp"

namespace korvane {

namespace {

// The three parts go into the packed number of get_library_version and the text keys of
// get_string; the prerelease suffix appears only in text.
constexpr std::uint32_t LibraryVersionMajor = 0;
constexpr std::uint32_t LibraryVersionMinor = 7;
constexpr std::uint32_t LibraryVersionPatch = 0;
// Non-empty, so library_version_is_release reports "0"; an empty suffix would make it "1".
constexpr const char* LibraryVersionPrerelease = "-pre.19";

// Used wherever a ustring from the library or the build information must come back as std::string.
std::string bytes_of(const zrk::ustring& text) { return zrk::ustring_bytes(text); }

// Strips spaces, line ends and tabs at both ends only: "  a b\n" becomes "a b"; an empty or
// all-blank text returns "" at the npos check, which also guarantees last is found.
std::string trim_blanks(std::string text) {
  const char* blanks = " \n\r\t";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Builds "0.7.0-pre.19" and appends source items, the first after "+" and the rest after ".":
// revision 1234 from a modified package gives "0.7.0-pre.19+r1234.modified.pkg"; with no items
// there is no "+".
std::string library_version_text() {
  std::string text = std::to_string(LibraryVersionMajor) + "." + std::to_string(LibraryVersionMinor) + "." +
                     std::to_string(LibraryVersionPatch) + LibraryVersionPrerelease;
  const Korvane::SourceRevision source = Korvane::BuildInfo::GetSourceRevision();
  std::vector<std::string> items;
  // Revision 0 is left out rather than printed as "r0".
  if (source.revision != 0)
    items.push_back(std::string("r").append(std::to_string(source.revision)));  // no literal + temporary: g++ 12 warns
  // "modified" wins over "mixed", so at most one of the two appears.
  if (source.is_modified)
    items.push_back("modified");
  else if (source.has_mixed_revisions)
    items.push_back("mixed");
  if (source.is_package)
    items.push_back("pkg");
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "+" : ".") + items[i];
  return text;
}

}  // namespace

// --- playback state --------------------------------------------------------------------------------

std::int32_t module_impl::get_current_speed() const { return static_cast<std::int32_t>(m_sndFile->m_PlayState.speed); }

// Both tempo getters treat m_PlayState.tempo as the tempo times 10000: this one truncates, so
// 1255000 gives 125, while get_current_tempo2 keeps the fraction and gives 125.5.
std::int32_t module_impl::get_current_tempo() const {
  return static_cast<std::int32_t>(m_sndFile->m_PlayState.tempo / 10000);
}

double module_impl::get_current_tempo2() const { return m_sndFile->m_PlayState.tempo * 0.0001; }

double module_impl::get_current_estimated_bpm() const { return m_sndFile->ComputeCurrentBpm(); }

std::int32_t module_impl::get_current_order() const { return m_sndFile->m_PlayState.order; }

// Within the counted orders the entry at the current order decides; at or past the count, the play
// state's own pattern is returned unchecked.
std::int32_t module_impl::get_current_pattern() const {
  const Korvane::CSoundFile& sndFile = *m_sndFile;
  const std::uint16_t order = sndFile.m_PlayState.order;
  if (order >= sndFile.Order().GetCountWithoutTrailingEnd())
    return sndFile.m_PlayState.pattern;
  const std::uint16_t pattern = sndFile.Order()[order];
  // An entry that is not below m_Patterns.Size() gives -1 instead of an index a caller could use
  // out of range.
  if (pattern >= sndFile.m_Patterns.Size())
    return -1;
  return pattern;
}

std::int32_t module_impl::get_current_row() const { return static_cast<std::int32_t>(m_sndFile->m_PlayState.row); }

// Reports m_mostVoicesMixed from the module object, a count of voices rather than of channels.
std::int32_t module_impl::get_current_playing_channels() const { return m_sndFile->m_mostVoicesMixed; }

namespace {

// Front levels of one channel, each scaled by 1/128, plus whether it plays in surround;
// default-built it is silent and not surround.
struct ChannelLevels {
  float left = 0.0f;
  float right = 0.0f;
  bool surround = false;
};

// A negative or too-large channel gives the default record, so every VU getter returns 0 for it;
// otherwise a vuLeft of 64 becomes 0.5.
ChannelLevels channel_levels(const Korvane::CSoundFile& sndFile, std::int32_t channel) {
  if (channel < 0 || channel >= sndFile.GetNumChannels())
    return {};
  const Korvane::ChannelState& state = sndFile.m_PlayState.channels[static_cast<std::size_t>(channel)];
  return {state.vuLeft / 128.0f, state.vuRight / 128.0f, state.IsSurround()};
}

}  // namespace

float module_impl::get_current_channel_vu_mono(std::int32_t channel) const {
  const ChannelLevels levels = channel_levels(*m_sndFile, channel);
  // Combines both sides as the length of a vector: levels 0.6 and 0.8 give 1.0; surround does not
  // change the result.
  return std::sqrt(levels.left * levels.left + levels.right * levels.right);
}

float module_impl::get_current_channel_vu_left(std::int32_t channel) const {
  const ChannelLevels levels = channel_levels(*m_sndFile, channel);
  // A surround channel shows only on the rear getters and any other only on the front ones, so for
  // each channel one pair always reads 0.
  return levels.surround ? 0.0f : levels.left;
}

float module_impl::get_current_channel_vu_right(std::int32_t channel) const {
  const ChannelLevels levels = channel_levels(*m_sndFile, channel);
  return levels.surround ? 0.0f : levels.right;
}

float module_impl::get_current_channel_vu_rear_left(std::int32_t channel) const {
  const ChannelLevels levels = channel_levels(*m_sndFile, channel);
  return levels.surround ? levels.left : 0.0f;
}

float module_impl::get_current_channel_vu_rear_right(std::int32_t channel) const {
  const ChannelLevels levels = channel_levels(*m_sndFile, channel);
  return levels.surround ? levels.right : 0.0f;
}

// Written straight into the module object with no range check on count.
void module_impl::set_repeat_count(std::int32_t count) { m_sndFile->m_nRepeatCount = count; }

std::int32_t module_impl::get_repeat_count() const { return m_sndFile->m_nRepeatCount; }

// --- structure ---------------------------------------------------------------------------------------

std::int32_t module_impl::get_num_channels() const { return m_sndFile->GetNumChannels(); }
// The count without the trailing end, the same bound get_order_pattern and get_current_pattern
// check orders against.
std::int32_t module_impl::get_num_orders() const { return m_sndFile->Order().GetCountWithoutTrailingEnd(); }
// Uses CountInUse, while get_current_pattern bounds order entries by m_Patterns.Size().
std::int32_t module_impl::get_num_patterns() const { return m_sndFile->m_Patterns.CountInUse(); }
std::int32_t module_impl::get_num_instruments() const { return m_sndFile->GetNumInstruments(); }
std::int32_t module_impl::get_num_samples() const { return m_sndFile->GetNumSamples(); }

std::int32_t module_impl::get_order_pattern(std::int32_t order) const {
  if (order < 0 || order >= m_sndFile->Order().GetCountWithoutTrailingEnd())
    return -1;
  // Returns the raw order entry, which, unlike in get_current_pattern, is not checked against the
  // pattern list.
  return m_sndFile->Order()[static_cast<std::size_t>(order)];
}

std::int32_t module_impl::get_pattern_num_rows(std::int32_t pattern) const {
  // The unsigned cast also rejects negatives: -1 becomes 0xFFFFFFFF, above 0xFFFF, so it gives 0
  // like any invalid index.
  if (static_cast<std::uint32_t>(pattern) > 0xFFFF ||
      !m_sndFile->m_Patterns.IsValidIndex(static_cast<std::uint16_t>(pattern)))
    return 0;
  return static_cast<std::int32_t>(m_sndFile->m_Patterns[static_cast<std::uint16_t>(pattern)].GetNumRows());
}

// Every rejected pattern, row, channel or command gives 0, the same as a stored zero, so the
// result alone cannot tell the two apart.
std::uint8_t module_impl::get_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                          int command) const {
  const Korvane::CSoundFile& sndFile = *m_sndFile;
  if (static_cast<std::uint32_t>(pattern) > 0xFFFF ||
      !sndFile.m_Patterns.IsValidIndex(static_cast<std::uint16_t>(pattern)))
    return 0;
  const Korvane::Pattern& p = sndFile.m_Patterns[static_cast<std::uint16_t>(pattern)];
  if (row < 0 || static_cast<std::uint32_t>(row) >= p.GetNumRows())
    return 0;
  if (channel < 0 || channel >= sndFile.GetNumChannels())
    return 0;
  // The unsigned cast turns a negative command into a huge value, so only commands from 0 up to
  // KORVANE_COMMAND_PARAMETER pass.
  if (static_cast<unsigned>(command) > KORVANE_COMMAND_PARAMETER)
    return 0;
  const Korvane::PatternCell& cell =
      p.GetCells()[static_cast<std::size_t>(row) * p.GetNumChannels() + static_cast<std::size_t>(channel)];
  switch (command) {
  case KORVANE_COMMAND_NOTE: return cell.note;
  case KORVANE_COMMAND_INSTRUMENT: return cell.instr;
  case KORVANE_COMMAND_VOLUMEEFFECT: return static_cast<std::uint8_t>(cell.volcmd);
  case KORVANE_COMMAND_EFFECT: return static_cast<std::uint8_t>(cell.command);
  case KORVANE_COMMAND_VOLUME: return cell.vol;
  // Reached by KORVANE_COMMAND_PARAMETER and by any other accepted value not listed above.
  default: return cell.param;
  }
}

std::vector<std::string> module_impl::get_channel_names() const {
  std::vector<std::string> names;
  // One entry per channel from 0 up to GetNumChannels, even when a name is empty.
  for (std::uint16_t i = 0; i < m_sndFile->GetNumChannels(); ++i) {
    const auto& name = m_sndFile->m_ChannelSettings[i].m_name;
    // The name field is a fixed char array: the text ends at the first NUL, or takes the whole
    // array when there is none, before charset conversion.
    names.push_back(mod_string_to_utf8(std::string(name, std::find(std::begin(name), std::end(name), '\0'))));
  }
  return names;
}

std::string module_impl::mod_string_to_utf8(const std::string& text) const {
  // Converts from the charset recorded in the module's format information to UTF-8; channel names,
  // the title and both message keys pass through here, other metadata is returned as stored.
  return Korvane::convert_encoding(Korvane::CharEncoding::UTF8,
                                   static_cast<Korvane::CharEncoding>(m_sndFile->m_modFormat.charset), text);
}

// --- pattern text ------------------------------------------------------------------------------------

std::pair<std::string, std::string> module_impl::format_and_highlight_pattern_row_channel_command(std::int32_t pattern,
                                                                                                  std::int32_t row,
                                                                                                  std::int32_t channel,
                                                                                                  int command) const {
  // Computes both texts in one call; the format_ and highlight_ variants below call this and keep
  // only .first or .second, so each still builds both.
  return korvane::format_and_highlight_pattern_row_channel_command(*m_sndFile, pattern, row, channel, command);
}

std::string module_impl::format_pattern_row_channel_command(std::int32_t pattern, std::int32_t row,
                                                            std::int32_t channel, int command) const {
  return format_and_highlight_pattern_row_channel_command(pattern, row, channel, command).first;
}

std::string module_impl::highlight_pattern_row_channel_command(std::int32_t pattern, std::int32_t row,
                                                               std::int32_t channel, int command) const {
  return format_and_highlight_pattern_row_channel_command(pattern, row, channel, command).second;
}

std::pair<std::string, std::string> module_impl::format_and_highlight_pattern_row_channel(
    std::int32_t pattern, std::int32_t row, std::int32_t channel, std::size_t width, bool pad) const {
  // Same arrangement for whole channel cells, with width and pad passed through unchanged.
  return korvane::format_and_highlight_pattern_row_channel(*m_sndFile, pattern, row, channel, width, pad);
}

std::string module_impl::format_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                    std::size_t width, bool pad) const {
  return format_and_highlight_pattern_row_channel(pattern, row, channel, width, pad).first;
}

std::string module_impl::highlight_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                       std::size_t width, bool pad) const {
  return format_and_highlight_pattern_row_channel(pattern, row, channel, width, pad).second;
}

// --- metadata ----------------------------------------------------------------------------------------

std::vector<std::string> module_impl::get_metadata_keys() const {
  // Thirteen keys, each handled by get_metadata, which returns "" for any other key.
  return {"type",   "type_long", "originaltype", "originaltype_long", "container",   "container_long", "tracker",
          "artist", "title",     "date",         "message",           "message_raw", "warnings"};
}

// Samples are numbered from 1 to GetNumSamples inclusive and every name gets its own line, empty
// ones too: names "" and "kick" give "\nkick\n", while all-empty names give "".
std::string module_impl::sample_names_as_text() const {
  std::string text;
  bool anyName = false;
  for (std::uint16_t i = 1; i <= m_sndFile->GetNumSamples(); ++i) {
    const std::string name = m_sndFile->GetSampleName(i);
    anyName = anyName || !name.empty();
    text += name + "\n";
  }
  return anyName ? text : std::string();
}

// Same rules for instruments, also numbered from 1.
std::string module_impl::instrument_names_as_text() const {
  std::string text;
  bool anyName = false;
  for (std::uint16_t i = 1; i <= m_sndFile->GetNumInstruments(); ++i) {
    const std::string name = m_sndFile->GetInstrumentName(i);
    anyName = anyName || !name.empty();
    text += name + "\n";
  }
  return anyName ? text : std::string();
}

std::string module_impl::get_metadata(const std::string& key) const {
  const Korvane::CSoundFile& sndFile = *m_sndFile;
  const Korvane::ModuleFormatInfo& format = sndFile.m_modFormat;
  if (key == "type")
    return format.type;
  if (key == "type_long")
    return format.typeLong;
  if (key == "originaltype")
    return format.originalType;
  if (key == "originaltype_long")
    return format.originalTypeLong;
  if (key == "container")
    return Korvane::ContainerTypeToString(sndFile.m_ContainerType);
  if (key == "container_long")
    return bytes_of(Korvane::ContainerTypeToLongName(sndFile.m_ContainerType));
  if (key == "tracker")
    return format.tracker;
  if (key == "artist")
    return sndFile.m_songArtist;
  if (key == "title")
    return mod_string_to_utf8(sndFile.m_songName);
  // Taken from the last history entry only; no history, or a start time with every field zero,
  // gives "".
  if (key == "date") {
    if (sndFile.m_FileHistory.empty())
      return {};
    const Korvane::FileHistoryEntry& last = sndFile.m_FileHistory.back();
    const zrk::date_time& d = last.start;
    if (d.year == 0 && d.month == 0 && d.day == 0 && d.hour == 0 && d.minute == 0 && d.seconds == 0)
      return {};
    return bytes_of(last.FormatDate(format.historyIsUtc));
  }
  if (key == "message_raw")
    return mod_string_to_utf8(sndFile.m_songMessage.ExportWithLineEnding(Korvane::SongLineEnding::LF));
  // Unlike message_raw, an empty song message is replaced by names: sample names only when
  // MessageFallbackOrder() is 1, otherwise instrument names and, if those are all empty, sample
  // names.
  if (key == "message") {
    std::string text = sndFile.m_songMessage.ExportWithLineEnding(Korvane::SongLineEnding::LF);
    if (text.empty()) {
      if (sndFile.MessageFallbackOrder() == 1) {
        text = sample_names_as_text();
      } else {
        text = instrument_names_as_text();
        if (text.empty())
          text = sample_names_as_text();
      }
    }
    return mod_string_to_utf8(text);
  }
  if (key == "warnings") {
    // Joined with "\n" between messages and none at the end: "a" and "b" give "a\nb"; no messages
    // give "".
    std::string text;
    for (std::size_t i = 0; i < m_loaderMessages.size(); ++i)
      text += (i ? "\n" : "") + m_loaderMessages[i];
    return text;
  }
  return {};
}

// --- library information -------------------------------------------------------------------------

std::uint32_t module_impl::get_library_version() {
  // Major goes in bits 24 and up, minor in bits 16 to 23 and patch in the low 16 bits, so 0.7.0
  // gives 0x00070000; minor must stay below 256 and patch below 65536 for the fields not to
  // overlap.
  return (LibraryVersionMajor << 24) | (LibraryVersionMinor << 16) | LibraryVersionPatch;
}

std::uint32_t module_impl::get_core_version() { return Korvane::VersionWord::Current().GetRaw(); }

// Static and needs no module; an unknown key gives "".
std::string module_impl::get_string(const std::string& key) {
  using namespace Korvane::BuildInfo;
  if (key == "library_version")
    return library_version_text();
  if (key == "library_version_major")
    return std::to_string(LibraryVersionMajor);
  if (key == "library_version_minor")
    return std::to_string(LibraryVersionMinor);
  if (key == "library_version_patch")
    return std::to_string(LibraryVersionPatch);
  if (key == "library_version_prerel")
    return LibraryVersionPrerelease;
  if (key == "library_version_is_release")
    return std::string(LibraryVersionPrerelease).empty() ? "1" : "0";
  if (key == "library_features")
    return trim_blanks(bytes_of(FeaturesText()));
  if (key == "core_version")
    return bytes_of(Korvane::VersionWord::ToUString(Korvane::VersionWord::Current()));
  // Fetched once here for the source_ keys, and also whenever the key is one of the build, credit
  // or URL keys checked after them.
  const Korvane::SourceRevision source = GetSourceRevision();
  if (key == "source_url")
    return bytes_of(source.url);
  if (key == "source_date")
    return bytes_of(source.date);
  // Revision 0 gives "" rather than "0", just as library_version_text leaves out "r0".
  if (key == "source_revision")
    return source.revision ? std::to_string(source.revision) : std::string();
  if (key == "source_is_modified")
    return source.is_modified ? "1" : "0";
  if (key == "source_has_mixed_revision")
    return source.has_mixed_revisions ? "1" : "0";
  if (key == "source_is_package")
    return source.is_package ? "1" : "0";
  if (key == "build")
    return bytes_of(BuildDateText());
  if (key == "build_compiler")
    return bytes_of(CompilerText());
  if (key == "credits")
    return bytes_of(CreditsText());
  // Prefixes "Forum: " to the same URL that support_forum_url returns.
  if (key == "contact")
    return "Forum: " + bytes_of(ProjectUrl(2));
  if (key == "license")
    return bytes_of(LicenseText());
  if (key == "url")
    return bytes_of(ProjectUrl(0));
  if (key == "support_forum_url")
    return bytes_of(ProjectUrl(2));
  if (key == "bugtracker_url")
    return bytes_of(ProjectUrl(3));
  return {};
}

std::vector<std::string> module_impl::get_supported_extensions() { return Korvane::GetSupportedExtensions(); }

bool module_impl::is_extension_supported(std::string_view extension) {
  // Passes data and size together, so the extension need not be NUL-terminated.
  return Korvane::IsExtensionSupported(extension.data(), extension.size());
}

}  // namespace korvane
