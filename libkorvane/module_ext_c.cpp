// The C interface of extended modules: creating and destroying extended handles, and the four
// function tables through which C callers reach the extension interfaces.
#include <cstring>

#include "libkorvane/c_interface.hpp"
#include "libkorvane/module_ext_impl.hpp"

using namespace korvane::interface;

namespace {

// The extended handle and its embedded plain handle point at the same implementation, so the
// korvane_module* given out by korvane_module_ext_get_module drives the same module; create_handle
// receives this function to install the new implementation.
void install_ext(korvane_module_ext& handle, korvane::module_ext_impl* impl) {
  handle.impl = impl;
  handle.mod.impl = impl;
}

// Tolerates null so that error reporting still works when the caller passed no handle at all.
korvane_module* module_of(korvane_module_ext* mod_ext) { return mod_ext ? &mod_ext->mod : nullptr; }

// A table function: errors are reported under the operation's bare name with the handle.
template <typename Result, typename Body>
Result table_call(const char* operation, korvane_module_ext* mod_ext, Result error_value, Body body) noexcept {
  // The handle is checked before impl is dereferenced; any exception, including a failed check, is
  // reported and replaced by error_value, and noexcept keeps every exception from reaching the C
  // caller.
  try {
    check_module_ext_handle(mod_ext);
    return body(*mod_ext->impl);
  } catch (...) {
    // module_of is used because mod_ext itself may be null here.
    report_exception_for_module(operation, module_of(mod_ext));
    return error_value;
  }
}

// Setters answer 1 on success.
template <typename Body>
int table_set(const char* operation, korvane_module_ext* mod_ext, Body body) noexcept {
  // 0 is the error value, and 1 is returned only after body has finished without throwing.
  return table_call(operation, mod_ext, 0, [&](korvane::module_ext_impl& impl) {
    body(impl);
    return 1;
  });
}

// The effect type is cast to int, with -1 returned on any error.
int c_get_pattern_row_channel_volume_effect_type(korvane_module_ext* mod_ext, int32_t pattern, int32_t row,
                                                 int32_t channel) {
  return table_call("get_pattern_row_channel_volume_effect_type", mod_ext, -1, [&](korvane::module_ext_impl& impl) {
    return static_cast<int>(impl.get_pattern_row_channel_volume_effect_type(pattern, row, channel));
  });
}

int c_get_pattern_row_channel_effect_type(korvane_module_ext* mod_ext, int32_t pattern, int32_t row, int32_t channel) {
  return table_call("get_pattern_row_channel_effect_type", mod_ext, -1, [&](korvane::module_ext_impl& impl) {
    return static_cast<int>(impl.get_pattern_row_channel_effect_type(pattern, row, channel));
  });
}

int c_set_current_speed(korvane_module_ext* mod_ext, int32_t speed) {
  return table_set("set_current_speed", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_current_speed(speed); });
}

int c_set_current_tempo(korvane_module_ext* mod_ext, int32_t tempo) {
  return table_set("set_current_tempo", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_current_tempo(tempo); });
}

int c_set_tempo_factor(korvane_module_ext* mod_ext, double factor) {
  return table_set("set_tempo_factor", mod_ext, [&](korvane::module_ext_impl& impl) { impl.set_tempo_factor(factor); });
}

// This getter and the other double getters in this file return 0.0 on error.
double c_get_tempo_factor(korvane_module_ext* mod_ext) {
  return table_call("get_tempo_factor", mod_ext, 0.0,
                    [&](korvane::module_ext_impl& impl) { return impl.get_tempo_factor(); });
}

int c_set_pitch_factor(korvane_module_ext* mod_ext, double factor) {
  return table_set("set_pitch_factor", mod_ext, [&](korvane::module_ext_impl& impl) { impl.set_pitch_factor(factor); });
}

double c_get_pitch_factor(korvane_module_ext* mod_ext) {
  return table_call("get_pitch_factor", mod_ext, 0.0,
                    [&](korvane::module_ext_impl& impl) { return impl.get_pitch_factor(); });
}

int c_set_global_volume(korvane_module_ext* mod_ext, double volume) {
  return table_set("set_global_volume", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_global_volume(volume); });
}

double c_get_global_volume(korvane_module_ext* mod_ext) {
  return table_call("get_global_volume", mod_ext, 0.0,
                    [&](korvane::module_ext_impl& impl) { return impl.get_global_volume(); });
}

int c_set_channel_volume(korvane_module_ext* mod_ext, int32_t channel, double volume) {
  return table_set("set_channel_volume", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_channel_volume(channel, volume); });
}

double c_get_channel_volume(korvane_module_ext* mod_ext, int32_t channel) {
  return table_call("get_channel_volume", mod_ext, 0.0,
                    [&](korvane::module_ext_impl& impl) { return impl.get_channel_volume(channel); });
}

