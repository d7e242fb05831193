// What the plug-ins of one module may hold and do, in proportion to the module's file: the bytes of
// their delay lines and tables, and their work per second of audio. A file of a few kilobytes can
// fill all 250 slots with effects whose lines follow the mix rate and the tick length, and whose
// work follows the mix rate. Each effect takes its lines from this budget when it is resumed, reset
// or grown, and gives them back when it drops them; the module charges the work of its effects at
// the mix rate in force, and an effect refused its work passes its input on unprocessed. Until a
// load sets the limits (modules built in code) nothing is refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <vector>

#include "soundlib/model/ModLimits.hpp"
#include "zrk/base/numeric.hpp"

namespace Korvane {

struct MixPluginSlot;

class PluginBudget {
public:
  static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

  // A real song's few effects need a few megabytes even at 192 kHz (an echo of two seconds takes
  // 3 MB there, a room reverb 1 MB); a slot record costs a file about 150 bytes, so 250 effects
  // from a small file stay within the floor. Beyond it a file earns 1,024 bytes per byte, up to a
  // ceiling that bytes describing nothing cannot raise: 96 MB hold an echo of two seconds on each
  // of 32 channels at 192 kHz, more than any real song has. Taking a fresh megabyte costs far more
  // than running an effect over it (about 10 ms on a loaded virtual machine): a file that fills the
  // ceiling at 192 kHz spends most of its first second there, as the padded rows of
  // bench/effect_plugins_bench.cpp show.
  static constexpr std::uint64_t kMinStateBytes = std::uint64_t{64} << 20;
  static constexpr std::uint64_t kMaxStateBytes = std::uint64_t{96} << 20;
  static constexpr std::uint64_t kStateBytesPerFileByte = 1024;
  static constexpr std::uint64_t StateByteLimit(std::uint64_t fileBytes) {
    if (fileBytes >= kMaxStateBytes / kStateBytesPerFileByte)
      return kMaxStateBytes;
    return std::max(fileBytes * kStateBytesPerFileByte, kMinStateBytes);
  }
  // Work per second of audio, in units of IMixPlugin::ProcessingCost for each frame (the heaviest
  // effect, a full-quality room reverb, costs 14 a frame). The floor is 512 units a frame at
  // 44.1 kHz, which runs three dozen such reverbs in about an eighth of the audio's time, more than
  // any real song uses; beyond it a file earns one unit a frame per 256 bytes, up to half as much
  // again as the floor, a fifth of the audio's time. A higher mix rate gets no more work per
  // second, so it runs fewer effects.
  static constexpr std::uint64_t kReferenceRate = 44100;
  static constexpr std::uint64_t kMinWorkPerFrame = 512;
  static constexpr std::uint64_t kMaxWorkPerFrame = 768;
  static constexpr std::uint64_t kFileBytesPerWork = 256;
  static constexpr std::uint64_t WorkLimit(std::uint64_t fileBytes) {
    return std::clamp(fileBytes / kFileBytesPerWork, kMinWorkPerFrame, kMaxWorkPerFrame) * kReferenceRate;
  }

  // The limits of a module loaded from a file of `fileBytes`.
  void SetLimitsFor(std::uint64_t fileBytes) {
    m_limit = StateByteLimit(fileBytes);
    m_workLimit = WorkLimit(fileBytes);
  }

  void SetLimit(std::uint64_t bytes) { m_limit = bytes; }
  std::uint64_t Limit() const { return m_limit; }
  std::uint64_t Held() const { return m_held; }
  // False (and nothing taken) when the bytes do not fit beside what is held.
  bool Take(std::uint64_t bytes) {
    if (bytes > m_limit || m_held > m_limit - bytes)
      return false;
    m_held += bytes;
    return true;
  }
  void Give(std::uint64_t bytes) { m_held -= std::min(bytes, m_held); }
  // What may still be taken beside what is held.
  std::uint64_t Room() const { return m_limit - std::min(m_held, m_limit); }

  // The load path's forecast, before any effect is resumed: what is held now plus what each new
  // effect will hold once resumed. False when the effect just added does not fit.
  void StartPlan() { m_planned = m_held; }
  bool Plan(std::uint64_t bytes) {
    m_planned = bytes > Unlimited - m_planned ? Unlimited : m_planned + bytes;
    return m_planned <= m_limit;
  }

