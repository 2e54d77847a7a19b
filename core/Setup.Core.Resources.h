// What the setup's packages provide to the rest of the run: texts, paths and
// the setup script. Read-only after start-up; the worker reads it without locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TSetupResources {
public:
  virtual ~TSetupResources() = default;

  // Opens the packages the running executable carries.
  static std::unique_ptr<TSetupResources> Open();

  // Whether the product package has an entry of that name (without regard to case).
  virtual bool ProductPackageContains(const std::string& name) const = 0;
  // The program-files folder as this process sees it, and the native one;
  // both complete (ending with "/").
  virtual std::string ProgramsPath() const = 0;
  virtual std::string NativeProgramsPath() const = 0;
  // A language text with "\n" turned into CR LF and path variables expanded.
  virtual std::string GetText(const std::string& section, const std::string& key) const = 0;
  // A path template with the path variables replaced.
  virtual std::string ExpandPath(const std::string& pathTemplate) const = 0;
  // The names of the setup script's Actions group, in order.
  virtual std::vector<std::string> ActionNames() const = 0;
};
