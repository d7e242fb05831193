/* The C interface of libkorvane, for C programs and for other languages through their foreign-function
 * interfaces. A module is an opaque handle; no function lets an error escape: each returns a fixed
 * error value (null for a string, 0 for most others), offers the error code to the caller's error
 * function, may store it in the handle and logs it through the caller's log function.
 * Strings: every const char* a function returns, and every message it writes to an error_message
 * out-parameter, is a new copy that the caller owns and releases with korvane_free_string (null when
 * memory ran out). Strings passed in are UTF-8 and read during the call only.
 * Threads: nothing is locked. Call one handle from one thread at a time. Separate handles may play
 * on separate threads, but create them one at a time: every module is seeded at creation from one
 * process-wide random generator without a lock.
 * This header compiles as C99 and as C++. */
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
 * Any of them may be null. A stream that can seek is loaded and judged by
 * korvane_could_open_probability from its start, wherever it stands, but the header probe reads it
 * from where it stands; one that cannot seek is read from where it stands. */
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
 * same names in its namespace stay usable beside them. Render parameters are int32:
 *   MASTER_GAIN_MILLIBEL         output gain in millibel (1/100 dB), default 0; above +70000 as +70000
 *   STEREO_SEPARATION_PERCENT    default 100; 0 is mono, 200 twice as wide; negative is an error
 *   INTERPOLATION_FILTER_LENGTH  taps: 1 nearest, 2 linear, 3..7 cubic (reads back 4), 0 or 8 and more
 *                                8-tap sinc (the default, reads back 8); negative is an error
 *   VOLUME_RAMPING               ramp length in milliseconds; -1 the default (about 0.4 ms up, 1 ms
 *                                down), 0 none */
enum {
  KORVANE_RENDER_MASTER_GAIN_MILLIBEL = 1,
  KORVANE_RENDER_STEREO_SEPARATION_PERCENT = 2,
  KORVANE_RENDER_INTERPOLATION_FILTER_LENGTH = 3,
  KORVANE_RENDER_VOLUME_RAMPING = 4
};

/* Pattern cell fields. Notes: 0 none, 1..120 C-0..B-9, 253 fade, 254 cut, 255 off; the commands are
 * the library's own effect numbers. */
enum {
  KORVANE_COMMAND_NOTE = 0,
  KORVANE_COMMAND_INSTRUMENT = 1,
  KORVANE_COMMAND_VOLUMEEFFECT = 2,
  KORVANE_COMMAND_EFFECT = 3,
  KORVANE_COMMAND_VOLUME = 4,
  KORVANE_COMMAND_PARAMETER = 5
};

/* --- ready-made callbacks and utilities -------------------------------------------------------------- */

/* Writes "korvane: <message>\n" to the standard error stream; the silent one drops the message. */
LIBKORVANE_C_API void korvane_log_func_default(const char* message, void* user);
LIBKORVANE_C_API void korvane_log_func_silent(const char* message, void* user);
/* Error functions that answer KORVANE_ERROR_FUNC_RESULT_DEFAULT, _LOG, _STORE and _NONE. */
LIBKORVANE_C_API int korvane_error_func_default(int error, void* user);
LIBKORVANE_C_API int korvane_error_func_log(int error, void* user);
LIBKORVANE_C_API int korvane_error_func_store(int error, void* user);
LIBKORVANE_C_API int korvane_error_func_ignore(int error, void* user);
/* With a user pointer to an int (made by korvane_error_func_errno_userdata), writes the code there and
 * neither logs nor stores; with a null user it logs and stores. */
LIBKORVANE_C_API int korvane_error_func_errno(int error, void* user);
LIBKORVANE_C_API void* korvane_error_func_errno_userdata(int* error);
/* 1 for KORVANE_ERROR_OUT_OF_MEMORY, else 0. */
LIBKORVANE_C_API int korvane_error_is_out_of_memory(int error);
/* The text of an error code; free it. "" for 0, and "unknown error" for every code without a text of
 * its own: KORVANE_ERROR_INVALID_MODULE_POINTER (358) and KORVANE_ERROR_ARGUMENT_NULL_POINTER (359)
 * among them, whose texts are the stored messages "module * not valid" and "argument null pointer". */
LIBKORVANE_C_API const char* korvane_error_string(int error);
/* Releases a string the library returned; null is allowed. */
LIBKORVANE_C_API void korvane_free_string(const char* str);

/* --- library information and probing --------------------------------------------------------------- */

/* Library version, major << 24 | minor << 16 | patch (0.7.0 is 0x00070000), and the engine's core
 * version word. */
