/* The C interface of libkorvane, for C programs and for other languages through their foreign-function
 * interfaces. A module is an opaque handle; no function lets an error escape: each returns a fixed
 * error value, offers the error code to the caller's error function, may store it in the handle and
 * logs it through the caller's log function. Every string a function returns is the caller's, to be
 * released with korvane_free_string. This header compiles as C99 and as C++. */
#ifndef LIBKORVANE_LIBKORVANE_H
#define LIBKORVANE_LIBKORVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define LIBKORVANE_C_API __attribute__((visibility("default")))
#else
#define LIBKORVANE_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- handles, callbacks and error codes ----------------------------------------------------------- */

typedef struct korvane_module korvane_module;
typedef struct korvane_module_ext korvane_module_ext;

/* One UTF-8 line without a line end, valid only during the call. */
typedef void (*korvane_log_func)(const char* message, void* user);
/* Returns KORVANE_ERROR_FUNC_RESULT_* bits: 1 log the error, 2 store it in the handle. */
typedef int (*korvane_error_func)(int error, void* user);

#define KORVANE_ERROR_FUNC_RESULT_NONE 0
#define KORVANE_ERROR_FUNC_RESULT_LOG 1
#define KORVANE_ERROR_FUNC_RESULT_STORE 2
#define KORVANE_ERROR_FUNC_RESULT_DEFAULT 3

#define KORVANE_ERROR_OK 0
#define KORVANE_ERROR_UNKNOWN_INTERNAL 257
#define KORVANE_ERROR_EXCEPTION 267
#define KORVANE_ERROR_OUT_OF_MEMORY 277
#define KORVANE_ERROR_RUNTIME 286
#define KORVANE_ERROR_RANGE 287
#define KORVANE_ERROR_OVERFLOW 288
#define KORVANE_ERROR_UNDERFLOW 289
#define KORVANE_ERROR_LOGIC 296
#define KORVANE_ERROR_DOMAIN 297
#define KORVANE_ERROR_LENGTH 298
#define KORVANE_ERROR_OUT_OF_RANGE 299
#define KORVANE_ERROR_INVALID_ARGUMENT 300
#define KORVANE_ERROR_GENERAL 357
#define KORVANE_ERROR_INVALID_MODULE_POINTER 358
#define KORVANE_ERROR_ARGUMENT_NULL_POINTER 359

/* The caller's stream: read returns the bytes read (0 at the end); seek (origin 0 from the start, 2
 * from the end) returns a negative value on failure; tell returns the position or a negative value.
 * Any of them may be null. */
typedef size_t (*korvane_stream_read_func)(void* stream, void* dst, size_t bytes);
typedef int (*korvane_stream_seek_func)(void* stream, int64_t offset, int whence);
typedef int64_t (*korvane_stream_tell_func)(void* stream);

#define KORVANE_STREAM_SEEK_SET 0
#define KORVANE_STREAM_SEEK_END 2

typedef struct korvane_stream_callbacks {
  korvane_stream_read_func read;
  korvane_stream_seek_func seek;
  korvane_stream_tell_func tell;
} korvane_stream_callbacks;

/* An array of initial ctls ends at the first entry whose ctl is null; a null value removes what an
 * earlier entry set for the same key. */
typedef struct korvane_module_initial_ctl {
  const char* ctl;
  const char* value;
} korvane_module_initial_ctl;

/* Probing: which detection stages run, and the answers. */
#define KORVANE_PROBE_FLAGS_MODULES 0x1ull
#define KORVANE_PROBE_FLAGS_CONTAINERS 0x2ull
#define KORVANE_PROBE_FLAGS_DEFAULT 0x3ull

#define KORVANE_PROBE_RESULT_SUCCESS 1
#define KORVANE_PROBE_RESULT_FAILURE 0
#define KORVANE_PROBE_RESULT_NEED_MORE_DATA (-1)
#define KORVANE_PROBE_RESULT_ERROR (-255)

/* Render parameters and pattern cell fields; enumerators, so that the C++ header's constants of the
 * same names in its namespace stay usable beside them. */
enum {
  KORVANE_RENDER_MASTER_GAIN_MILLIBEL = 1,
  KORVANE_RENDER_STEREO_SEPARATION_PERCENT = 2,
  KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH = 3,
  KORVANE_RENDER_VOLUME_RAMPING = 4
};

enum {
  KORVANE_COMMAND_NOTE = 0,
  KORVANE_COMMAND_INSTRUMENT = 1,
  KORVANE_COMMAND_VOLUMEEFFECT = 2,
  KORVANE_COMMAND_EFFECT = 3,
  KORVANE_COMMAND_VOLUME = 4,
  KORVANE_COMMAND_PARAMETER = 5
};

