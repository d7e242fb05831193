// What the plug-ins of one module may hold beside their fixed buffers: delay lines and tables, in
// proportion to the module's file. A file of a few kilobytes can fill all 250 slots with effects
// whose lines follow the mix rate and the tick length; each effect takes its lines from this budget
// when it is resumed, reset or grown, and gives them back when it drops them. Until a load sets a
// limit (modules built in code) nothing is refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

namespace Korvane {

class PluginStateBudget {
public:
  static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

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

private:
  std::uint64_t m_limit = Unlimited;
  std::uint64_t m_held = 0;
};

// A plug-in's delay line or table whose bytes the module's budget counts. It holds exactly what it
// counts: every size change makes a buffer of the new size. A refused or failed size change leaves
// the buffer empty (Assign) or as it was (Grow) and answers false; plug-ins report no errors.
template <typename T>
class CountedBuffer {
public:
  explicit CountedBuffer(PluginStateBudget& budget) : m_budget(&budget) {}
  // For buffers kept in arrays: Bind names the budget before the first size change.
  CountedBuffer() = default;
  void Bind(PluginStateBudget& budget) { m_budget = &budget; }
  CountedBuffer(const CountedBuffer&) = delete;
  CountedBuffer& operator=(const CountedBuffer&) = delete;
  ~CountedBuffer() { Clear(); }

  // `count` values of zero; the old content is dropped first, so it never counts twice.
  bool Assign(std::size_t count) {
    Clear();
    return Grow(count);
  }
  // At least `count` values, the old ones kept and the new ones zero.
  bool Grow(std::size_t count) {
    if (count <= m_values.size())
      return true;
    const std::uint64_t more = Bytes(count) - Bytes(m_values.size());
    if (m_budget == nullptr || !m_budget->Take(more))
      return false;
    try {
      std::vector<T> grown;
      grown.reserve(count);
      grown.assign(m_values.begin(), m_values.end());
      grown.resize(count, T{});
      m_values.swap(grown);
    } catch (const std::exception&) {  // out of memory, or more than a vector can hold
      m_budget->Give(more);
      return false;
    }
    return true;
  }
  void Clear() {
    if (m_budget != nullptr)
      m_budget->Give(Bytes(m_values.size()));
    std::vector<T>().swap(m_values);
  }

  std::size_t size() const { return m_values.size(); }
  bool empty() const { return m_values.empty(); }
  T& operator[](std::size_t index) { return m_values[index]; }
  const T& operator[](std::size_t index) const { return m_values[index]; }
  T* data() { return m_values.data(); }
  auto begin() { return m_values.begin(); }
  auto end() { return m_values.end(); }

private:
  static std::uint64_t Bytes(std::size_t count) { return std::uint64_t{count} * sizeof(T); }

  PluginStateBudget* m_budget = nullptr;
  std::vector<T> m_values;
};

}  // namespace Korvane