// Any nonzero mute value counts as muted.
int c_set_channel_mute_status(korvane_module_ext* mod_ext, int32_t channel, int mute) {
  return table_set("set_channel_mute_status", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_channel_mute_status(channel, mute != 0); });
}

// Answers 1 or 0 for the status and -1 on error, so the result has three possible values.
int c_get_channel_mute_status(korvane_module_ext* mod_ext, int32_t channel) {
  return table_call("get_channel_mute_status", mod_ext, -1,
                    [&](korvane::module_ext_impl& impl) { return impl.get_channel_mute_status(channel) ? 1 : 0; });
}

int c_set_instrument_mute_status(korvane_module_ext* mod_ext, int32_t instrument, int mute) {
  return table_set("set_instrument_mute_status", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_instrument_mute_status(instrument, mute != 0); });
}

int c_get_instrument_mute_status(korvane_module_ext* mod_ext, int32_t instrument) {
  return table_call("get_instrument_mute_status", mod_ext, -1, [&](korvane::module_ext_impl& impl) {
    return impl.get_instrument_mute_status(instrument) ? 1 : 0;
  });
}

// The literal is written as std::int32_t{-1} so that Result deduces to int32_t, matching this
// function's return type; the value from impl.play_note is passed through unchanged.
int32_t c_play_note(korvane_module_ext* mod_ext, int32_t instrument, int32_t note, double volume, double panning) {
  return table_call("play_note", mod_ext, std::int32_t{-1},
                    [&](korvane::module_ext_impl& impl) { return impl.play_note(instrument, note, volume, panning); });
}

int c_stop_note(korvane_module_ext* mod_ext, int32_t channel) {
  return table_set("stop_note", mod_ext, [&](korvane::module_ext_impl& impl) { impl.stop_note(channel); });
}

int c_note_off(korvane_module_ext* mod_ext, int32_t channel) {
  return table_set("note_off", mod_ext, [&](korvane::module_ext_impl& impl) { impl.note_off(channel); });
}

int c_note_fade(korvane_module_ext* mod_ext, int32_t channel) {
  return table_set("note_fade", mod_ext, [&](korvane::module_ext_impl& impl) { impl.note_fade(channel); });
}

int c_set_channel_panning(korvane_module_ext* mod_ext, int32_t channel, double panning) {
  return table_set("set_channel_panning", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_channel_panning(channel, panning); });
}

double c_get_channel_panning(korvane_module_ext* mod_ext, int32_t channel) {
  return table_call("get_channel_panning", mod_ext, 0.0,
                    [&](korvane::module_ext_impl& impl) { return impl.get_channel_panning(channel); });
}

int c_set_note_finetune(korvane_module_ext* mod_ext, int32_t channel, double finetune) {
  return table_set("set_note_finetune", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_note_finetune(channel, finetune); });
}

double c_get_note_finetune(korvane_module_ext* mod_ext, int32_t channel) {
  return table_call("get_note_finetune", mod_ext, 0.0,
                    [&](korvane::module_ext_impl& impl) { return impl.get_note_finetune(channel); });
}

int c_set_current_tempo2(korvane_module_ext* mod_ext, double tempo) {
  return table_set("set_current_tempo2", mod_ext,
                   [&](korvane::module_ext_impl& impl) { impl.set_current_tempo2(tempo); });
}

// The tables are sized by their entries and the size of a function pointer on this platform, so a
// caller's table of another size is refused instead of written past.
using any_function = void (*)();
// The counts match the initialisers in korvane_module_ext_get_interface: 2 for pattern_vis, 16 for
// interactive, 6 for interactive2 and 1 for interactive3; adding a member to one of these structs
// breaks the build until its count here is updated.
static_assert(sizeof(korvane_module_ext_interface_pattern_vis) == 2 * sizeof(any_function));
static_assert(sizeof(korvane_module_ext_interface_interactive) == 16 * sizeof(any_function));
static_assert(sizeof(korvane_module_ext_interface_interactive2) == 6 * sizeof(any_function));
static_assert(sizeof(korvane_module_ext_interface_interactive3) == 1 * sizeof(any_function));

// Copies only on an exact size match; on a mismatch it returns 0 and leaves the destination as the
// caller zeroed it.
template <typename Table>
int fill(void* destination, std::size_t size, const Table& table) {
  if (size != sizeof(Table))
    return 0;
  std::memcpy(destination, &table, sizeof(Table));
  return 1;
}

}  // namespace

