// The public C++ classes: the exception with its self-owned message, `korvane::module` forwarding
// every call to its `module_impl`, and the free functions that need no module.
#include "libkorvane/libkorvane.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "libkorvane/exception_boundary.hpp"
#include "libkorvane/module_impl.hpp"

namespace korvane {

namespace {

// The text in C-allocated memory; null when that fails, so raising an error never throws again.
char* copy_text(const char* text) noexcept {
  // The length plus one covers the terminator, which memcpy copies too; text must not be null, and
  // c_str() never is.
  const std::size_t size = std::strlen(text) + 1;
  // malloc rather than new, so failure gives null instead of throwing; the destructor's free pairs
  // with it.
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy)
    std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

// The constructor is noexcept: if the copy cannot be made, m_text stays null and what() reports
// "out of memory".
exception::exception(const std::string& text) noexcept : m_text(copy_text(text.c_str())) {}

// Copies through other.what(), so a source whose own copy failed passes on "out of memory" instead
// of a null pointer.
exception::exception(const exception& other) noexcept : std::exception(other), m_text(copy_text(other.what())) {}

// The moved-from object keeps a null text, so its destructor frees nothing and its what() reads
// "out of memory".
exception::exception(exception&& other) noexcept : std::exception(other), m_text(other.m_text) {
  other.m_text = nullptr;
}

exception& exception::operator=(const exception& other) noexcept {
  // Without this guard, self-assignment would free m_text and then copy from that freed text.
  if (this != &other) {
    std::free(m_text);
    // The old text is already gone, so a failed copy leaves null, which what() still turns into a
    // message.
    m_text = copy_text(other.what());
  }
  return *this;
}

exception& exception::operator=(exception&& other) noexcept {
  // For a self-move the guard matters in the same way: freeing first would leave m_text pointing
  // at freed memory.
  if (this != &other) {
    std::free(m_text);
    m_text = other.m_text;
    other.m_text = nullptr;
  }
  return *this;
}

exception::~exception() noexcept { std::free(m_text); }

const char* exception::what() const noexcept { return m_text ? m_text : "out of memory"; }

// --- free functions ------------------------------------------------------------------------------------

std::uint32_t get_library_version() {
  // Each free function runs its module_impl static inside at_boundary, so standard errors leave as
  // korvane::exception.
  return at_boundary([&] { return module_impl::get_library_version(); });
}
std::uint32_t get_core_version() {
  return at_boundary([&] { return module_impl::get_core_version(); });
}
std::string get_string(const std::string& key) {
  // A lambda that returns by value makes decltype(auto) a value type, so the string is returned as
  // an object, not as a reference to a temporary.
  return at_boundary([&] { return module_impl::get_string(key); });
}
std::vector<std::string> get_supported_extensions() {
  return at_boundary([&] { return module_impl::get_supported_extensions(); });
}
bool is_extension_supported(const std::string& extension) {
  return at_boundary([&] { return module_impl::is_extension_supported(extension); });
}
bool is_extension_supported(std::string_view extension) {
  return at_boundary([&] { return module_impl::is_extension_supported(extension); });
}

std::size_t probe_file_header_get_recommended_size() {
  return at_boundary([&] { return module_impl::probe_file_header_get_recommended_size(); });
}

// The byte and uint8_t overloads reach the same static; the three-argument forms below use the
// variant without a file size.
int probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size, std::uint64_t filesize) {
  return at_boundary([&] { return module_impl::probe_file_header(flags, data, size, filesize); });
}

int probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size, std::uint64_t filesize) {
  return at_boundary([&] { return module_impl::probe_file_header(flags, data, size, filesize); });
}

int probe_file_header(std::uint64_t flags, const std::byte* data, std::size_t size) {
  return at_boundary([&] { return module_impl::probe_file_header_without_filesize(flags, data, size); });
}

int probe_file_header(std::uint64_t flags, const std::uint8_t* data, std::size_t size) {
  return at_boundary([&] { return module_impl::probe_file_header_without_filesize(flags, data, size); });
}

int probe_file_header(std::uint64_t flags, std::istream& stream) {
  return at_boundary([&] { return module_impl::probe_file_header(flags, stream); });
}

double could_open_probability(std::istream& stream, double effort, std::ostream& log) {
  // The logger wrapper is made inside the boundary, so failing to allocate it also leaves as
  // korvane::exception.
  return at_boundary(
      [&] { return module_impl::could_open_from_stream(stream, effort, std::make_unique<std_ostream_log>(log)); });
}

