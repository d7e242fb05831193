// Opening a module: the constructors over each kind of input, the load through the module object
// with its messages collected and then forwarded to the caller's log, the initial ctls applied
// before and after the load, destruction, and the library's assertion hook.
#include "libkorvane/module_impl.hpp"

#include <ostream>

#include "libkorvane/dither.hpp"
#include "soundlib/AssertionHook.hpp"
#include "soundlib/Sndfile.hpp"
#include "zrk/io/io.hpp"
#include "zrk/io/io_stream.hpp"
#include "zrk/random/random.hpp"
#include "zrk/string/encoding.hpp"

namespace korvane {

namespace {

// Text that is not valid UTF-8 gets '?' for every byte sequence that does not decode.
zrk::ustring sanitise_utf8(std::string_view text) {
  // Decoding replaces each undecodable sequence with U'?', and re-encoding turns the text back
  // into valid UTF-8.
  return zrk::string_to_ustring(zrk::encode_utf8(zrk::decode_utf8(text, U'?'), '?'));
}

zrk::IO::FileReader reader_over(const void* data, std::size_t size) { return zrk::IO::FileReader(data, size); }

}  // namespace

// Flushing before and after keeps each message in order with other output on the same stream.
void std_ostream_log::log(const std::string& message) const {
  m_dst.flush();
  m_dst << message << std::endl;
  m_dst.flush();
}

std::string log_level_to_string(Korvane::LogLevel level) { return Korvane::LogLevelName(level); }

void log_forwarder::AddToLog(Korvane::LogLevel level, const zrk::ustring& text) {
  // Each message reaches the caller's log as "level: text".
  m_destination.log(log_level_to_string(level) + ": " + zrk::ustring_bytes(text));
}

void loader_log::AddToLog(Korvane::LogLevel level, const zrk::ustring& text) {
  // Messages are only collected here and are replayed after the load.
  m_messages.emplace_back(level, zrk::ustring_bytes(text));
}

module_impl::module_impl(std::istream& stream, std::unique_ptr<log_interface> log, const initial_ctls_map& ctls)
    : m_Log(std::move(log)) {
  // init must run first: it creates the module object and applies the initial ctls, so the
  // load-skip ctls are already set when construct loads.
  init(ctls);
  construct(zrk::IO::FileReader(zrk::IO::make_stream_file_data(stream)), ctls);
}

module_impl::module_impl(const stream_callbacks& callbacks, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : m_Log(std::move(log)) {
  init(ctls);
  construct(zrk::IO::FileReader(zrk::IO::make_callback_file_data(callbacks)), ctls);
}

module_impl::module_impl(const std::vector<std::byte>& data, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : module_impl(data.data(), data.size(), std::move(log), ctls) {}

module_impl::module_impl(const std::vector<std::uint8_t>& data, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : module_impl(data.data(), data.size(), std::move(log), ctls) {}

module_impl::module_impl(const std::vector<char>& data, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : module_impl(data.data(), data.size(), std::move(log), ctls) {}

module_impl::module_impl(const std::byte* data, std::size_t size, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : module_impl(static_cast<const void*>(data), size, std::move(log), ctls) {}

module_impl::module_impl(const std::uint8_t* data, std::size_t size, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : module_impl(static_cast<const void*>(data), size, std::move(log), ctls) {}

module_impl::module_impl(const char* data, std::size_t size, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : module_impl(static_cast<const void*>(data), size, std::move(log), ctls) {}

module_impl::module_impl(const void* data, std::size_t size, std::unique_ptr<log_interface> log,
                         const initial_ctls_map& ctls)
    : m_Log(std::move(log)) {
  init(ctls);
  construct(reader_over(data, size), ctls);
}

// Destroy is called only if init got as far as creating the module object.
module_impl::~module_impl() {
  if (m_sndFile)
    m_sndFile->Destroy();
}

void module_impl::init(const initial_ctls_map& ctls) {
  m_sndFile = std::make_unique<Korvane::CSoundFile>();
  m_loaded = false;
  m_mixer_initialized = false;
  m_Dithers = std::make_unique<Dithers>(zrk::global_prng(), Dithers::DefaultMode, 4);
  // The forwarder holds a reference to the log object, so the log passed in must not be null and
  // must live as long as this module.
  m_LogForwarder = std::make_unique<log_forwarder>(*m_Log);
  m_sndFile->SetCustomLog(m_LogForwarder.get());
  m_current_subsong = 0;
  m_currentPositionSeconds = 0.0;
  m_Gain = 1.0f;
  m_ctl_play_at_end = SongEndAction::FadeOut;
  m_ctl_load_skip_samples = false;
  m_ctl_load_skip_patterns = false;
  m_ctl_load_skip_plugins = false;
  m_ctl_load_skip_subsongs_init = false;
  m_ctl_seek_sync_samples = true;
  // This first pass over the ctls happens before anything is loaded, which is what lets the
  // load_skip ctls shape the load flags.
  apply_initial_ctls(ctls);
}

void module_impl::construct(const zrk::IO::FileReader& file, const initial_ctls_map& ctls) {
  {
    // The reader (and with it the caller's data) is not kept beyond the load.
    const zrk::IO::FileReader reader = file;
    load(reader, ctls);
  }
  // Runs after load, and so after the second pass over the initial ctls.
  apply_library_defaults();
}

void module_impl::apply_initial_ctls(const initial_ctls_map& ctls) {
  for (const auto& [key, value] : ctls)
    ctl_set(key, value, false);
}

void module_impl::load(const zrk::IO::FileReader& file, const initial_ctls_map& ctls) {
  // Collects the loader's messages during the load so they can be replayed later through the
  // normal log path.
  loader_log loaderLog;
  // Whatever happens, the module object must not keep referring to the loader log.
  struct LogGuard {
    Korvane::CSoundFile& sndFile;
    Korvane::ILog* restore;
    ~LogGuard() { sndFile.SetCustomLog(restore); }
  } guard{*m_sndFile, m_LogForwarder.get()};
  m_sndFile->SetCustomLog(&loaderLog);

  std::uint32_t flags =
      Korvane::LoadPatterns | Korvane::LoadSamples | Korvane::LoadPluginData | Korvane::LoadPluginInstances;
  // Each skip ctl removes its load flag; skipping plugins removes both plugin flags.
  if (m_ctl_load_skip_samples)
    flags &= ~std::uint32_t(Korvane::LoadSamples);
  if (m_ctl_load_skip_patterns)
    flags &= ~std::uint32_t(Korvane::LoadPatterns);
  if (m_ctl_load_skip_plugins)
    flags &= ~std::uint32_t(Korvane::LoadPluginData | Korvane::LoadPluginInstances);
  // On failure nothing below runs, so m_loaded stays false and m_fileBytes is not set.
  if (!m_sndFile->OpenFromReader(file, static_cast<Korvane::LoadFlags>(flags)))
    throw korvane::exception("error loading file");
  m_fileBytes = file.length();

  // Subsong setup can be skipped by ctl, leaving m_subsongs untouched.
  if (!m_ctl_load_skip_subsongs_init)
    init_subsongs(m_subsongs);
  m_loaded = true;
  // The forwarder is restored before the replay so the replayed messages reach the caller's log.
  m_sndFile->SetCustomLog(m_LogForwarder.get());
  for (const auto& [level, text] : loaderLog.TakeMessages()) {
    // Each message is replayed twice: sanitised into the engine log, and in raw form as "level:
    // text" in m_loaderMessages.
    m_sndFile->AddToLog(level, sanitise_utf8(text));
    m_loaderMessages.push_back(log_level_to_string(level) + ": " + text);
  }
  // Second pass over the ctls, now that the module is loaded, for ctls that need loaded data.
  apply_initial_ctls(ctls);
}

void module_impl::apply_library_defaults() {
  set_render_param(KORVANE_RENDER_STEREO_SEPARATION_PERCENT, 100);
  // Playback starts on the first sequence.
  m_sndFile->m_Sequences.SelectSequence(0);
}

void module_impl::push_to_engine_log(const std::string& text) {
  // Text from outside the engine is sanitised to UTF-8 and always logged at error level.
  m_sndFile->AddToLog(Korvane::LogError, sanitise_utf8(text));
}

double module_impl::could_open_from_stream(std::istream& stream, double effort, std::unique_ptr<log_interface> log) {
  const zrk::IO::FileReader file(zrk::IO::make_stream_file_data(stream));
  // The log is dereferenced, so it must not be null.
  return could_open_probability(file, effort, *log);
}

double module_impl::could_open_from_callbacks(const stream_callbacks& callbacks, double effort,
                                              std::unique_ptr<log_interface> log) {
  const zrk::IO::FileReader file(zrk::IO::make_callback_file_data(callbacks));
  return could_open_probability(file, effort, *log);
}

}  // namespace korvane

namespace Korvane {

// Produces "ASSERTION FAILED: message (expression)", or just the expression when there is no
// message; a null expression counts as empty.
void report_assertion_failure(const SourceLocation& location, const char* expression, const char* message) {
  std::string text = "ASSERTION FAILED: ";
  if (message)
    text += std::string(message) + " (" + (expression ? expression : "") + ")";
  else
    text += expression ? expression : "";
  GlobalLogger().Write(location, "ASSERT", LogError, zrk::string_to_ustring(text));
}

}  // namespace Korvane