extern "C" {

// The caller's read, seek and tell functions and the opaque stream pointer are copied into a
// korvane::stream_callbacks; __func__ gives create_handle the name under which errors are
// reported.
korvane_module_ext* korvane_module_ext_create(korvane_stream_callbacks stream_callbacks, void* stream,
                                              korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                                              void* erruser, int* error, const char** error_message,
                                              const korvane_module_initial_ctl* ctls) {
  korvane::stream_callbacks callbacks;
  callbacks.stream = stream;
  callbacks.read = stream_callbacks.read;
  callbacks.seek = stream_callbacks.seek;
  callbacks.tell = stream_callbacks.tell;
  return create_handle<korvane_module_ext, korvane::module_ext_impl>(
      __func__, logfunc, loguser, errfunc, erruser, error, error_message, ctls, install_ext, callbacks);
}

// If memory_block_for_creation answers false, null is returned and no handle is created; otherwise
// the returned data pointer and filesize are used to build the module.
korvane_module_ext* korvane_module_ext_create_from_memory(const void* filedata, size_t filesize,
                                                          korvane_log_func logfunc, void* loguser,
                                                          korvane_error_func errfunc, void* erruser, int* error,
                                                          const char** error_message,
                                                          const korvane_module_initial_ctl* ctls) {
  const void* data = nullptr;
  if (!memory_block_for_creation(__func__, filedata, filesize, logfunc, loguser, errfunc, erruser, error, error_message,
                                 data))
    return nullptr;
  return create_handle<korvane_module_ext, korvane::module_ext_impl>(
      __func__, logfunc, loguser, errfunc, erruser, error, error_message, ctls, install_ext, data, filesize);
}

// The plain handle's pointer is cleared before the implementation is deleted, so the embedded
// korvane_module never points at freed memory; the error message and then the handle itself are
// released with std::free, so both must have been allocated with the C allocator.
void korvane_module_ext_destroy(korvane_module_ext* mod_ext) {
  try {
    check_module_ext_handle(mod_ext);
    mod_ext->mod.impl = nullptr;
    delete mod_ext->impl;
    mod_ext->impl = nullptr;
    std::free(const_cast<char*>(mod_ext->mod.error_message));
    std::free(mod_ext);
  } catch (...) {
    // A failed handle check (for example, null) frees nothing and only reports.
    report_exception_for_module(__func__, module_of(mod_ext));
  }
}

// The returned handle is embedded in mod_ext, so it is valid only while mod_ext has not been
// destroyed.
korvane_module* korvane_module_ext_get_module(korvane_module_ext* mod_ext) {
  try {
    check_module_ext_handle(mod_ext);
    return &mod_ext->mod;
  } catch (...) {
    report_exception_for_module(__func__, module_of(mod_ext));
    return nullptr;
  }
}

// Answers 1 only when the id is known and interface_size equals that table's size; otherwise it
// answers 0. For example, asking for interactive3 with a size of twice one function pointer zeroes
// that whole buffer and answers 0.
int korvane_module_ext_get_interface(korvane_module_ext* mod_ext, const char* interface_id, void* interface,
                                     size_t interface_size) {
  try {
    check_module_ext_handle(mod_ext);
    check_argument_not_null(interface_id);
    check_argument_not_null(interface);
    // The zeroing uses the caller's size before any size check, so every refused request leaves
    // the full buffer zeroed.
    std::memset(interface, 0, interface_size);
    // The id is copied into a std::string so it can be compared with == against each interface
    // name.
    const std::string id = interface_id;
    if (id == LIBKORVANE_EXT_INTERFACE_PATTERN_VIS)
      return fill(interface, interface_size,
                  korvane_module_ext_interface_pattern_vis{c_get_pattern_row_channel_volume_effect_type,
                                                           c_get_pattern_row_channel_effect_type});
    if (id == LIBKORVANE_EXT_INTERFACE_INTERACTIVE)
      return fill(interface, interface_size,
                  korvane_module_ext_interface_interactive{
                      c_set_current_speed, c_set_current_tempo, c_set_tempo_factor, c_get_tempo_factor,
                      c_set_pitch_factor, c_get_pitch_factor, c_set_global_volume, c_get_global_volume,
                      c_set_channel_volume, c_get_channel_volume, c_set_channel_mute_status, c_get_channel_mute_status,
                      c_set_instrument_mute_status, c_get_instrument_mute_status, c_play_note, c_stop_note});
    if (id == LIBKORVANE_EXT_INTERFACE_INTERACTIVE2)
      return fill(
          interface, interface_size,
          korvane_module_ext_interface_interactive2{c_note_off, c_note_fade, c_set_channel_panning,
                                                    c_get_channel_panning, c_set_note_finetune, c_get_note_finetune});
    if (id == LIBKORVANE_EXT_INTERFACE_INTERACTIVE3)
      return fill(interface, interface_size, korvane_module_ext_interface_interactive3{c_set_current_tempo2});
    // An unknown id answers 0, with the buffer already zeroed.
    return 0;
  } catch (...) {
    report_exception_for_module(__func__, module_of(mod_ext));
    return 0;
  }
}

}  // extern "C"