LIBKORVANE_C_API uint32_t korvane_get_library_version(void);
LIBKORVANE_C_API uint32_t korvane_get_core_version(void);
/* Library information by key, "" for any other key (and for null). The keys: "library_version",
 * "library_version_major", "library_version_minor", "library_version_patch", "library_version_prerel",
 * "library_version_is_release", "library_features", "core_version", "source_url", "source_date",
 * "source_revision", "source_is_modified", "source_has_mixed_revision", "source_is_package", "build",
 * "build_compiler", "credits", "contact", "license", "url", "support_forum_url", "bugtracker_url". */
LIBKORVANE_C_API const char* korvane_get_string(const char* key);
/* The extensions of the formats and containers the library reads, without dots, joined with ";". */
LIBKORVANE_C_API const char* korvane_get_supported_extensions(void);
/* 1 when the extension (without the dot, in any case) is one of those; 0 for null. */
LIBKORVANE_C_API int korvane_is_extension_supported(const char* extension);
/* How many bytes of a file's head the probe wants (2048). */
LIBKORVANE_C_API size_t korvane_probe_file_header_get_recommended_size(void);

/* Whether a file's first bytes, or the head of the caller's stream, look like a module the library
 * reads: KORVANE_PROBE_RESULT_*. filesize is the whole file's size. */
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
/* A probability between 0 and 1 that the stream holds a module the library can play; the effort
 * (0..1) chooses between a header probe and a partial or full load. 0.0 after an error. */
LIBKORVANE_C_API double korvane_could_open_probability2(korvane_stream_callbacks stream_callbacks, void* stream,
                                                        double effort, korvane_log_func logfunc, void* loguser,
                                                        korvane_error_func errfunc, void* erruser, int* error,
                                                        const char** error_message);
/* The same without error reporting arguments; the alias is the same call. */
LIBKORVANE_C_API double korvane_could_open_probability(korvane_stream_callbacks stream_callbacks, void* stream,
                                                       double effort, korvane_log_func logfunc, void* user);
LIBKORVANE_C_API double korvane_could_open_probability_alias(korvane_stream_callbacks stream_callbacks, void* stream,
                                                             double effort, korvane_log_func logfunc, void* user);

/* --- creation and destruction ----------------------------------------------------------------------- */

/* Loads a module from the caller's stream or memory (needed only during the call). A null log
 * function logs to the standard error stream. Initial ctls (see korvane_module_get_ctls) are set
 * before and again after the load; unknown keys among them are skipped. Null when the data is no
 * module the library can load ("error loading file"), when an initial ctl is refused or when memory
 * runs out; error and error_message (when not null) then say why. The forms without "2" take no
 * error arguments. */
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
/* Releases the handle and everything of its module. */
LIBKORVANE_C_API void korvane_module_destroy(korvane_module* mod);

/* --- handle settings and errors ------------------------------------------------------------------- */

/* Replace the handle's log function (null: the default) and error function (null: log and store),
 * each with its user pointer. Setting the error function sets the last error code to 0 but keeps its
 * message: korvane_module_error_get_last_message gives it until korvane_module_error_clear. */
LIBKORVANE_C_API void korvane_module_set_log_func(korvane_module* mod, korvane_log_func logfunc, void* loguser);
LIBKORVANE_C_API void korvane_module_set_error_func(korvane_module* mod, korvane_error_func errfunc, void* erruser);
/* The last stored error code (-1 for a null handle) and a copy of its message ("" when none). */
LIBKORVANE_C_API int korvane_module_error_get_last(korvane_module* mod);
LIBKORVANE_C_API const char* korvane_module_error_get_last_message(korvane_module* mod);
/* Set the stored code, or clear it to 0; both drop the stored message. */
LIBKORVANE_C_API void korvane_module_error_set_last(korvane_module* mod, int error);
LIBKORVANE_C_API void korvane_module_error_clear(korvane_module* mod);

/* --- rendering ------------------------------------------------------------------------------------ */

/* Renders at samplerate Hz into the caller's buffers of count frames; quad is front left, front right,
 * rear left, rear right. Returns the frames written; fewer than asked (then 0) once the song has
 * ended, 0 after an error (a null buffer, "null pointer"; a samplerate of 0 or below, "invalid
 * samplerate"). int16 output is dithered (ctl "dither"); float output (full scale 1.0) is neither
 * dithered nor clipped. */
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
/* Sets a render parameter (KORVANE_RENDER_*) or reads it into *value; 1 on success, 0 after an error. */
LIBKORVANE_C_API int korvane_module_set_render_param(korvane_module* mod, int param, int32_t value);
LIBKORVANE_C_API int korvane_module_get_render_param(korvane_module* mod, int param, int32_t* value);

