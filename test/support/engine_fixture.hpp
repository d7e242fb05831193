// Builds small modules for tests of the channel-level engine operations: a module of a format with
// that format's default behaviours, 8-bit samples with data, instruments, and a tick setter that
// drives the tick counter and the song's first-tick flag as the tick driver does.
#pragma once

#include <cstdint>
#include <memory>

#include "soundlib/model/ModInstrument.hpp"
#include "soundlib/model/SampleRecord.hpp"
#include "soundlib/Sndfile.hpp"
#include "support/model_fixture.hpp"

namespace korvane_test {

inline std::unique_ptr<Korvane::CSoundFile> make_engine_module(Korvane::ModuleType type, std::uint16_t channels = 4) {
  auto sndFile = make_module(type, channels);
  sndFile->SetDefaultCompatBehaviours(type);
  sndFile->m_PlayState.speed = 6;
  sndFile->m_PlayState.tempo = 1250000;
  for (std::uint16_t c = 0; c < channels; ++c)
    sndFile->m_PlayState.channels[c].channelVolume = 64;
  return sndFile;
}

// An 8-bit sample with silent data in `slot`; a loop when loopEnd > loopStart.
inline Korvane::SampleRecord& add_sample(Korvane::CSoundFile& sndFile, std::uint16_t slot, std::uint32_t length,
                                         std::uint32_t loopStart = 0, std::uint32_t loopEnd = 0) {
  Korvane::SampleRecord& smp = sndFile.m_Samples[slot];
  smp.ResetForType(sndFile.GetType());
  smp.m_length = length;
  smp.m_data = Korvane::AllocateSampleBuffer(length, 1);
  smp.m_c5Rate = 8363;
  smp.m_volume = 256;
  smp.m_globalVolume = 64;
  if (loopEnd > loopStart) {
    smp.m_loopStart = loopStart;
    smp.m_loopEnd = loopEnd;
    smp.m_flags |= Korvane::SampleFlagLoop;
  }
  if (slot > sndFile.m_nSamples)
    sndFile.m_nSamples = slot;
  return smp;
}

// An instrument in `slot` whose every key plays `sample` at its own note.
inline Korvane::InstrumentRecord& add_instrument(Korvane::CSoundFile& sndFile, std::uint16_t slot,
                                                 std::uint16_t sample) {
  Korvane::InstrumentRecord* ins = sndFile.TakeInstrumentSlot(slot, sample);
  if (slot > sndFile.m_nInstruments)
    sndFile.m_nInstruments = slot;
  return *ins;
}

// A pattern cell from its six fields, those not given empty.
inline Korvane::PatternCell cell_of(std::uint8_t note, std::uint8_t instr,
                                    Korvane::EffectType command = Korvane::EffectType::None, std::uint8_t param = 0,
                                    Korvane::VolumeEffectType volcmd = Korvane::VolumeEffectType::None,
                                    std::uint8_t vol = 0) {
  Korvane::PatternCell cell;
  cell.note = note;
  cell.instr = instr;
  cell.command = command;
  cell.param = param;
  cell.volcmd = volcmd;
  cell.vol = vol;
  return cell;
}

// Tick `tick` of the current row: the first tick carries the song's first-tick flag and, as for a
// row without note delay, every channel's first-tick-of-note bit.
inline void set_tick(Korvane::CSoundFile& sndFile, std::uint32_t tick) {
  sndFile.m_PlayState.tickCount = tick;
  if (tick == 0)
    sndFile.m_SongFlags |= Korvane::SongFirstTick;
  else
    sndFile.m_SongFlags &= ~static_cast<std::uint32_t>(Korvane::SongFirstTick);
  for (Korvane::ChannelState& chn : sndFile.m_PlayState.channels) {
    if (tick == 0)
      chn.rowState |= Korvane::RowStateFirstTick;
    else
      chn.rowState &= static_cast<std::uint8_t>(~Korvane::RowStateFirstTick);
  }
}

}  // namespace korvane_test
