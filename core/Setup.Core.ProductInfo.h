// The product information: what the running setup installs, where, and what
// is installed already. The product unit derives its class from this one and
// registers it in ProductInfoClass when the program loads.
#pragma once

#include <functional>
#include <memory>
#include <string>

class TSetupAction;
using TSetupActionClass = std::unique_ptr<TSetupAction> (*)();

class TSetupProductInfo {
public:
  virtual ~TSetupProductInfo() = default;

  // The folder a new installation goes to (complete, ending with "/").
  virtual std::string GetDefaultPath() = 0;
  // Whether the installation at the current destination can be updated by
  // this setup.
  virtual bool CanUpdate() = 0;
  // Whether the installation at the current destination is portable.
  virtual bool IsInstalledPortable() = 0;
  // Reads the installation at the current destination and copies its
  // integration choices into the run's options.
  virtual void LoadInstalledConfig() = 0;
  // The installed version as "major.minor" text ("5.50").
  virtual std::string GetInstalledVersionText() = 0;
  // Calls proc with each action class of the run, in order.
  virtual void EnumActionClasses(const std::function<void(TSetupActionClass)>& proc) = 0;
};

using TSetupProductInfoClass = std::unique_ptr<TSetupProductInfo> (*)();

// Set by the product unit's registration; empty in a build without one.
extern TSetupProductInfoClass ProductInfoClass;

// Registers a product-information class when the program loads:
//   static TRegisterProductInfo reg([] { return std::unique_ptr<TSetupProductInfo>(new T); });
struct TRegisterProductInfo {
  explicit TRegisterProductInfo(TSetupProductInfoClass cls) { ProductInfoClass = cls; }
};
