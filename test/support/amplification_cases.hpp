// Files built to declare the most data from the fewest bytes: for each reader, container and sample
// decoder the largest counts its headers allow (shared offsets, repeated headers, empty packed data).
// The load-budget test loads every one through the normal load path; each group of readers keeps its
// own list beside its writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane_test {

struct AmplificationCase {
  std::string name;                // the reader and the shape, as a test parameter name would read
  std::vector<std::uint8_t> file;  // the whole file, as the load path sees it
  // For shapes that cost what a reader keeps on the way (an index of chunks, decoded names) rather
  // than patterns or samples: the most heap the load may hold per byte of the file, beyond what the
  // load of any small module takes. 0 leaves the case to the bound of the patterns and samples.
  std::uint32_t heapPerFileByte = 0;
  // For the shapes of megabytes: builds the file when a test loads it (`file` is empty then), so
  // that listing the cases, which every test process of the table does, stays cheap.
  std::function<std::vector<std::uint8_t>()> build = nullptr;

  std::vector<std::uint8_t> bytes() const { return build ? build() : file; }
};

// The most heap any load of a small module holds (the module's own tables), beside what the cases
// with a bound per file byte may add.
constexpr std::uint64_t kSmallModuleHeap = std::uint64_t{4} << 20;

// MOD family, S3M, XM, IT and the own format, MO3, STM, STX, 669, MTM, ULT, FAR, PTM, MED, OKT.
std::vector<AmplificationCase> classic_amplification_cases();
// The further readers: AMF, AMS, C67, DBM, DIGI, DMF, DSM, DSym, DTM, FMT, GDM, GT2/GTK, IMF, MDL,
// MT2, MUS, PLM, PSM (new and old), SFX, STP, SymMOD, Galaxy.
std::vector<AmplificationCase> further_amplification_cases();
// Every reader that indexes chunks, over a file of empty chunks.
std::vector<AmplificationCase> chunk_index_amplification_cases();
// MMCMP, PP20, XPK and Unreal packages (UMX, UAX).
std::vector<AmplificationCase> container_amplification_cases();
// Container shapes of the list above at other sizes, for measuring them by hand: a module whose
// samples read on into what an unpacker made beyond it, and a Galaxy song of empty chunks.
std::vector<std::uint8_t> mmcmp_far_gap(std::size_t fileBytes, std::uint16_t samples);
std::vector<std::uint8_t> xpk_back_references(std::size_t fileBytes, std::uint16_t samples);
std::vector<std::uint8_t> j2b_empty_chunks(std::size_t repeats, std::size_t extra);
// Compressed sample data inside modules: Ogg Vorbis, MPEG, ADPCM WAV, SymMOD virtual instruments.
std::vector<AmplificationCase> sample_amplification_cases();
// Data named more than once: IT pattern and sample offsets, MED block pointers, MO3 samples that
// repeat the previous one's data, Unreal package exports, MMCMP block tables.
std::vector<AmplificationCase> shared_data_amplification_cases();
// Sample processing done at load time: SymMOD virtual instruments, their filter passes and fallbacks.
std::vector<AmplificationCase> processing_amplification_cases();
// All 250 plug-in slots holding one of the library's own effects at its most demanding settings;
// these ask for plug-in state while playing rather than for data while loading.
std::vector<AmplificationCase> plugin_amplification_cases();
// Two of them whose delay lines would grow a little on every tick: the tick length and a parameter
// that a smooth macro glides.
inline constexpr char kSymModTempoSlideShape[] = "SymMOD echo: eight of 127 ticks, each tick longer than the last";
inline constexpr char kEchoDelayGlideShape[] = "echo: 64 whose left delay glides from 126 ms towards two seconds";
// Two that fill every slot and follow the file with zeros, which should buy no more state or work
// than a fixed ceiling, however many there are.
inline constexpr std::size_t kPaddingBytes = 600000;
inline constexpr char kPaddedSymModTempoSlideShape[] =
    "SymMOD echo: 250 of 127 ticks, each tick longer than the last, padded with 600,000 zero bytes";
inline constexpr char kPaddedEchoShape[] = "echo: 250 of two seconds, padded with 600,000 zero bytes";

}  // namespace korvane_test
