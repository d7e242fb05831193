// Compressed audio made at test time with the system's encoders (oggenc for Ogg Vorbis, lame for
// MP3) from a generated tone, and Ogg Vorbis streams assembled bit by bit in the shapes no encoder
// writes, and the smallest modules that carry such streams as samples. Tests skip the encoder cases
// when an encoder is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "soundlib/samples/OggStream.hpp"
#include "support/mo3_writer.hpp"

namespace korvane_test {

// A 16-bit PCM WAV file of a 440 Hz tone; the second channel is the first inverted.
std::vector<std::uint8_t> tone_wav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                   double amplitude = 16384.0);

bool oggenc_available();
bool oggdec_available();
bool lame_available();
bool mpg123_available();

// The tone encoded (at the encoder's quality -1 to 10), with the stream serial number given or one
// the encoder picks; empty when the encoder fails.
std::vector<std::uint8_t> encode_tone_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                          int quality = 2, std::optional<std::uint32_t> serial = std::nullopt);
// White noise with the stream serial number given, at quality 0 unless told (-1 to 10): a few
// kilobytes a second, so that a stream of a second or two spreads over several pages.
std::vector<std::uint8_t> encode_noise_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                           std::uint32_t serial, int quality = 0);
// The same noise, as many frames as make about `bytes` bytes of stream (within a few per cent): a
// whole stream to set beside a damaged one of that size.
std::vector<std::uint8_t> encode_noise_ogg_of_size(std::uint32_t rate, std::uint16_t channels, std::size_t bytes,
                                                   std::uint32_t serial);
// The stream with `junkBytes` of false page starts after its header pages: "OggS" every 32 bytes, the
// rest 0xFF, so that each claims a page of about 60 KB (255 segments of 255) that fails its checksum;
// the audio after them is reached where it outlasts such a page.
std::vector<std::uint8_t> ogg_with_false_page_starts(const std::vector<std::uint8_t>& stream, std::size_t junkBytes);
// Silence at the encoder's lowest quality: the most frames per byte a real Vorbis stream holds.
std::vector<std::uint8_t> encode_silence_ogg(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames);
// What the reference decoder's tool (oggdec) makes of an Ogg Vorbis file, the streams of a chained
// one after the other: 16-bit values, interleaved, as far as the tool decodes them (a link whose
// headers do not decode stops it); empty when it decodes nothing.
std::vector<std::int16_t> reference_decode_ogg(const std::vector<std::uint8_t>& ogg);
// How many times the reference decoder's tool, decoding the file from a pipe, warns of a hole in the
// data or reports an error: it warns once at the start of every link after the first, too.
std::size_t reference_ogg_warnings(const std::vector<std::uint8_t>& ogg);
// What mpg123 makes of an MPEG audio stream without gapless trimming, the "Info" frame taken as audio:
// 16-bit values, interleaved; empty when the tool fails.
std::vector<std::int16_t> reference_decode_mp3(const std::vector<std::uint8_t>& mp3);
// Constant bit rate MP3 without an ID3 tag; `infoFrame` keeps lame's "Info" frame in front.
std::vector<std::uint8_t> encode_tone_mp3(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                          bool infoFrame = false);
// The tone, or silence at amplitude 0, through lame with `options` (bit rate, mode, VBR quality,
// resampling), without an ID3 tag.
std::vector<std::uint8_t> encode_mp3(const std::string& options, std::uint32_t rate, std::uint16_t channels,
                                     std::uint32_t frames, double amplitude = 16384.0);
// Hits through lame with `options`: 0.15 s of a low tone with noise that decays, cut off to digital
// silence, every half second; without an ID3 tag.
std::vector<std::uint8_t> encode_hits_mp3(const std::string& options, std::uint32_t rate, std::uint16_t channels,
                                          std::uint32_t frames);
// The tone through lame at VBR quality `quality` (0 to 9), led by the "Xing" frame that counts its
// frames and bytes.
std::vector<std::uint8_t> encode_vbr_mp3_with_xing(int quality, std::uint32_t rate, std::uint16_t channels,
                                                   std::uint32_t frames);