/* --- ready-made callbacks and utilities -------------------------------------------------------------- */

/* Writes "korvane: <message>\n" to the standard error stream. */
LIBKORVANE_C_API void korvane_log_func_default(const char* message, void* user);
LIBKORVANE_C_API void korvane_log_func_silent(const char* message, void* user);
LIBKORVANE_C_API int korvane_error_func_default(int error, void* user);
LIBKORVANE_C_API int korvane_error_func_log(int error, void* user);
LIBKORVANE_C_API int korvane_error_func_store(int error, void* user);
LIBKORVANE_C_API int korvane_error_func_ignore(int error, void* user);
/* With a user pointer to an int (made by korvane_error_func_errno_userdata), writes the code there and
 * neither logs nor stores; with a null user it logs and stores. */
LIBKORVANE_C_API int korvane_error_func_errno(int error, void* user);
LIBKORVANE_C_API void* korvane_error_func_errno_userdata(int* error);
LIBKORVANE_C_API int korvane_error_is_out_of_memory(int error);
LIBKORVANE_C_API const char* korvane_error_string(int error);
LIBKORVANE_C_API void korvane_free_string(const char* str);

/* --- library information and probing --------------------------------------------------------------- */

LIBKORVANE_C_API uint32_t korvane_get_library_version(void);
LIBKORVANE_C_API uint32_t korvane_get_core_version(void);
LIBKORVANE_C_API const char* korvane_get_string(const char* key);
/* The extensions joined with ";". */
LIBKORVANE_C_API const char* korvane_get_supported_extensions(void);
LIBKORVANE_C_API int korvane_is_extension_supported(const char* extension);
LIBKORVANE_C_API size_t korvane_probe_file_header_get_recommended_size(void);

LIBKORVANE_C_API int korvane_probe_file_header(uint64_t flags, const void* data, size_t size, uint64_t filesize,
                                               korvane_log_func logfunc, void* loguser, korvane_error_func errfunc,
                                               void* erruser, int* error, const char** error_message);
LIBKORVANE_C_API int korvane_probe_file_header_without_filesize(uint64_t flags, const void* data, size_t size,
                                                                korvane_log_func logfunc, void* loguser,
                                                                korvane_error_func errfunc, void* erruser, int* error,
                                                                const char** error_message);
LIBKORVANE_C_API int korvane_probe_file_header_from_stream(uint64_t flags, korvane_stream_callbacks stream_callbacks,
                                                           void* stream, korvane_log_func logfunc, void* loguser,
                                                           korvane_error_func errfunc, void* erruser, int* error,
                                                           const char** error_message);
LIBKORVANE_C_API double korvane_could_open_probability2(korvane_stream_callbacks stream_callbacks, void* stream,
                                                        double effort, korvane_log_func logfunc, void* loguser,
                                                        korvane_error_func errfunc, void* erruser, int* error,
                                                        const char** error_message);
LIBKORVANE_C_API double korvane_could_open_probability(korvane_stream_callbacks stream_callbacks, void* stream,
                                                       double effort, korvane_log_func logfunc, void* user);
LIBKORVANE_C_API double korvane_could_open_probability_alias(korvane_stream_callbacks stream_callbacks, void* stream,
                                                             double effort, korvane_log_func logfunc, void* user);

/* --- creation and destruction ----------------------------------------------------------------------- */

/* Null when the data is no module the library can load ("error loading file"), when an initial ctl
 * is refused or when memory runs out; error and error_message (when not null) then say why. */
LIBKORVANE_C_API korvane_module* korvane_module_create2(korvane_stream_callbacks stream_callbacks, void* stream,
                                                        korvane_log_func logfunc, void* loguser,
                                                        korvane_error_func errfunc, void* erruser, int* error,
                                                        const char** error_message,
                                                        const korvane_module_initial_ctl* ctls);
LIBKORVANE_C_API korvane_module* korvane_module_create(korvane_stream_callbacks stream_callbacks, void* stream,
                                                       korvane_log_func logfunc, void* loguser,
                                                       const korvane_module_initial_ctl* ctls);
LIBKORVANE_C_API korvane_module* korvane_module_create_from_memory2(const void* filedata, size_t filesize,
                                                                    korvane_log_func logfunc, void* loguser,
                                                                    korvane_error_func errfunc, void* erruser,
                                                                    int* error, const char** error_message,
                                                                    const korvane_module_initial_ctl* ctls);
