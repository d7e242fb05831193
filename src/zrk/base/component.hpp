// Base class for optional components that are initialised once before use and may turn out to be
// unavailable (a platform service, for example). Offered by the base layer to its users.
#pragma once

#include <string>

#include "zrk/base/check_platform.hpp"

namespace Korvane {

class IComponent {
public:
  virtual ~IComponent() = default;

  virtual int Type() const = 0;
  virtual bool IsInitialized() const = 0;
  virtual bool IsAvailable() const = 0;
  virtual std::string SettingsKey() const = 0;
  virtual void EnsureInitialized() = 0;
};

class ComponentBase : public IComponent {
public:
  explicit ComponentBase(int type) : m_Type(type) {}
  ~ComponentBase() override = default;

  int Type() const override { return m_Type; }
  bool IsInitialized() const override { return m_Initialized; }
  bool IsAvailable() const override { return m_Initialized && m_Available; }
  std::string SettingsKey() const override { return {}; }

  // Initialises the component on the first call only; a failed initialisation leaves it
  // initialized but unavailable, so it is not retried.
  void EnsureInitialized() override;

protected:
  virtual bool DoInitialize() = 0;

  void SetInitialized() { m_Initialized = true; }
  void SetAvailable() { m_Available = true; }

private:
  int m_Type;
  bool m_Initialized = false;
  bool m_Available = false;
};

}  // namespace Korvane