// Set-ups that reach the corners of a Vorbis decoder from a few bytes.
enum class VorbisSetupHazard : std::uint8_t {
  None,
  // A sparse codebook of 49,981 entries in 42,966 dimensions with a value table of lookup type 2
  // (2^31 - 2 values, of which the header holds none).
  HugeSparseValueTable,
  // Residue type 2, which decodes the channels as one interleaved vector (the stream is stereo).
  ResidueType2,
  // A codebook of no entries and no dimensions, with a value table, as a type-0 residue's stage book.
  EmptyBookInResidue,
  // The same codebook as the residue's classification book.
  EmptyClassBook,
  // A codebook of two entries, no dimensions and a lattice value table: the decoder's search for the
  // lattice's size never ends.
  LatticeWithoutDimensions,
  // A codebook of two entries, no dimensions and a value table of lookup type 2, as the stage book of
  // every classification: a residue of type 0 divides its partition by the dimensions.
  StageBookWithoutDimensions,
  // A sparse codebook with no entry present, used by the floor for its one post, or by the residue.
  SparseFloorBookWithoutEntries,
  SparseResidueBookWithoutEntries,
};

// A Vorbis stream written by hand: one small codebook, a floor and residue that use it, one mode,
// and then the shapes that make a decoder work hard for few bytes.
struct VorbisStreamShape {
  std::uint8_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint8_t shortBlockExponent = 8;  // block sizes are 2^exponent, 6..13
  std::uint8_t longBlockExponent = 11;
  bool longBlocks = true;          // the one mode uses long blocks
  std::uint32_t bigCodebooks = 0;  // further ordered codebooks of 2^bigCodebookBits entries of that length
  std::uint8_t bigCodebookBits = 22;
  // Audio packets of one byte, 255 to a page (packets fill their pages): every floor unused, a block
  // of silence each; with a floor of type 0, its curve is computed for every frame of the block
  // instead.
  std::uint32_t silentPackets = 0;
  // The order of a floor of type 0 in place of the one of type 1 (0: type 1), with a codebook of
  // two entries in as many dimensions for its coefficients.
  std::uint8_t floor0Order = 0;
  // Audio packets of 16 pseudo-random bytes, so that floors and residues decode.
  std::uint32_t noisePackets = 0;
  // A last codebook of 2^lookupLengthBits entries of that length and `lookupDimensions` dimensions,
  // with a table of vector values of this lookup type (1: a lattice shared by every dimension, 2: a
  // value for each entry and dimension; 0: no such codebook). Its values, one bit each, are written
  // up to 2^16 of them (8 KB of header, which buys the decoder its most memory).
  std::uint8_t lookupType = 0;
  std::uint8_t lookupLengthBits = 1;
  std::uint16_t lookupDimensions = 1;
  // A codebook of 2^sparseLengthBits entries of which only the first `sparseUsed` (a power of two)
  // are present, with codewords of one length.
  std::uint8_t sparseLengthBits = 0;  // 0: no such codebook
  std::uint32_t sparseUsed = 0;
  // One classification per partition and `residuePartitions` partitions: the residue's decode map
  // takes partitions^dimensions entries of the classification codebook (the lookup codebook when
  // there is one, else codebook 0). Residues: how many the set-up declares, all alike.
  std::uint8_t residuePartitions = 1;
  std::uint8_t residues = 1;
  // The residues' type (a hazard of ResidueType2 makes it 2), the first value they code, the one
  // after their last, and the values of a partition.
  std::uint8_t residueType = 0;
  std::uint32_t residueBegin = 0;
  std::uint32_t residueEnd = 256;
  std::uint32_t residuePartitionSize = 16;
  // The stages every classification codes (a bit each, up to 8) with the stage codebook; 0: one
  // stage when there is a stage codebook. The stage codebook is the hazard's, or with
  // `stageBookDimensions` one of two entries in that many dimensions on a lattice of one value.
  std::uint8_t residueStages = 0;
  std::uint16_t stageBookDimensions = 0;
  // With `classBookDimensions`, the classification codebook is one of 2^classBookBits entries in
  // that many dimensions, without values.
  std::uint16_t classBookDimensions = 0;
  std::uint8_t classBookBits = 1;
  // Coupling steps from channel 0 to channel 1 (stereo streams only), and submaps: channel c uses
  // submap c % submaps, whose residue is number s % residues.
  std::uint16_t couplingSteps = 0;
  std::uint8_t submaps = 1;
  // Audio packets of `residuePacketBytes` bytes after the others, whose floors are in use in every
  // channel and whose further bits are 0 (the first entry of every codebook), so that the residues
  // decode as far as the bits last.
  std::uint32_t residuePackets = 0;
  std::uint32_t residuePacketBytes = 8;
  VorbisSetupHazard hazard = VorbisSetupHazard::None;
  std::uint32_t serial = 0x4B56;  // the stream serial number of every page
};

