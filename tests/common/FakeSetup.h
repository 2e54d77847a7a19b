// Small stand-ins for the product information and the resources, so that
// TSetup, the worker thread and the entry can be tested without packages.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Setup.Core.h"
#include "Setup.Core.Thread.h"

// What the fake product finds installed, by destination folder.
struct FakeInstallation {
  // These defaults, a plain install at version 5300, are what Found returns for any folder not
  // listed.
  bool updatable = false;
  bool portable = false;
  int version = 5300;
};

struct FakeProductConfig {
  std::string defaultPath = "/opt/ORVO/";
  // Keys are compared with DestPath as it is, so a trailing slash counts.
  std::map<std::string, FakeInstallation> installed;  // by complete folder
  std::vector<TSetupActionClass> actions;
  int loads = 0;  // LoadInstalledConfig calls
};

// One function-local config shared by every fake product and test in the process; UseFakeProduct
// replaces it wholesale, so settings made before that call are lost.
inline FakeProductConfig& FakeProduct() {
  static FakeProductConfig config;
  return config;
}

class FakeProductInfo : public TSetupProductInfo {
public:
  std::string GetDefaultPath() override { return FakeProduct().defaultPath; }
  bool CanUpdate() override { return Found().updatable; }
  bool IsInstalledPortable() override { return Found().portable; }
  void LoadInstalledConfig() override { ++FakeProduct().loads; }
  int GetInstalledVersion() override { return Found().version; }
  void EnumPageClasses(const std::function<void(const TSetupPageClass&)>&) override {}
  void EnumActionClasses(const std::function<void(TSetupActionClass)>& proc) override {
    for (auto cls : FakeProduct().actions) proc(cls);
  }

private:
  FakeInstallation Found() const {
    // With no CurrentSetup the key is the empty string, so unless a test lists "" the defaults
    // apply.
    auto it = FakeProduct().installed.find(CurrentSetup ? CurrentSetup->DestPath() : std::string());
    return it == FakeProduct().installed.end() ? FakeInstallation{} : it->second;
  }
};

class FakeResources : public TSetupResources {
public:
  FakeResources() = default;
  bool uninstaller = false;
  std::vector<std::string> actionNames;

  // Only the uninstaller variant reports a package member, and only Uninstall.ini.
  bool ProductPackageContains(const std::string& name) const override {
    return uninstaller && name == "Uninstall.ini";
  }
  std::string ProgramsPath() const override { return "/opt/"; }
  std::string NativeProgramsPath() const override { return "/opt/"; }
  // Returns "section.key", so a test can tell which text was asked for.
  std::string GetText(const std::string& section, const std::string& key) const override {
    return section + "." + key;
  }
  // Prefixes /dest/ without resolving anything.
  std::string ExpandPath(const std::string& t) const override { return "/dest/" + t; }
  std::vector<std::string> ActionNames() const override { return actionNames; }
  void InitializeLanguages(const TLanguageSelector&) override {}
};

// Resets the fake product and registers it as the product-information class.
inline void UseFakeProduct() {
  FakeProduct() = FakeProductConfig{};
  // Each call of the factory makes a fresh FakeProductInfo; all of them read the one shared
  // config.
  ProductInfoClass = [] { return std::unique_ptr<TSetupProductInfo>(new FakeProductInfo); };
}

inline std::unique_ptr<TSetupResources> MakeFakeResources(bool uninstaller = false,
                                                          std::vector<std::string> actionNames = {}) {
  auto r = std::make_unique<FakeResources>();
  r->uninstaller = uninstaller;
  r->actionNames = std::move(actionNames);
  return r;
}
