// `IMixPlugin`, the base of every effect plug-in held in a module's plug-in slot. It owns what each
// effect needs to take part in the plug-in chain (the integer input buffer the channel mixer writes
// to, the float buffers, click-removal offsets, silence bookkeeping and the output gain), combines
// an effect's wet output with its dry input by the slot's mix mode, and declares the operations
// through which the chain, the playback engine, the load path and the registry drive an effect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "soundlib/effect_plugins/PluginHost.hpp"
#include "soundlib/effect_plugins/PluginMixBuffer.hpp"
#include "soundlib/effect_plugins/PluginSlot.hpp"

namespace Korvane {

struct InstrumentRecord;
class MixPluginLibrary;

// Bits of `IMixPlugin::m_stateFlags`.
enum PluginStateFlagBits : std::uint32_t {
  PluginInputStarted = 0x1,  // the channel mixer started the integer buffer in this chunk
  PluginHasInput = 0x2,      // audio or MIDI reached the plug-in since the last chunk
  PluginSilent = 0x4,        // suspended by the chain because its output stayed silent
};

class IMixPlugin {
public:
  static constexpr std::uint32_t BufferFrames = PluginMixBuffer::BufferFrames;

  IMixPlugin(const IMixPlugin&) = delete;
  IMixPlugin& operator=(const IMixPlugin&) = delete;

  virtual ~IMixPlugin();
  // Destroys the object; instances are always made with new.
  virtual void Release();
  virtual std::uint32_t GetUniqueId() const = 0;
  virtual std::int32_t VersionNumber() const = 0;
  virtual void IdleTick() = 0;
  virtual std::int32_t LatencyFrames() const = 0;
  virtual std::int32_t ProgramCount() const = 0;
  virtual std::int32_t CurrentProgram() = 0;
  virtual void SelectProgram(std::int32_t program) = 0;
  virtual std::uint32_t ParameterCount() const = 0;
  // Values are 0..1; an index at or above the parameter count is ignored (reads as 0.0).
  virtual void SetParameter(std::uint32_t index, float value) = 0;
  virtual float GetParameter(std::uint32_t index) = 0;
  // Writes the parameter list into the slot's stored state, or restores it from there.
  virtual void StoreParameters();
  virtual void LoadParameters(std::int32_t program);
  // Processes 1..512 frames of the input buffers and adds the result to the given buffers.
  virtual void Process(float* outLeft, float* outRight, std::uint32_t frames) = 0;
  // The peak of what the effect makes from silence over the given frames.
  virtual float RenderSilencePeak(std::uint32_t frames);
  virtual bool SendMidi(std::uint32_t message);
  virtual bool SendSysex(std::span<const std::byte> message);
  virtual void MidiControlChange(std::uint8_t controller, std::uint8_t value, std::uint16_t trackerChannel);
  virtual void MidiPitchBendAbsolute(std::int32_t value, std::uint16_t trackerChannel);
  virtual void MidiPitchBendRelative(std::int32_t increment, std::int8_t pitchWheelDepth, std::uint16_t trackerChannel);
  virtual void MidiPortamento(std::int32_t speed, std::uint8_t targetNote, std::int8_t pitchWheelDepth,
                              std::uint16_t trackerChannel);
  virtual void MidiVibrato(std::int32_t depth, std::int8_t pitchWheelDepth, std::uint16_t trackerChannel);
  virtual void MidiNoteCommand(const InstrumentRecord& instrument, std::uint16_t note, std::uint16_t volume,
                               std::uint16_t trackerChannel);
  virtual void AllNotesOff();
  virtual bool IsNoteActive(std::uint8_t note, std::uint16_t trackerChannel);
  // Moves a parameter by delta, the result limited to 0..1.
  virtual void ModifyParameter(std::uint32_t index, float delta);
  virtual void SetPlaying(bool playing) { m_playing = playing; }
  virtual bool IsPlaying() const { return m_playing; }
  virtual bool IsResumed() const { return m_resumed; }
  // Resume takes the module's mix rate and rebuilds the effect's state; Suspend only marks it.
  virtual void Resume() = 0;
  virtual void Suspend() = 0;
  // Clears delay lines and filter memories.
  virtual void ResetEffectState() = 0;
  virtual void SetBypass(bool bypass);
  virtual bool IsSoundSource() const = 0;
  virtual bool AcceptsMidi() const = 0;
  virtual bool RunsWithoutInput() const = 0;
  virtual void WakeFromSilence();
  virtual std::int32_t InputChannelCount() const = 0;
  virtual std::int32_t OutputChannelCount() const = 0;
  virtual bool StoresStateAsChunk() const { return false; }
  virtual std::span<const std::byte> GetStateChunk() { return {}; }
  virtual void SetStateChunk(std::span<const std::byte> chunk) { (void)chunk; }
  // Bracket a series of SetParameter or GetParameter calls; program -1 is the current one.
  virtual void BeginSetParameters(std::int32_t program) { (void)program; }
  virtual void EndSetParameters() {}
  virtual void BeginGetParameters(std::int32_t program) { (void)program; }
  virtual void EndGetParameters() {}
  // The bytes of delay lines and tables the effect would hold once resumed at the module's current
  // mix rate and tick length, beside the buffers every plug-in has (FixedBytes): for the most its
  // parameters can reach, so that no parameter change while playing asks for more. A line that
  // follows the tick length is counted at the tick in force; when the tick grows, so does the line
  // (CountedBuffer), taking from the budget when it happens and stopping at its limit. The load path
  // adds these up to decide which plug-ins a file may have.
  virtual std::uint64_t ExpectedStateBytes() const { return 0; }
  // The object itself and its mix and float buffers.
  std::uint64_t FixedBytes() const;
  // The most work one frame takes at any values the parameters can reach, in units of about 6 ns on
  // a current desktop core (a quarter of a millisecond per second of audio at 44.1 kHz), as
  // bench/effect_plugins_bench.cpp measures it; what mixing the output costs every plug-in is 1,
  // and effects that measure below a unit (echo, equaliser, LFO) keep that.
  // The module charges it per second at the mix rate in force, so that a small file cannot fill
  // the slots with effects that take longer to run than the sound lasts, nor get there later by
  // changing their parameters while playing.
  virtual std::uint32_t ProcessingCost() const { return 1; }
  // True while the budget refused the effect its state or its work: the chain then passes its input
  // on unprocessed, as for a bypassed plug-in, instead of losing the signal routed through it.
  bool StateRefused() const { return m_stateRefused; }
  bool WorkRefused() const { return m_workRefused; }
  void SetWorkRefused(bool refused) { m_workRefused = refused; }