// Gets the boundary through could_open_probability rather than wrapping the call a second time.
double could_open_probability_alias(std::istream& stream, double effort, std::ostream& log) {
  return could_open_probability(stream, effort, log);
}

// --- module ------------------------------------------------------------------------------------------

namespace {

// Arguments reach module_impl in the order input, logger, ctls; the construction runs inside the
// boundary, so a file that fails to open throws korvane::exception before impl is set.
template <typename... Args>
module_impl* make_impl(std::ostream& log, const module::initial_ctls_map& ctls, Args&&... input) {
  return at_boundary(
      [&] { return new module_impl(std::forward<Args>(input)..., std::make_unique<std_ostream_log>(log), ctls); });
}

}  // namespace

module::module(std::istream& stream, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, stream)) {}
module::module(const std::vector<std::byte>& data, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, data)) {}
module::module(const std::vector<std::uint8_t>& data, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, data)) {}
module::module(const std::vector<char>& data, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, data)) {}
module::module(const std::byte* begin, const std::byte* end, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, begin, static_cast<std::size_t>(end - begin))) {
}
module::module(const std::uint8_t* begin, const std::uint8_t* end, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, begin, static_cast<std::size_t>(end - begin))) {
}
module::module(const char* begin, const char* end, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, begin, static_cast<std::size_t>(end - begin))) {
}
module::module(const std::byte* data, std::size_t size, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, data, size)) {}
module::module(const std::uint8_t* data, std::size_t size, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, data, size)) {}
module::module(const char* data, std::size_t size, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, data, size)) {}
// The void pointer is passed to module_impl as it is; unlike the container overloads, no size is
// taken from the argument itself.
module::module(const void* data, std::size_t size, std::ostream& log,
               const initial_ctls_map& ctls) :impl(make_impl(log, ctls, data, size)) {}

module::module() = default;

// The message is made inside the boundary: building it may itself run out of memory.
module::module(const module&) {
  // A copy always throws, so no object is made and no two modules can delete the same impl.
  at_boundary([] { throw korvane::exception("korvane::module is non-copyable"); });
}

module& module::operator=(const module&) {
  at_boundary([] { throw korvane::exception("korvane::module is non-copyable"); });
  // This return is never reached; it only satisfies the declared return type.
  return *this;
}

// The module owns impl; deleting a null pointer does nothing.
module::~module() { delete impl; }

// Hands ownership of i to this module, whose destructor deletes it.
void module::set_impl(module_impl* i) { impl = i; }

// Every member below dereferences impl inside the boundary, so impl must point to a live
// module_impl before any of them is called.
void module::select_subsong(std::int32_t subsong) {
  at_boundary([&] { impl->select_subsong(subsong); });
}
std::int32_t module::get_selected_subsong() const {
  return at_boundary([&] { return impl->get_selected_subsong(); });
}
void module::set_repeat_count(std::int32_t count) {
  at_boundary([&] { impl->set_repeat_count(count); });
}
std::int32_t module::get_repeat_count() const {
  return at_boundary([&] { return impl->get_repeat_count(); });
}
double module::get_duration_seconds() const {
  return at_boundary([&] { return impl->get_duration_seconds(); });
}
double module::set_position_seconds(double seconds) {
  return at_boundary([&] { return impl->set_position_seconds(seconds); });
}
double module::get_position_seconds() const {
  return at_boundary([&] { return impl->get_position_seconds(); });
}
double module::set_position_order_row(std::int32_t order, std::int32_t row) {
  return at_boundary([&] { return impl->set_position_order_row(order, row); });
}

std::int32_t module::get_render_param(int param) const {
  return at_boundary([&] { return impl->get_render_param(param); });
}
void module::set_render_param(int param, std::int32_t value) {
  at_boundary([&] { impl->set_render_param(param, value); });
}