/* --- subsongs and position ------------------------------------------------------------------------- */

/* Plays subsong 0..num_subsongs-1 from its start, or with -1 all of them one after the other; a new
 * module plays subsong 0 only. 1 on success, 0 for an invalid subsong. */
LIBKORVANE_C_API int korvane_module_select_subsong(korvane_module* mod, int32_t subsong);
LIBKORVANE_C_API int32_t korvane_module_get_selected_subsong(korvane_module* mod);
/* How often the song plays again after its end: 0 (the default) once, n then n more times, -1 (or any
 * value below) forever. A positive count goes down by one at each repeat, and
 * korvane_module_get_repeat_count reads what is left. */
LIBKORVANE_C_API int korvane_module_set_repeat_count(korvane_module* mod, int32_t repeat_count);
LIBKORVANE_C_API int32_t korvane_module_get_repeat_count(korvane_module* mod);
/* Time bases: the duration is measured once, at the tempo the song is written in, and
 * "play.tempo_factor" does not change it; positions, time seeks and the times the seeks return count
 * the seconds rendered, with the tempo factor (at 2, a song of 60 s ends after 30 s of output, and a
 * seek to 10 s goes to the row that 10 s of that output reach). The duration is also measured at one
 * mix rate: the one in force when the subsong list is made (at load, 48000 Hz; with
 * "load.skip_subsongs_init", at each call, the rate of the last render). It is exact there; output at
 * another rate ends a little earlier or later, since every tick is a whole number of frames at each
 * rate (at 44100 Hz by up to about a fifth of a second over a long song, at 8000 Hz by up to a few
 * seconds).
 * Length in seconds of the selected subsong (of all of them together with -1), once through. */
LIBKORVANE_C_API double korvane_module_get_duration_seconds(korvane_module* mod);
/* Seeks to a time in seconds from the selected subsong's start (the first's, with -1) and returns the
 * position reached. A time past the end moves to the end; a negative time moves to the end of the
 * selected subsong (with -1, of the first, and the later ones still play). */
LIBKORVANE_C_API double korvane_module_set_position_seconds(korvane_module* mod, double seconds);
/* Seconds played since the start of the selected subsong (or of the first, with -1). */
LIBKORVANE_C_API double korvane_module_get_position_seconds(korvane_module* mod);
/* Seeks to a row of an entry of the order list and returns the position in seconds; an order or row
 * that does not exist changes nothing and returns the current position. */
LIBKORVANE_C_API double korvane_module_set_position_order_row(korvane_module* mod, int32_t order, int32_t row);
LIBKORVANE_C_API int32_t korvane_module_get_num_subsongs(korvane_module* mod);

/* --- metadata --------------------------------------------------------------------------------------- */

/* The metadata keys joined with ";", in this order; korvane_module_get_metadata gives each as UTF-8
 * text ("" when the file holds none, and for any other key):
 *   "type"               short format name ("mod", "s3m", "xm", "it", ...)
 *   "type_long"          long format name ("ProTracker MOD (M.K.)")
 *   "originaltype"       short name of the format the file was converted from, or ""
 *   "originaltype_long"  its long name
 *   "container"          short name of the container the module was unpacked from, or ""
 *   "container_long"     its long name
 *   "tracker"            the program that wrote the file, as far as the file tells
 *   "artist"             the artist
 *   "title"              the song title
 *   "date"               when the file was last saved, if it records that
 *   "message"            the song message; without one, the instrument or sample names, one a line
 *   "message_raw"        the song message alone
 *   "warnings"           what the load reported, one message a line ("warning: ...") */
LIBKORVANE_C_API const char* korvane_module_get_metadata_keys(korvane_module* mod);
LIBKORVANE_C_API const char* korvane_module_get_metadata(korvane_module* mod, const char* key);

/* --- playback state ------------------------------------------------------------------------------- */

/* After the last render call: the beats per minute the song's rows per beat give, speed in ticks per
 * row, the tempo (whole, and with its fraction), the playing order, its pattern (-1 for a marker)
 * and row, and the most voices mixed at once. */
