// The 8-bit decoding tables shared by the decoders and encoders of the text encodings.
#pragma once

#include <array>

namespace zrk {

// 256 code points indexed by byte value; encoding_unassigned marks a byte the code page leaves open.
using encoding_table = std::array<char32_t, 256>;
inline constexpr char32_t encoding_unassigned = 0xFFFFFFFF;

namespace encoding_tables {
extern const encoding_table iso8859_1, iso8859_15;
extern const encoding_table cp437, cp737, cp775, cp850, cp852, cp855, cp857, cp860, cp861, cp862, cp863, cp864, cp865,
    cp866, cp869, cp874;
extern const encoding_table windows1252, amiga, riscos, atarist;
extern const encoding_table cp437_umlauts, cp437_digits;
}  // namespace encoding_tables

}  // namespace zrk