// The pointers and count go to module_impl unchanged, with no check at this level.
std::size_t module::read_mono(std::int32_t samplerate, std::size_t count, std::int16_t* mono) {
  return at_boundary([&] { return impl->read_mono(samplerate, count, mono); });
}
std::size_t module::read_stereo(std::int32_t samplerate, std::size_t count, std::int16_t* left, std::int16_t* right) {
  return at_boundary([&] { return impl->read_stereo(samplerate, count, left, right); });
}
std::size_t module::read_quad(std::int32_t samplerate, std::size_t count, std::int16_t* left, std::int16_t* right,
                              std::int16_t* rear_left, std::int16_t* rear_right) {
  return at_boundary([&] { return impl->read_quad(samplerate, count, left, right, rear_left, rear_right); });
}
std::size_t module::read_float_mono(std::int32_t samplerate, std::size_t count, float* mono) {
  return at_boundary([&] { return impl->read_float_mono(samplerate, count, mono); });
}
std::size_t module::read_float_stereo(std::int32_t samplerate, std::size_t count, float* left, float* right) {
  return at_boundary([&] { return impl->read_float_stereo(samplerate, count, left, right); });
}
std::size_t module::read_float_quad(std::int32_t samplerate, std::size_t count, float* left, float* right,
                                    float* rear_left, float* rear_right) {
  // The quad forms take four output pointers, passed through in the same order as they are
  // declared.
  return at_boundary([&] { return impl->read_float_quad(samplerate, count, left, right, rear_left, rear_right); });
}
std::size_t module::read_interleaved_stereo(std::int32_t samplerate, std::size_t count, std::int16_t* interleaved) {
  return at_boundary([&] { return impl->read_interleaved_stereo(samplerate, count, interleaved); });
}
std::size_t module::read_interleaved_quad(std::int32_t samplerate, std::size_t count, std::int16_t* interleaved) {
  return at_boundary([&] { return impl->read_interleaved_quad(samplerate, count, interleaved); });
}
std::size_t module::read_interleaved_float_stereo(std::int32_t samplerate, std::size_t count, float* interleaved) {
  return at_boundary([&] { return impl->read_interleaved_float_stereo(samplerate, count, interleaved); });
}
std::size_t module::read_interleaved_float_quad(std::int32_t samplerate, std::size_t count, float* interleaved) {
  return at_boundary([&] { return impl->read_interleaved_float_quad(samplerate, count, interleaved); });
}

// The key list and every value are built by module_impl and returned by value.
std::vector<std::string> module::get_metadata_keys() const {
  return at_boundary([&] { return impl->get_metadata_keys(); });
}
std::string module::get_metadata(const std::string& key) const {
  return at_boundary([&] { return impl->get_metadata(key); });
}

double module::get_current_estimated_bpm() const {
  return at_boundary([&] { return impl->get_current_estimated_bpm(); });
}
std::int32_t module::get_current_speed() const {
  return at_boundary([&] { return impl->get_current_speed(); });
}
std::int32_t module::get_current_tempo() const {
  return at_boundary([&] { return impl->get_current_tempo(); });
}
double module::get_current_tempo2() const {
  return at_boundary([&] { return impl->get_current_tempo2(); });
}
std::int32_t module::get_current_order() const {
  return at_boundary([&] { return impl->get_current_order(); });
}
std::int32_t module::get_current_pattern() const {
  return at_boundary([&] { return impl->get_current_pattern(); });
}
std::int32_t module::get_current_row() const {
  return at_boundary([&] { return impl->get_current_row(); });
}
std::int32_t module::get_current_playing_channels() const {
  return at_boundary([&] { return impl->get_current_playing_channels(); });
}
// The channel index is passed through as given; checking its range is left to module_impl.
float module::get_current_channel_vu_mono(std::int32_t channel) const {
  return at_boundary([&] { return impl->get_current_channel_vu_mono(channel); });
}
float module::get_current_channel_vu_left(std::int32_t channel) const {
  return at_boundary([&] { return impl->get_current_channel_vu_left(channel); });
}
float module::get_current_channel_vu_right(std::int32_t channel) const {
  return at_boundary([&] { return impl->get_current_channel_vu_right(channel); });
}
float module::get_current_channel_vu_rear_left(std::int32_t channel) const {
  return at_boundary([&] { return impl->get_current_channel_vu_rear_left(channel); });
}
float module::get_current_channel_vu_rear_right(std::int32_t channel) const {
  return at_boundary([&] { return impl->get_current_channel_vu_rear_right(channel); });
}

// The counts below are plain queries that never change the playback state.
std::int32_t module::get_num_subsongs() const {
  return at_boundary([&] { return impl->get_num_subsongs(); });
}
std::int32_t module::get_num_channels() const {
  return at_boundary([&] { return impl->get_num_channels(); });
}
std::int32_t module::get_num_orders() const {
  return at_boundary([&] { return impl->get_num_orders(); });
}
std::int32_t module::get_num_patterns() const {
  return at_boundary([&] { return impl->get_num_patterns(); });
}
std::int32_t module::get_num_instruments() const {
  return at_boundary([&] { return impl->get_num_instruments(); });
}
std::int32_t module::get_num_samples() const {
  return at_boundary([&] { return impl->get_num_samples(); });
}