  // Charges the effects of the slots, in slot order, their work per second at `mixRate`; from the
  // first that does not fit on, none runs. Answers the index of that slot, or MaxMixPlugins when all
  // fit.
  std::size_t ChargeWork(std::span<MixPluginSlot, MaxMixPlugins> slots, std::uint32_t mixRate);
  std::uint64_t WorkLimit() const { return m_workLimit; }
  std::uint64_t WorkCharged() const { return m_workCharged; }

private:
  std::uint64_t m_limit = Unlimited;
  std::uint64_t m_held = 0;
  std::uint64_t m_planned = 0;
  std::uint64_t m_workLimit = Unlimited;
  std::uint64_t m_workCharged = 0;
};

// A plug-in's delay line or table whose bytes the module's budget counts. The budget counts the
// storage it keeps, which only grows until it is cleared: a size change to a size held before, as
// when a parameter returns to an earlier setting, reuses the storage and allocates nothing. Storage
// grows by half at a time, so that a line that follows the tick length, a few frames longer on every
// tick, is copied a few times rather than on every tick; near the budget's limit it grows by what is
// left. A refused or failed size change leaves the buffer empty (Assign) or as it was (Grow) and
// answers false; plug-ins report no errors.
template <typename T>
class CountedBuffer {
public:
  explicit CountedBuffer(PluginBudget& budget) : m_budget(&budget) {}
  // For buffers kept in arrays: Bind names the budget before the first size change.
  CountedBuffer() = default;
  void Bind(PluginBudget& budget) { m_budget = &budget; }
  CountedBuffer(const CountedBuffer&) = delete;
  CountedBuffer& operator=(const CountedBuffer&) = delete;
  ~CountedBuffer() { Clear(); }

  // `count` values of zero; the old content is dropped.
  bool Assign(std::size_t count) {
    if (count <= m_values.size()) {
      std::fill_n(m_values.begin(), count, T{});
      m_size = count;
      return true;
    }
    Clear();
    return Grow(count);
  }
  // At least `count` values, the old ones kept and the new ones zero.
  bool Grow(std::size_t count) {
    if (count <= m_size)
      return true;
    if (count <= m_values.size()) {
      std::fill(m_values.begin() + static_cast<std::ptrdiff_t>(m_size),
                m_values.begin() + static_cast<std::ptrdiff_t>(count), T{});
      m_size = count;
      return true;
    }
    if (m_budget == nullptr)
      return false;
    const std::uint64_t room = m_budget->Room() / sizeof(T);
    const std::uint64_t fits = room > Unbounded - m_values.size() ? Unbounded : m_values.size() + room;
    const std::uint64_t wanted = std::max(count, zrk::exponential_grow(m_values.size()));
    const auto capacity = static_cast<std::size_t>(std::min(wanted, fits));
    if (capacity < count)
      return false;
    const std::uint64_t more = Bytes(capacity) - Bytes(m_values.size());
    if (!m_budget->Take(more))
      return false;
    try {
      std::vector<T> grown;
      grown.reserve(capacity);
      grown.assign(m_values.begin(), m_values.begin() + static_cast<std::ptrdiff_t>(m_size));
      grown.resize(capacity, T{});
      m_values.swap(grown);
    } catch (const std::exception&) {  // out of memory, or more than a vector can hold
      m_budget->Give(more);
      return false;
    }
    m_size = count;
    return true;
  }
  void Clear() {
    if (m_budget != nullptr)
      m_budget->Give(Bytes(m_values.size()));
    std::vector<T>().swap(m_values);
    m_size = 0;
  }

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T& operator[](std::size_t index) { return m_values[index]; }
  const T& operator[](std::size_t index) const { return m_values[index]; }
  T* data() { return m_values.data(); }
  auto begin() { return m_values.begin(); }
  auto end() { return m_values.begin() + static_cast<std::ptrdiff_t>(m_size); }

private:
  static constexpr std::uint64_t Unbounded = std::numeric_limits<std::size_t>::max();
  static std::uint64_t Bytes(std::size_t count) { return std::uint64_t{count} * sizeof(T); }

  PluginBudget* m_budget = nullptr;
  std::vector<T> m_values;  // the storage the budget counts; the first m_size values are in use
  std::size_t m_size = 0;
};

}  // namespace Korvane