LIBKORVANE_C_API korvane_module* korvane_module_create_from_memory(const void* filedata, size_t filesize,
                                                                   korvane_log_func logfunc, void* loguser,
                                                                   const korvane_module_initial_ctl* ctls);
LIBKORVANE_C_API void korvane_module_destroy(korvane_module* mod);

/* --- handle settings and errors ------------------------------------------------------------------- */

LIBKORVANE_C_API void korvane_module_set_log_func(korvane_module* mod, korvane_log_func logfunc, void* loguser);
LIBKORVANE_C_API void korvane_module_set_error_func(korvane_module* mod, korvane_error_func errfunc, void* erruser);
LIBKORVANE_C_API int korvane_module_error_get_last(korvane_module* mod);
LIBKORVANE_C_API const char* korvane_module_error_get_last_message(korvane_module* mod);
LIBKORVANE_C_API void korvane_module_error_set_last(korvane_module* mod, int error);
LIBKORVANE_C_API void korvane_module_error_clear(korvane_module* mod);

/* --- rendering ------------------------------------------------------------------------------------ */

LIBKORVANE_C_API size_t korvane_module_read_mono(korvane_module* mod, int32_t samplerate, size_t count, int16_t* mono);
LIBKORVANE_C_API size_t korvane_module_read_stereo(korvane_module* mod, int32_t samplerate, size_t count, int16_t* left,
                                                   int16_t* right);
LIBKORVANE_C_API size_t korvane_module_read_quad(korvane_module* mod, int32_t samplerate, size_t count, int16_t* left,
                                                 int16_t* right, int16_t* rear_left, int16_t* rear_right);
LIBKORVANE_C_API size_t korvane_module_read_float_mono(korvane_module* mod, int32_t samplerate, size_t count,
                                                       float* mono);
LIBKORVANE_C_API size_t korvane_module_read_float_stereo(korvane_module* mod, int32_t samplerate, size_t count,
                                                         float* left, float* right);
LIBKORVANE_C_API size_t korvane_module_read_float_quad(korvane_module* mod, int32_t samplerate, size_t count,
                                                       float* left, float* right, float* rear_left, float* rear_right);
LIBKORVANE_C_API size_t korvane_module_read_interleaved_stereo(korvane_module* mod, int32_t samplerate, size_t count,
                                                               int16_t* interleaved_stereo);
LIBKORVANE_C_API size_t korvane_module_read_interleaved_quad(korvane_module* mod, int32_t samplerate, size_t count,
                                                             int16_t* interleaved_quad);
LIBKORVANE_C_API size_t korvane_module_read_interleaved_float_stereo(korvane_module* mod, int32_t samplerate,
                                                                     size_t count, float* interleaved_stereo);
LIBKORVANE_C_API size_t korvane_module_read_interleaved_float_quad(korvane_module* mod, int32_t samplerate,
                                                                   size_t count, float* interleaved_quad);
LIBKORVANE_C_API int korvane_module_set_render_param(korvane_module* mod, int param, int32_t value);
LIBKORVANE_C_API int korvane_module_get_render_param(korvane_module* mod, int param, int32_t* value);

/* --- subsongs and position ------------------------------------------------------------------------- */

LIBKORVANE_C_API int korvane_module_select_subsong(korvane_module* mod, int32_t subsong);
LIBKORVANE_C_API int32_t korvane_module_get_selected_subsong(korvane_module* mod);
LIBKORVANE_C_API int korvane_module_set_repeat_count(korvane_module* mod, int32_t repeat_count);
LIBKORVANE_C_API int32_t korvane_module_get_repeat_count(korvane_module* mod);
LIBKORVANE_C_API double korvane_module_get_duration_seconds(korvane_module* mod);
LIBKORVANE_C_API double korvane_module_set_position_seconds(korvane_module* mod, double seconds);
LIBKORVANE_C_API double korvane_module_get_position_seconds(korvane_module* mod);
LIBKORVANE_C_API double korvane_module_set_position_order_row(korvane_module* mod, int32_t order, int32_t row);
LIBKORVANE_C_API int32_t korvane_module_get_num_subsongs(korvane_module* mod);

/* --- metadata --------------------------------------------------------------------------------------- */

LIBKORVANE_C_API const char* korvane_module_get_metadata_keys(korvane_module* mod);
LIBKORVANE_C_API const char* korvane_module_get_metadata(korvane_module* mod, const char* key);

/* --- playback state ------------------------------------------------------------------------------- */

