// The product information: everything the generic engine must know about the
// one product it installs. The base answers what the setup script can answer
// (name, publisher, versions, home page, default folders); the product unit
// derives its class, adds what only the product knows (installed copies, the
// action and page lists) and registers it in ProductInfoClass.
//
// Script settings are read on every call; nothing is cached. None of the
// script-based operations may be called before the resources have loaded the
// script.
#pragma once

#include <functional>
#include <memory>
#include <string>

class TSetupAction;
class TSetupScript;
using TSetupActionClass = std::unique_ptr<TSetupAction> (*)();

// A wizard page class, named; the user interface creates pages from it.
struct TSetupPageClass {
  const char* Name;
};

class TSetupProductInfo {
public:
  virtual ~TSetupProductInfo() = default;

  // ProgramsPath of the resources + GetName, complete.
  virtual std::string GetDefaultPath();
  // The current user's desktop + GetName, complete.
  virtual std::string GetDefaultPortablePath();
  // Setting "HomePage".
  virtual std::string GetHomePage();
  virtual bool CanUpdate() = 0;
  virtual bool IsInstalledPortable() = 0;
  // The installed version at the destination, 0 when there is none.
  virtual int GetInstalledVersion() = 0;
  // Setting "ProductName"; EInstallerGeneralError "TSetupProductInfo.GetName"
  // when it is empty.
  virtual std::string GetName();
  virtual std::string GetPublisher();
  virtual std::string GetVersion();
  // Setting "ProductVersionId" as an integer, 0 when it is not a number.
  virtual int GetVersionId();
  // GetVersion + ", " + setting "BuildDate".
  virtual std::string GetFullVersion();
  // Reads the installation at the current destination and copies its
  // integration choices into the run's options.
  virtual void LoadInstalledConfig() = 0;
  // Calls proc with each action class of the run, in order.
  virtual void EnumActionClasses(const std::function<void(TSetupActionClass)>& proc) = 0;
  // Calls proc with each wizard page offered before the installation.
  virtual void EnumPageClasses(const std::function<void(const TSetupPageClass&)>& proc) = 0;

  // Setting "ProductVersionNo".
  std::string GetVersionNo();
  // The installed version as major "." two-digit minor ("5.40").
  std::string GetInstalledVersionText();
  const TSetupScript& Script() const;
};

// "major.minor" of a version integer: 5402 gives "5.40", 4051 gives "4.05".
std::string VersionText(int version);

using TSetupProductInfoClass = std::unique_ptr<TSetupProductInfo> (*)();

// Set by the product unit's registration; empty in a build without one.
extern TSetupProductInfoClass ProductInfoClass;

// Registers a product-information class when the program loads:
//   static TRegisterProductInfo reg([] { return std::unique_ptr<TSetupProductInfo>(new T); });
struct TRegisterProductInfo {
  explicit TRegisterProductInfo(TSetupProductInfoClass cls) { ProductInfoClass = cls; }
};