struct VorbisStream {
  std::vector<std::uint8_t> headers;  // the pages of the three header packets
  std::vector<std::uint8_t> audio;    // the pages after them
  std::vector<std::uint8_t> Whole() const;
};

VorbisStream vorbis_stream(const VorbisStreamShape& shape);

// A shape of random residues, floors, coupling steps and submaps, half of the time the dearest ones
// (partitions of one value over the whole block in 8 stages), with stage codebooks of random
// dimensions, empty or without dimensions, and a few audio packets of each kind.
VorbisStreamShape random_vorbis_shape(std::uint64_t seed);

// An XM file whose one instrument holds one Ogg-packed sample declaring `byteLength` bytes (sample
// flags 0x10 16-bit, 0x20 stereo).
std::vector<std::uint8_t> xm_with_ogg_sample(const std::vector<std::uint8_t>& stream, std::uint32_t byteLength,
                                             std::uint8_t flags);
// An MO3 file of one pattern and one instrument playing the first of these samples.
std::vector<std::uint8_t> mo3_with_samples(std::vector<Mo3SampleSpec> samples);

// `links` copies of `link` (one whole Ogg stream) joined end to end as a chained file, each copy
// under its own serial number from `firstSerial` on, with its pages' checksums made right again: a
// chain of many links that each begin with their headers.
std::vector<std::uint8_t> ogg_chain_of_copies(const std::vector<std::uint8_t>& link, std::size_t links,
                                              std::uint32_t firstSerial);
// The stream with about `emptyBytes` of empty pages (27 bytes each: no segments, granule position -1,
// the stream's serial number, no flags) after its first audio page, numbered on from it, and the pages
// after them renumbered to follow: pages in sequence that carry no packet.
std::vector<std::uint8_t> ogg_with_empty_pages(const std::vector<std::uint8_t>& stream, std::size_t emptyBytes);
// The Vorbis stream (one stream, its three headers first) with its audio packets on pages of whole
// packets of up to about `pageBytes` bytes each, the last packet alone on the last page; the headers
// keep their pages, and every page tells the position of its last packet, as the encoder counts it.
std::vector<std::uint8_t> ogg_repaged(const std::vector<std::uint8_t>& stream, std::size_t pageBytes);
// A page read whole, to be written again with its header changed.
struct OggPageCopy {
  Korvane::OggPageInfo info;
  std::vector<std::uint8_t> data;
};
// The pages of `ogg` that check out, in order.
std::vector<OggPageCopy> ogg_pages_of(const std::vector<std::uint8_t>& ogg);
// Appends the page with its checksum made right for its header as it now stands.
void append_ogg_page(std::vector<std::uint8_t>& out, OggPageCopy page);
// The pages of one stream: those of its three header packets, and those after them.
struct OggStreamPages {
  std::vector<OggPageCopy> headers;
  std::vector<OggPageCopy> audio;
};
OggStreamPages ogg_stream_pages(const std::vector<std::uint8_t>& stream);
// The header pages of a link that groups `other` (maybe none) with `stream`: both first pages, then
// the rest of each one's header pages, in that order.
std::vector<std::uint8_t> ogg_grouped_header_pages(const OggStreamPages& stream, const OggStreamPages& other);

// The stream's audio pages (one packet each: `ogg_repaged` with pages of a byte) in pairs whose page numbers fall
// from pair to pair (k and k + 1, then k - 1 and k, ... down to the first audio page's number), the
// first of each pair flagged as its stream's last, checksums made right; an odd last page is left
// out. With `other`, a stream of another serial number is grouped with it: its first page after the
// stream's, its header pages after the stream's, then one of its pages after each pair and the rest
// at the end. Whether the stream goes on after each flagged page is for the pages after it to tell.
std::vector<std::uint8_t> ogg_flagged_pairs_falling(const std::vector<std::uint8_t>& stream,
                                                    const std::vector<std::uint8_t>& other = {});
// What fills the bytes before a stream's first page in ogg_after_junk: false page starts as
// ogg_with_false_page_starts writes them, or zeros.
enum class OggJunk : std::uint8_t { FalseStarts, Zeros };
// The stream after `junkBytes` of junk that begins no page, which a reader must step over to find
// the first page.
std::vector<std::uint8_t> ogg_after_junk(const std::vector<std::uint8_t>& stream, std::size_t junkBytes, OggJunk junk);

}  // namespace korvane_test