LIBKORVANE_C_API double korvane_module_get_current_estimated_bpm(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_speed(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_tempo(korvane_module* mod);
LIBKORVANE_C_API double korvane_module_get_current_tempo2(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_order(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_pattern(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_row(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_playing_channels(korvane_module* mod);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_mono(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_left(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_right(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_rear_left(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_rear_right(korvane_module* mod, int32_t channel);

/* --- module structure ------------------------------------------------------------------------------- */

LIBKORVANE_C_API int32_t korvane_module_get_num_channels(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_orders(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_patterns(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_instruments(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_samples(korvane_module* mod);
/* Entry index of the list, or "" when there is no such entry. */
LIBKORVANE_C_API const char* korvane_module_get_subsong_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_channel_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_order_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_pattern_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_instrument_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_sample_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API int32_t korvane_module_get_order_pattern(korvane_module* mod, int32_t order);
LIBKORVANE_C_API int32_t korvane_module_get_pattern_num_rows(korvane_module* mod, int32_t pattern);
LIBKORVANE_C_API uint8_t korvane_module_get_pattern_row_channel_command(korvane_module* mod, int32_t pattern,
                                                                        int32_t row, int32_t channel, int command);
LIBKORVANE_C_API const char* korvane_module_format_pattern_row_channel_command(korvane_module* mod, int32_t pattern,
                                                                               int32_t row, int32_t channel,
                                                                               int command);
LIBKORVANE_C_API const char* korvane_module_highlight_pattern_row_channel_command(korvane_module* mod, int32_t pattern,
                                                                                  int32_t row, int32_t channel,
                                                                                  int command);
LIBKORVANE_C_API const char* korvane_module_format_pattern_row_channel(korvane_module* mod, int32_t pattern,
                                                                       int32_t row, int32_t channel, size_t width,
                                                                       int pad);
LIBKORVANE_C_API const char* korvane_module_highlight_pattern_row_channel(korvane_module* mod, int32_t pattern,
                                                                          int32_t row, int32_t channel, size_t width,
                                                                          int pad);

/* --- ctls --------------------------------------------------------------------------------------------- */

LIBKORVANE_C_API const char* korvane_module_get_ctls(korvane_module* mod);
LIBKORVANE_C_API const char* korvane_module_ctl_get(korvane_module* mod, const char* ctl);
LIBKORVANE_C_API int korvane_module_ctl_get_boolean(korvane_module* mod, const char* ctl);
LIBKORVANE_C_API int64_t korvane_module_ctl_get_integer(korvane_module* mod, const char* ctl);
LIBKORVANE_C_API double korvane_module_ctl_get_floatingpoint(korvane_module* mod, const char* ctl);
LIBKORVANE_C_API const char* korvane_module_ctl_get_text(korvane_module* mod, const char* ctl);
LIBKORVANE_C_API int korvane_module_ctl_set(korvane_module* mod, const char* ctl, const char* value);
LIBKORVANE_C_API int korvane_module_ctl_set_boolean(korvane_module* mod, const char* ctl, int value);
LIBKORVANE_C_API int korvane_module_ctl_set_integer(korvane_module* mod, const char* ctl, int64_t value);
LIBKORVANE_C_API int korvane_module_ctl_set_floatingpoint(korvane_module* mod, const char* ctl, double value);
LIBKORVANE_C_API int korvane_module_ctl_set_text(korvane_module* mod, const char* ctl, const char* value);

/* --- extended module and its interfaces -------------------------------------------------------------- */

LIBKORVANE_C_API korvane_module_ext* korvane_module_ext_create(korvane_stream_callbacks stream_callbacks, void* stream,
                                                               korvane_log_func logfunc, void* loguser,
                                                               korvane_error_func errfunc, void* erruser, int* error,
                                                               const char** error_message,
                                                               const korvane_module_initial_ctl* ctls);
LIBKORVANE_C_API korvane_module_ext* korvane_module_ext_create_from_memory(const void* filedata, size_t filesize,
                                                                           korvane_log_func logfunc, void* loguser,
                                                                           korvane_error_func errfunc, void* erruser,
                                                                           int* error, const char** error_message,
                                                                           const korvane_module_initial_ctl* ctls);
LIBKORVANE_C_API void korvane_module_ext_destroy(korvane_module_ext* mod_ext);
/* The same handle as a module handle for every korvane_module_* function (never for
 * korvane_module_destroy: use korvane_module_ext_destroy). */
LIBKORVANE_C_API korvane_module* korvane_module_ext_get_module(korvane_module_ext* mod_ext);
/* Fills the caller's table of the interface named by interface_id and returns 1 when the id is known
 * and interface_size is the size of its table; otherwise returns 0. The table is zeroed first. */
LIBKORVANE_C_API int korvane_module_ext_get_interface(korvane_module_ext* mod_ext, const char* interface_id,
                                                      void* interface, size_t interface_size);

#define LIBKORVANE_EXT_INTERFACE_PATTERN_VIS "pattern_vis"
#define LIBKORVANE_EXT_INTERFACE_INTERACTIVE "interactive"
#define LIBKORVANE_EXT_INTERFACE_INTERACTIVE2 "interactive2"
#define LIBKORVANE_EXT_INTERFACE_INTERACTIVE3 "interactive3"

/* What a pattern cell's command does, for visualisation. */
#define KORVANE_MODULE_EXT_INTERFACE_PATTERN_VIS_EFFECT_TYPE_UNKNOWN 0
#define KORVANE_MODULE_EXT_INTERFACE_PATTERN_VIS_EFFECT_TYPE_GENERAL 1
#define KORVANE_MODULE_EXT_INTERFACE_PATTERN_VIS_EFFECT_TYPE_GLOBAL 2
#define KORVANE_MODULE_EXT_INTERFACE_PATTERN_VIS_EFFECT_TYPE_VOLUME 3
#define KORVANE_MODULE_EXT_INTERFACE_PATTERN_VIS_EFFECT_TYPE_PANNING 4
#define KORVANE_MODULE_EXT_INTERFACE_PATTERN_VIS_EFFECT_TYPE_PITCH 5

typedef struct korvane_module_ext_interface_pattern_vis {
  int (*get_pattern_row_channel_volume_effect_type)(korvane_module_ext* mod_ext, int32_t pattern, int32_t row,
                                                    int32_t channel);
  int (*get_pattern_row_channel_effect_type)(korvane_module_ext* mod_ext, int32_t pattern, int32_t row,
                                             int32_t channel);
} korvane_module_ext_interface_pattern_vis;

/* Setters return 1 on success and 0 after an error. */
typedef struct korvane_module_ext_interface_interactive {
  int (*set_current_speed)(korvane_module_ext* mod_ext, int32_t speed);
  int (*set_current_tempo)(korvane_module_ext* mod_ext, int32_t tempo);
  int (*set_tempo_factor)(korvane_module_ext* mod_ext, double factor);
  double (*get_tempo_factor)(korvane_module_ext* mod_ext);
  int (*set_pitch_factor)(korvane_module_ext* mod_ext, double factor);
  double (*get_pitch_factor)(korvane_module_ext* mod_ext);
  int (*set_global_volume)(korvane_module_ext* mod_ext, double volume);
  double (*get_global_volume)(korvane_module_ext* mod_ext);
  int (*set_channel_volume)(korvane_module_ext* mod_ext, int32_t channel, double volume);
  double (*get_channel_volume)(korvane_module_ext* mod_ext, int32_t channel);
  int (*set_channel_mute_status)(korvane_module_ext* mod_ext, int32_t channel, int mute);
  int (*get_channel_mute_status)(korvane_module_ext* mod_ext, int32_t channel);
  int (*set_instrument_mute_status)(korvane_module_ext* mod_ext, int32_t instrument, int mute);
  int (*get_instrument_mute_status)(korvane_module_ext* mod_ext, int32_t instrument);
  int32_t (*play_note)(korvane_module_ext* mod_ext, int32_t instrument, int32_t note, double volume, double panning);
  int (*stop_note)(korvane_module_ext* mod_ext, int32_t channel);
} korvane_module_ext_interface_interactive;

typedef struct korvane_module_ext_interface_interactive2 {
  int (*note_off)(korvane_module_ext* mod_ext, int32_t channel);
  int (*note_fade)(korvane_module_ext* mod_ext, int32_t channel);
  int (*set_channel_panning)(korvane_module_ext* mod_ext, int32_t channel, double panning);
  double (*get_channel_panning)(korvane_module_ext* mod_ext, int32_t channel);
  int (*set_note_finetune)(korvane_module_ext* mod_ext, int32_t channel, double finetune);
  double (*get_note_finetune)(korvane_module_ext* mod_ext, int32_t channel);
} korvane_module_ext_interface_interactive2;

typedef struct korvane_module_ext_interface_interactive3 {
  int (*set_current_tempo2)(korvane_module_ext* mod_ext, double tempo);
} korvane_module_ext_interface_interactive3;

#ifdef __cplusplus
}
#endif

#endif /* LIBKORVANE_LIBKORVANE_H */
