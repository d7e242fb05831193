// Keeps the memory of the stb_vorbis decoder (compiled in StbVorbisBuild.cpp) from outliving a
// decode: the decoder can leave set-up tables behind when a damaged stream makes it give up.
#pragma once

namespace Korvane {

// While one of these lives, every block the decoder allocates is recorded, and whatever it has
// not freed by the end of the scope is freed then. Close the decoder inside the scope, and use only
// the push-data interface there: blocks it hands to the caller would be freed under the caller.
class VorbisDecoderMemoryScope {
public:
  VorbisDecoderMemoryScope();
  ~VorbisDecoderMemoryScope();
  VorbisDecoderMemoryScope(const VorbisDecoderMemoryScope&) = delete;
  VorbisDecoderMemoryScope& operator=(const VorbisDecoderMemoryScope&) = delete;
};

} // namespace Korvane