LIBKORVANE_C_API double korvane_module_get_current_estimated_bpm(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_speed(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_tempo(korvane_module* mod);
LIBKORVANE_C_API double korvane_module_get_current_tempo2(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_order(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_pattern(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_row(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_current_playing_channels(korvane_module* mod);
/* Level of a pattern channel, 1.0 full scale; 0 for a channel that does not exist. Left and right are
 * 0 while the channel plays in surround, rear left and right 0 while it does not. */
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_mono(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_left(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_right(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_rear_left(korvane_module* mod, int32_t channel);
LIBKORVANE_C_API float korvane_module_get_current_channel_vu_rear_right(korvane_module* mod, int32_t channel);

/* --- module structure ------------------------------------------------------------------------------- */

/* Counts: pattern channels, entries of the current order list (without its trailing end markers),
 * pattern slots in use, instruments and samples. */
LIBKORVANE_C_API int32_t korvane_module_get_num_channels(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_orders(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_patterns(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_instruments(korvane_module* mod);
LIBKORVANE_C_API int32_t korvane_module_get_num_samples(korvane_module* mod);
/* Name index (UTF-8) of a subsong, channel, order ("+++ skip", "--- stop" for the markers), pattern,
 * instrument or sample, or "" when there is no such entry. */
LIBKORVANE_C_API const char* korvane_module_get_subsong_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_channel_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_order_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_pattern_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_instrument_name(korvane_module* mod, int32_t index);
LIBKORVANE_C_API const char* korvane_module_get_sample_name(korvane_module* mod, int32_t index);
/* The pattern at an order list entry (markers as stored, 65534 skip, 65535 stop; -1 for no entry);
 * the rows of a pattern (0 for none); one field (KORVANE_COMMAND_*) of a cell, 0 when the cell does
 * not exist. */
LIBKORVANE_C_API int32_t korvane_module_get_order_pattern(korvane_module* mod, int32_t order);
LIBKORVANE_C_API int32_t korvane_module_get_pattern_num_rows(korvane_module* mod, int32_t pattern);
LIBKORVANE_C_API uint8_t korvane_module_get_pattern_row_channel_command(korvane_module* mod, int32_t pattern,
                                                                        int32_t row, int32_t channel, int command);
/* A cell field as a tracker prints it ("C-5", "01", ...), and its highlight string with one class
 * letter per character: n note, m special note, i instrument, u volume command, v volume value,
 * e effect, f parameter, '.' empty, ' ' separator. "" for a cell that does not exist. */
LIBKORVANE_C_API const char* korvane_module_format_pattern_row_channel_command(korvane_module* mod, int32_t pattern,
                                                                               int32_t row, int32_t channel,
                                                                               int command);
LIBKORVANE_C_API const char* korvane_module_highlight_pattern_row_channel_command(korvane_module* mod, int32_t pattern,
                                                                                  int32_t row, int32_t channel,
                                                                                  int command);
/* A whole cell ("C-5 01v40 A0F") and its highlight; a width above 0 leaves out the columns that do not
 * fit and cuts the text to it, and pad (not 0) fills it up with spaces. A width above 65536 (wider
 * than any display) is an error ("invalid width"). */
LIBKORVANE_C_API const char* korvane_module_format_pattern_row_channel(korvane_module* mod, int32_t pattern,
                                                                       int32_t row, int32_t channel, size_t width,
                                                                       int pad);
LIBKORVANE_C_API const char* korvane_module_highlight_pattern_row_channel(korvane_module* mod, int32_t pattern,
                                                                          int32_t row, int32_t channel, size_t width,
                                                                          int pad);

/* --- ctls --------------------------------------------------------------------------------------------- */

/* Named settings ("ctls"), joined with ";" in this order by korvane_module_get_ctls:
 *   key                                    type    default    values and effect
 *   "load.skip_samples"                    bool    false      load no sample data (as initial ctl)
 *   "load.skip_patterns"                   bool    false      load no pattern data (as initial ctl)
 *   "load.skip_plugins"                    bool    false      load no effect plug-ins (as initial ctl)
 *   "load.skip_subsongs_init"              bool    false      do not measure the subsongs at load;
 *                                                             each query needing them measures anew
 *   "seek.sync_samples"                    bool    true       seeks also place every sample where
 *                                                             playing would have (slower seeks)
 *   "subsong"                              int     0          as korvane_module_select_subsong (-1 all)
 *   "play.tempo_factor"                    float   1.0        above 0 up to 4; 2 plays twice as fast
 *   "play.pitch_factor"                    float   1.0        above 0 up to 4; 2 one octave higher
 *   "play.at_end"                          text    "fadeout"  at the song's end: "fadeout" over 100 ms,
 *                                                             "stop" at once, or "continue" (one
 *                                                             render call returns 0, then play goes on)
 *   "render.resampler.emulate_amiga"       bool    false      Amiga output emulation for the formats
 *                                                             that played on an Amiga (MOD and kin)
 *   "render.resampler.emulate_amiga_type"  text    "auto"     "a500", "a1200", "unfiltered" or "auto"
 *                                                             (as a1200)
 *   "render.opl.volume_factor"             float   1.0        volume factor of the FM (OPL) voices:
 *                                                             0 silence; above 32767.99 held there;
 *                                                             negative or not finite is an error
 *   "dither"                               int     1          int16 output: 0 none; 1 (and 3) noise
 *                                                             seeded at random per module, so two
 *                                                             renders differ; 2 a fixed noise;
 *                                                             above 3 is taken as 1, below 0 as 0
 * Each key is read and set through the functions of its type; one of another type is an error
 * ("wrong ctl value type") and changes nothing. korvane_module_ctl_get and _ctl_set take any key as
 * text ("0"/"1" for bool, numbers in the C locale). _ctl_set reads the number at the start of the
 * text and takes text that starts with none as 0: "true" sets a bool to false, "fast" sets a factor
 * to 0 (which the tempo and pitch factors refuse). An unknown key is an error unless it ends in '?';
 * a value the key refuses (a factor of 0, an unknown text) is an error and changes nothing; the
 * factors refuse infinities and NaN. Setters return 1 on success, 0 after an error. */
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

/* Load as korvane_module_create2 and korvane_module_create_from_memory2 do. */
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

/* Live control of playback between two render calls; each getter reads the current value.
 * Channels are the module's pattern channels; the note operations also take the voices (0..255) that
 * play_note returns. Setters return 1 on success and 0 after an error: a channel, instrument, note or
 * value outside the range noted changes nothing, except where the note says "clamped" (NaN, which no
 * range holds, is an error there too). */
typedef struct korvane_module_ext_interface_interactive {
  int (*set_current_speed)(korvane_module_ext* mod_ext, int32_t speed); /* 1..65535 ticks per row */
  int (*set_current_tempo)(korvane_module_ext* mod_ext, int32_t tempo); /* 32..512 */
  int (*set_tempo_factor)(korvane_module_ext* mod_ext, double factor);  /* above 0, at most 4 */
  double (*get_tempo_factor)(korvane_module_ext* mod_ext);
  int (*set_pitch_factor)(korvane_module_ext* mod_ext, double factor); /* above 0, at most 4 */
  double (*get_pitch_factor)(korvane_module_ext* mod_ext);
  int (*set_global_volume)(korvane_module_ext* mod_ext, double volume); /* 0..1 */
  double (*get_global_volume)(korvane_module_ext* mod_ext);
  int (*set_channel_volume)(korvane_module_ext* mod_ext, int32_t channel, double volume); /* 0..1 */
  double (*get_channel_volume)(korvane_module_ext* mod_ext, int32_t channel);
  /* A muted channel takes the notes it left on background voices with it. */
  int (*set_channel_mute_status)(korvane_module_ext* mod_ext, int32_t channel, int mute);
  int (*get_channel_mute_status)(korvane_module_ext* mod_ext, int32_t channel);
  /* Instruments count from 0 (samples, in a module without instruments). */
  int (*set_instrument_mute_status)(korvane_module_ext* mod_ext, int32_t instrument, int mute);
  int (*get_instrument_mute_status)(korvane_module_ext* mod_ext, int32_t instrument);
  /* Plays note 0..119 of an instrument on a free voice and returns the voice (-1 after an error);
   * volume 0..1 and panning -1..1 are clamped. */
  int32_t (*play_note)(korvane_module_ext* mod_ext, int32_t instrument, int32_t note, double volume, double panning);
  int (*stop_note)(korvane_module_ext* mod_ext, int32_t channel); /* silences a voice at once */
} korvane_module_ext_interface_interactive;

typedef struct korvane_module_ext_interface_interactive2 {
  /* Releases the note of a voice (its envelopes go on past their sustain), or fades it out. */
  int (*note_off)(korvane_module_ext* mod_ext, int32_t channel);
  int (*note_fade)(korvane_module_ext* mod_ext, int32_t channel);
  int (*set_channel_panning)(korvane_module_ext* mod_ext, int32_t channel, double panning); /* -1..1, clamped */
  double (*get_channel_panning)(korvane_module_ext* mod_ext, int32_t channel);
  int (*set_note_finetune)(korvane_module_ext* mod_ext, int32_t channel, double finetune); /* -1..1, clamped */
  double (*get_note_finetune)(korvane_module_ext* mod_ext, int32_t channel);
} korvane_module_ext_interface_interactive2;

typedef struct korvane_module_ext_interface_interactive3 {
  int (*set_current_tempo2)(korvane_module_ext* mod_ext, double tempo); /* 32..512, fractions kept */
} korvane_module_ext_interface_interactive3;

#ifdef __cplusplus
}
#endif

#endif /* LIBKORVANE_LIBKORVANE_H */
