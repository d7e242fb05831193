// Instrument envelopes during playback: whether a channel's volume, panning or pitch envelope is
// active, what the volume and panning envelopes do to this tick's volume and pan, and how the
// envelope positions advance through loops, sustain loops and the end. Called by the per-channel
// tick preparation.
#include <algorithm>

#include "soundlib/Sndfile.hpp"

namespace Korvane {

namespace {

// Maps an envelope kind to the instrument's envelope. Any kind other than volume or panning gets
// the pitch envelope, and the channel-side helpers below use the same mapping.
const Envelope& InstrumentEnvelope(const InstrumentRecord& ins, CSoundFile::EnvelopeKind kind) {
  switch (kind) {
  case CSoundFile::EnvelopeKindVolume: return ins.m_volumeEnvelope;
  case CSoundFile::EnvelopeKindPanning: return ins.m_panningEnvelope;
  default: return ins.m_pitchEnvelope;
  }
}

// Returns the channel's per-note state for the same kind, so InstrumentEnvelope and this pair
// always describe one envelope.
ChannelEnvelopeState& ChannelEnvelope(ChannelState& chn, CSoundFile::EnvelopeKind kind) {
  switch (kind) {
  case CSoundFile::EnvelopeKindVolume: return chn.volumeEnvelope;
  case CSoundFile::EnvelopeKindPanning: return chn.panningEnvelope;
  default: return chn.pitchEnvelope;
  }
}

// The const overload forwards to the mutable one through const_cast and only hands back a const
// reference.
const ChannelEnvelopeState& ChannelEnvelope(const ChannelState& chn, CSoundFile::EnvelopeKind kind) {
  return ChannelEnvelope(const_cast<ChannelState&>(chn), kind);
}

// Tick of a point named by an index from the file; indices past the end mean the last point.
std::uint32_t PointTick(const Envelope& env, std::size_t index) {
  // Precondition: the envelope has at least one point, because size() - 1 would wrap on an empty
  // vector. AdvanceEnvelope returns early for empty envelopes before calling this.
  return env.m_points[std::min(index, env.m_points.size() - 1)].tick;
}

}  // namespace

// An envelope counts as active when the channel's own flag is on, or when either compatibility
// rule lets the instrument's flag decide. It also needs at least one point. Without an instrument
// it is never active.
bool CSoundFile::IsEnvelopeActive(const ChannelState& chn, EnvelopeKind kind) const {
  if (chn.instrument == nullptr)
    return false;
  const Envelope& env = InstrumentEnvelope(*chn.instrument, kind);
  const bool enabled =
      ChannelEnvelope(chn, kind).IsEnabled() ||
      ((m_playBehaviour[CompatEnvelopeAdvanceFirst] || m_playBehaviour[CompatInstrumentEnvelopeFlagsRule]) &&
       env.IsEnabled());
  return enabled && !env.m_points.empty();
}

// Evaluate's result is clamped to 0..512 and applied as value/256, so 256 leaves the volume
// unchanged. For example, 128 on volume 200 gives 100, and 512 doubles it.
void CSoundFile::ApplyVolumeEnvelope(ChannelState& chn, std::int32_t& volume) {
  if (!IsEnvelopeActive(chn, EnvelopeKindVolume))
    return;
  const Envelope& env = chn.instrument->m_volumeEnvelope;
  std::int32_t position = static_cast<std::int32_t>(std::min<std::uint32_t>(chn.volumeEnvelope.position, INT32_MAX));
  // Under advance-first, AdvanceEnvelope has already stepped, so the value for this tick is at
  // position - 1. Position 0 means no step yet, and the volume stays as it is.
  if (m_playBehaviour[CompatEnvelopeAdvanceFirst]) {
    // The position was advanced before use, so the value belongs to the previous one.
    if (position == 0)
      return;
    position--;
  }
  std::int32_t value = env.Evaluate(position, 256, 64);

  const std::uint16_t release = chn.volumeEnvelope.releaseValue;
  // Release scaling needs a release node inside the point list and a release value recorded for
  // this note.
  if (env.m_releaseNode != kEnvelopeNoReleaseNode && env.m_releaseNode < env.m_points.size() &&
      release != ChannelEnvelopeState::NoReleaseValue) {
    const EnvelopePoint& node = env.m_points[env.m_releaseNode];
    // The node's value is multiplied by 4, the ratio of the 256 output range to the 64 value range
    // passed to Evaluate.
    const std::int32_t nodeValue = node.value * 4;
    if (position == node.tick)
      value = nodeValue;
    // Relative mode doubles the distance from the node and adds it to the release value; with
    // value 100, node 128 and release 200 this gives 144. Proportional mode scales instead: 200 *
    // 100 / 128 = 156. A zero node yields 0 so there is no division.
    if (m_playBehaviour[CompatReleaseNodeRelative])
      value = (value - nodeValue) * 2 + release;
    else
      value = nodeValue == 0 ? 0 : release * value / nodeValue;
  }
  // The 64-bit product keeps 512 times a large volume from overflowing before the division.
  volume = static_cast<std::int32_t>(static_cast<std::int64_t>(std::clamp(value, 0, 512)) * volume / 256);
}

void CSoundFile::ApplyPanningEnvelope(ChannelState& chn) {
  if (!IsEnvelopeActive(chn, EnvelopeKindPanning))
    return;
  std::int32_t position = static_cast<std::int32_t>(std::min<std::uint32_t>(chn.panningEnvelope.position, INT32_MAX));
  if (m_playBehaviour[CompatEnvelopeAdvanceFirst]) {
    if (position == 0)
      return;
    position--;
  }
  // Evaluate's 0..64 result minus 32 gives -32..32.
  const std::int32_t value = chn.instrument->m_panningEnvelope.Evaluate(position, 64, 64) - 32;
  // The pan moves by the fraction value/32 of its distance to the nearer edge. At realPan 64 with
  // value 16 the room is 64, so the pan becomes 96. At realPan 200 with value -32 the room is 56,
  // so the pan becomes 144.
  const std::int32_t room = chn.realPan < 128 ? chn.realPan : 256 - chn.realPan;
  chn.realPan = std::clamp(chn.realPan + value * room / 32, 0, 256);
}

void CSoundFile::AdvanceEnvelope(ChannelState& chn, EnvelopeKind kind) {
  if (chn.instrument == nullptr)
    return;
  ChannelEnvelopeState& state = ChannelEnvelope(chn, kind);
  const Envelope& env = InstrumentEnvelope(*chn.instrument, kind);
  if (!state.IsEnabled() || env.m_points.empty())
    return;

  const bool loopOn = (env.m_flags & EnvelopeLoop) != 0;
  const bool sustainOn = (env.m_flags & EnvelopeSustain) != 0;
  const bool keyReleased = (chn.flags & ChnKeyReleased) != 0;
  const std::uint32_t lastTick = env.m_points.back().tick;
  bool endReached = false;
  std::uint32_t position = state.position;

  // Default order: step first, then wrap the loop and sustain loop, then clamp at the last point.
  if (!m_playBehaviour[CompatEnvelopeAdvanceFirst]) {
    position++;
    if (loopOn) {
      std::uint32_t loopEnd = PointTick(env, env.m_loopEnd);
      // Outside XM and MT2 the loop end is exclusive. With the end point at tick 20, positions run
      // through 20 and jump on reaching 21; XM and MT2 jump as soon as 20 is reached.
      if (!IsTypeIn(ModTypeXm | ModTypeMt2))
        loopEnd++;
      // A sustain loop on the same end point keeps the loop unless the release leaves it.
      const bool sharedEnd = env.m_sustainEnd == env.m_loopEnd && sustainOn;
      const bool loopApplies = !sharedEnd || !(keyReleased && m_playBehaviour[CompatReleaseLeavesSharedLoop]);
      if (loopApplies && position == loopEnd)
        position = PointTick(env, env.m_loopStart);
    }
    // While the key is held, reaching one past the sustain end tick wraps to the sustain start.
    // Under the flags rule, a panning envelope then switches itself off on the channel.
    if (sustainOn && !keyReleased && position == PointTick(env, env.m_sustainEnd) + 1) {
      position = PointTick(env, env.m_sustainStart);
      if (kind == EnvelopeKindPanning && m_playBehaviour[CompatInstrumentEnvelopeFlagsRule])
        chn.panningEnvelope.flags &= static_cast<std::uint8_t>(~ChannelEnvelopeState::Enabled);
    }
    // The position is pinned at the last point's tick and the end is flagged, so later calls stay
    // there.
    if (position > lastTick) {
      position = lastTick;
      endReached = true;
    }
  } else {
    // Advance-first mode reads the key-release flag of the previous tick. Under its compatibility
    // rule, a recorded release value also ends the sustain.
    const bool useSustain =
        sustainOn && !(chn.prevFlags & ChnKeyReleased) &&
        (state.releaseValue == ChannelEnvelopeState::NoReleaseValue || !m_playBehaviour[CompatReleaseValueEndsSustain]);
    if (useSustain || loopOn) {
      const std::uint32_t start = PointTick(env, useSustain ? env.m_sustainStart : env.m_loopStart);
      const std::uint32_t end = PointTick(env, useSustain ? env.m_sustainEnd : env.m_loopEnd);
      // The Apply methods read position - 1, so with start 4 and end 10 the positions go 10, 11,
      // then 5. Those show ticks 9, 10 and 4.
      position = position < end + 1 ? position + 1 : start + 1;
    } else if (position <= lastTick) {
      position++;
    }
    endReached = position > lastTick;
  }
  state.position = position;

  if (kind == EnvelopeKindVolume && endReached) {
    const bool itRules = IsTypeIn(ModTypeItFamily);
    // At the volume envelope's end, IT-family rules always start the fade. Other formats start it
    // only after key release, and MDL never does here.
    if (itRules || (keyReleased && GetType() != ModTypeMdl))
      chn.flags |= ChnNoteFade;
    // A channel inside the playing-channel array is background when its index is at or past
    // m_nChannels. A channel outside the array is background when it has a master channel.
    const auto* first = &m_PlayState.channels[0];
    const bool background = (&chn >= first && &chn < first + MaxPlayingChannels)
                                ? static_cast<std::size_t>(&chn - first) >= m_nChannels
                                : chn.masterChannel != 0;
    // A final point of zero silences the note at once rather than letting it fade.
    if (env.m_points.back().value == 0 && (background || itRules)) {
      chn.flags |= ChnNoteFade;
      chn.fadeOutVolume = 0;
      chn.realVolume = 0;
      chn.calculatedVolume = 0;
    }
  }
}

void CSoundFile::AdvanceEnvelopes(ChannelState& chn) {
  // MED holds envelopes on the first tick of a note.
  if (GetType() == ModTypeMed && (chn.rowState & RowStateFirstTick))
    return;
  // Order: volume, panning, pitch.
  AdvanceEnvelope(chn, EnvelopeKindVolume);
  AdvanceEnvelope(chn, EnvelopeKindPanning);
  AdvanceEnvelope(chn, EnvelopeKindPitch);
}

}  // namespace Korvane