  // Recomputes the output gain from the slot's gain (and, for a sound source, the module's levels).
  void UpdateOutputGain();
  // Stores the share of the dry signal, limited to 0..1, in the slot.
  void SetDryRatio(float ratio);
  // Adds the dry input and the given wet signal to the output buffers by the slot's mix mode.
  void MixOutput(float* outLeft, float* outRight, const float* wetLeft, const float* wetRight, std::uint32_t frames);
  bool IsBypassed() const { return m_slot != nullptr && m_slot->IsBypassed(); }

  MixPluginLibrary* GetLibrary() const { return m_library; }
  IMixPluginHost& GetModule() const { return m_module; }
  MixPluginSlot* GetSlot() const { return m_slot; }
  std::uint8_t GetSlotIndex() const { return m_slotIndex; }
  float GetOutputGain() const { return m_outputGain; }
  PluginMixBuffer& GetBuffers() { return m_buffers; }
  IMixPlugin* GetNextInstance() const { return m_next; }

  // Shared with the channel mixer and the plug-in chain.
  std::int32_t* m_mixBuffer;         // BufferFrames interleaved stereo frames
  std::uint32_t m_stateFlags = 0;    // PluginStateFlagBits
  std::uint32_t m_silentFrames = 0;  // frames processed since last woken or last found audible
  std::int32_t m_clickOffsetRight = 0;
  std::int32_t m_clickOffsetLeft = 0;

protected:
  // Adds one to the module's count of live instances; the class constructor then asks for its
  // input and output channels.
  IMixPlugin(MixPluginLibrary* library, IMixPluginHost& module, MixPluginSlot* slot);

  PluginBudget& StateBudget() const { return m_module.GetPluginBudget(); }

  PluginMixBuffer m_buffers;
  bool m_resumed = false;  // true between Resume and Suspend
  bool m_stateRefused = false;

private:
  friend class MixPluginLibrary;
  IMixPlugin* m_prev = nullptr;  // links of the library's list of live instances
  IMixPlugin* m_next = nullptr;
  MixPluginLibrary* m_library;
  IMixPluginHost& m_module;
  MixPluginSlot* m_slot;
  // The channel mixer stores whole stereo frames, so the buffer is 8-byte aligned.
  alignas(8) std::array<std::int32_t, BufferFrames * 2> m_mixBufferStorage{};
  float m_outputGain = 1.0f;
  std::uint8_t m_slotIndex = 0;
  bool m_playing = false;
  bool m_workRefused = false;
};

}  // namespace Korvane
