// Compiles the stb_vorbis decoder that the Vorbis sample reader uses, from the header of Debian's
// libstb-dev, which carries the implementation unless STB_VORBIS_HEADER_ONLY is defined. The build
// does not link the shipped libstb yet; once it does, this file goes away and every user includes
// the header with STB_VORBIS_HEADER_ONLY. Nothing else may include the header without that macro.
//
// The decoder takes the sizes of its set-up tables from the stream and computes some of them in int:
// a damaged header can ask for gigabytes, or for a negative size that becomes an enormous one. Its
// allocations are therefore capped here; a refused one makes it fail cleanly with "out of memory".
// Real streams need a few hundred kilobytes at most per table. On some of its failure paths it
// also forgets temporary tables; `VorbisDecoderMemoryScope` collects those.
#include <alloca.h>
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "soundlib/samples/StbVorbisMemory.hpp"

#include <cstddef>
#include <unordered_set>

namespace {

constexpr std::size_t MaxVorbisDecoderAllocation = 32u << 20;

// The blocks of the decode in progress; null outside a scope, where nothing is recorded.
thread_local std::unordered_set<void*>* g_decoderBlocks = nullptr;

void* BoundedVorbisMalloc(std::size_t size) {
  if(size > MaxVorbisDecoderAllocation)
    return nullptr;
  void* block = ::malloc(size);
  if(block && g_decoderBlocks) {
    try {
      g_decoderBlocks->insert(block);
    } catch(...) {
      ::free(block);
      return nullptr;
    }
  }
  return block;
}

void RecordedVorbisFree(void* block) {
  if(block && g_decoderBlocks)
    g_decoderBlocks->erase(block);
  ::free(block);
}

} // namespace

namespace Korvane {

VorbisDecoderMemoryScope::VorbisDecoderMemoryScope() {
  g_decoderBlocks = new std::unordered_set<void*>();
}

VorbisDecoderMemoryScope::~VorbisDecoderMemoryScope() {
  for(void* block : *g_decoderBlocks)
    ::free(block);
  delete g_decoderBlocks;
  g_decoderBlocks = nullptr;
}

} // namespace Korvane

// Only malloc and free are redirected; the decoded output of its whole-stream helpers still grows
// through realloc as the caller's data requires.
#define malloc(size) BoundedVorbisMalloc(static_cast<std::size_t>(size))
#define free(block) RecordedVorbisFree(block)

// The decoder is third-party C code: its own warnings are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <stb/stb_vorbis.h>
#pragma GCC diagnostic pop

#undef malloc
#undef free
