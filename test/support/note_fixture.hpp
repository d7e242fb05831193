// Plays notes into the channels of a test module the way the per-tick effect processing does, for
// the tests of the note trigger, new-note actions, retrigger and the extended command groups.
#pragma once

#include <cstdint>
#include <memory>

#include "support/engine_fixture.hpp"

namespace korvane_test {

// A row's note and instrument (or sample) arriving on a channel on the row's first tick.
inline void play_note(Korvane::CSoundFile& sndFile, std::uint16_t channel, std::uint8_t note,
                      std::uint8_t instrument = 1, bool porta = false) {
  Korvane::ChannelState& chn = sndFile.m_PlayState.channels[channel];
  chn.rowCell = Korvane::PatternCell{};
  chn.rowCell.note = note;
  chn.rowCell.instr = instrument;
  if (Korvane::IsRegularNote(note))
    chn.newNote = note;
  if (instrument != 0)
    sndFile.SwitchInstrument(chn, instrument, porta, true, true);
  sndFile.TriggerNote(chn, note, porta, true, false, channel);
}

// As play_note, then the voice as the tick preparation leaves it: moving and audible.
inline Korvane::ChannelState& sound_note(Korvane::CSoundFile& sndFile, std::uint16_t channel, std::uint8_t note,
                                         std::uint8_t instrument = 1) {
  play_note(sndFile, channel, note, instrument);
  Korvane::ChannelState& chn = sndFile.m_PlayState.channels[channel];
  chn.increment = std::int64_t{1} << 32;
  chn.newLeftVol = chn.newRightVol = 4096;
  chn.realVolume = 8192;
  return chn;
}

// A module of the format with sample 1 of `length` frames, on the first tick of a row.
inline std::unique_ptr<Korvane::CSoundFile> make_note_module(Korvane::ModuleType type, std::uint32_t length = 1000) {
  auto sndFile = make_engine_module(type);
  add_sample(*sndFile, 1, length);
  set_tick(*sndFile, 0);
  return sndFile;
}

}  // namespace korvane_test