std::vector<std::string> module::get_subsong_names() const {
  return at_boundary([&] { return impl->get_subsong_names(); });
}
std::vector<std::string> module::get_channel_names() const {
  return at_boundary([&] { return impl->get_channel_names(); });
}
std::vector<std::string> module::get_order_names() const {
  return at_boundary([&] { return impl->get_order_names(); });
}
std::vector<std::string> module::get_pattern_names() const {
  return at_boundary([&] { return impl->get_pattern_names(); });
}
std::vector<std::string> module::get_instrument_names() const {
  return at_boundary([&] { return impl->get_instrument_names(); });
}
std::vector<std::string> module::get_sample_names() const {
  return at_boundary([&] { return impl->get_sample_names(); });
}

// The order, pattern, row and channel indices pass to module_impl unchanged.
std::int32_t module::get_order_pattern(std::int32_t order) const {
  return at_boundary([&] { return impl->get_order_pattern(order); });
}
std::int32_t module::get_pattern_num_rows(std::int32_t pattern) const {
  return at_boundary([&] { return impl->get_pattern_num_rows(pattern); });
}
std::uint8_t module::get_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                     int command) const {
  return at_boundary([&] { return impl->get_pattern_row_channel_command(pattern, row, channel, command); });
}
// The format and highlight variants take the same coordinates, so whatever module_impl returns for
// one position can be lined up with the other.
std::string module::format_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                       int command) const {
  return at_boundary([&] { return impl->format_pattern_row_channel_command(pattern, row, channel, command); });
}
std::string module::highlight_pattern_row_channel_command(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                          int command) const {
  return at_boundary([&] { return impl->highlight_pattern_row_channel_command(pattern, row, channel, command); });
}
std::string module::format_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                               std::size_t width, bool pad) const {
  return at_boundary([&] { return impl->format_pattern_row_channel(pattern, row, channel, width, pad); });
}
std::string module::highlight_pattern_row_channel(std::int32_t pattern, std::int32_t row, std::int32_t channel,
                                                  std::size_t width, bool pad) const {
  return at_boundary([&] { return impl->highlight_pattern_row_channel(pattern, row, channel, width, pad); });
}

// Returns the names of the ctls as module_impl lists them.
std::vector<std::string> module::get_ctls() const {
  return at_boundary([&] { return impl->get_ctls(); });
}
// Each ctl accessor of this class passes true as the final argument to module_impl.
bool module::ctl_get_boolean(std::string_view ctl) const {
  return at_boundary([&] { return impl->ctl_get_boolean(ctl, true); });
}
std::int64_t module::ctl_get_integer(std::string_view ctl) const {
  return at_boundary([&] { return impl->ctl_get_integer(ctl, true); });
}
double module::ctl_get_floatingpoint(std::string_view ctl) const {
  return at_boundary([&] { return impl->ctl_get_floatingpoint(ctl, true); });
}
std::string module::ctl_get_text(std::string_view ctl) const {
  return at_boundary([&] { return impl->ctl_get_text(ctl, true); });
}
// The generic get and set take std::string instead of string_view, and also pass true as the final
// argument.
std::string module::ctl_get(const std::string& ctl) const {
  return at_boundary([&] { return impl->ctl_get(ctl, true); });
}
void module::ctl_set_boolean(std::string_view ctl, bool value) {
  at_boundary([&] { impl->ctl_set_boolean(ctl, value, true); });
}
void module::ctl_set_integer(std::string_view ctl, std::int64_t value) {
  at_boundary([&] { impl->ctl_set_integer(ctl, value, true); });
}
void module::ctl_set_floatingpoint(std::string_view ctl, double value) {
  at_boundary([&] { impl->ctl_set_floatingpoint(ctl, value, true); });
}
void module::ctl_set_text(std::string_view ctl, std::string_view value) {
  at_boundary([&] { impl->ctl_set_text(ctl, value, true); });
}
// Set calls return nothing, so errors reach the caller only as exceptions.
void module::ctl_set(const std::string& ctl, const std::string& value) {
  at_boundary([&] { impl->ctl_set(ctl, value, true); });
}

}  // namespace korvane
