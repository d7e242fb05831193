// Compiles the stb_vorbis decoder that the Vorbis sample reader uses, from the header of Debian's
// libstb-dev, which carries the implementation unless STB_VORBIS_HEADER_ONLY is defined. The build
// does not link the shipped libstb yet; once it does, this file goes away and every user includes
// the header with STB_VORBIS_HEADER_ONLY. Nothing else may include the header without that macro.
//
// Every decoder is opened with a buffer of its own (`VorbisDecoder`), from which it takes all its tables
// and scratch memory: it never calls malloc then. Should a caller ever open one without a buffer, its
// allocations stay capped here, as the sizes it computes from a damaged header can be enormous.
#include <alloca.h>
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>

namespace {

constexpr std::size_t MaxVorbisDecoderAllocation = 32u << 20;

void* BoundedVorbisMalloc(std::size_t size) { return size > MaxVorbisDecoderAllocation ? nullptr : ::malloc(size); }

}  // namespace

#define malloc(size) BoundedVorbisMalloc(static_cast<std::size_t>(size))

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
