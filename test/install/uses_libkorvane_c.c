/* A C program built against an installed copy of the library through pkg-config: it opens the
 * module that the C++ program left in the folder from memory and from the file, reads its
 * metadata, and writes the frames it renders without dither beside the C++ program's. */
#include <libkorvane/libkorvane.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Adapts fread to the library's read callback: it returns how many bytes it read, which is short
   only at the end of the file. */
static size_t read_file(void* stream, void* dst, size_t bytes) { return fread(dst, 1, bytes, (FILE*)stream); }

static int seek_file(void* stream, int64_t offset, int whence) {
  /* Any origin other than the library's end origin is taken as SEEK_SET, and the 64-bit offset is
     narrowed to long for fseek. */
  return fseek((FILE*)stream, (long)offset, whence == KORVANE_STREAM_SEEK_END ? SEEK_END : SEEK_SET);
}

static int64_t tell_file(void* stream) { return (int64_t)ftell((FILE*)stream); }

/* Renders at most 4410 frames (0.1 s at 44100 Hz) into 8820 interleaved samples, the same request
   the C++ program makes. */
static size_t render(korvane_module* mod, int16_t* frames) {
  return korvane_module_read_interleaved_stereo(mod, 44100, 4410, frames);
}

int main(int argc, char** argv) {
  /* The NULL pair ends the list; dither 0 makes each render repeatable, so the two opens and the
     C++ frames can be compared. */
  static const korvane_module_initial_ctl ctls[] = {{"dither", "0"}, {NULL, NULL}};
  static int16_t from_memory[4410 * 2];
  static int16_t from_file[4410 * 2];
  static unsigned char data[1 << 16];
  char path[4096];
  FILE* file;
  size_t size, frames_memory, frames_file;
  korvane_module* mod;
  korvane_stream_callbacks callbacks;
  const char* type;
  const char* junk_message = NULL;
  int junk_error = 0;

  /* Each failure has its own exit status, from 2 to 8, so a failing run names its step. */
  if (argc < 2)
    return 2;
  /* Four bytes of text are no module, so creation must return NULL and fill in the error code and
     message. */
  if (korvane_module_create_from_memory2("junk", 4, korvane_log_func_silent, NULL, NULL, NULL, &junk_error,
                                         &junk_message, NULL) != NULL)
    return 3;
  printf("c junk refused: %d %s\n", junk_error, junk_message);
  korvane_free_string(junk_message);

  snprintf(path, sizeof(path), "%s/tiny.mod", argv[1]);
  file = fopen(path, "rb");
  if (!file)
    return 4;
  size = fread(data, 1, sizeof(data), file);
  /* The fread above left the position at the end; the callback open must read from the start. */
  rewind(file);

  mod = korvane_module_create_from_memory(data, size, NULL, NULL, ctls);
  if (!mod)
    return 5;
  type = korvane_module_get_metadata(mod, "type");
  frames_memory = render(mod, from_memory);
  printf("c type %s, %d channels, rendered %u frames\n", type, (int)korvane_module_get_num_channels(mod),
         (unsigned)frames_memory);
  korvane_free_string(type);
  korvane_module_destroy(mod);

  callbacks.read = read_file;
  callbacks.seek = seek_file;
  callbacks.tell = tell_file;
  mod = korvane_module_create(callbacks, file, NULL, NULL, ctls);
  if (!mod)
    return 6;
  frames_file = render(mod, from_file);
  korvane_module_destroy(mod);
  fclose(file);
  /* A frame is two int16 samples, 4 bytes, so the compared size is four times the frame count. */
  if (frames_file != frames_memory || memcmp(from_file, from_memory, frames_memory * 4) != 0)
    return 7;
  printf("c file and memory agree\n");

  snprintf(path, sizeof(path), "%s/c_frames.raw", argv[1]);
  file = fopen(path, "wb");
  if (!file || fwrite(from_memory, 4, frames_memory, file) != frames_memory)
    return 8;
  fclose(file);
  return 0;
}
