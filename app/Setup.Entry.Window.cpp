/*
 * Loads the setup window library from the running executable's own resources, checks that its
 * interface matches this build, and initialises it only once per process.
 */
#include "Setup.Entry.Window.h"

#include <vector>

#include "Platform.h"
#include "QEL.Text.h"
#include "ResourceBundle.h"

namespace {

// Each step that fails writes a reason into error and returns null; later steps never run on a
// failed earlier one.
const TSetupUserInterface* Load(std::string& error) {
  platform::ResourceBundle bundle;
  platform::BundleStatus status = bundle.OpenSelf();
  if (!status) {
    error = status.message;
    return nullptr;
  }
  if (!bundle.Contains(kSetupUserInterfaceResource)) {
    error = "this installer carries no window module";
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  status = bundle.Read(kSetupUserInterfaceResource, bytes);
  if (!status) {
    error = "the window module is damaged (" + status.message + ")";
    return nullptr;
  }
  // Loaded from memory: the module never lies in a folder where another
  // account could replace it before it is loaded. The library stays loaded
  // until the process ends.
  void* module = platform::OpenLibraryFromMemory("setup-ui", bytes.data(), bytes.size());
  if (!module) {
    error = "the window module cannot be loaded (" + platform::LastLibraryError() + ")";
    return nullptr;
  }
  auto entry = reinterpret_cast<TSetupUserInterfaceEntry>(platform::LibrarySymbol(module, kSetupUserInterfaceSymbol));
  const TSetupUserInterface* ui = entry ? entry() : nullptr;
  // The version is checked before any other member of the table is used.
  if (!ui || ui->Version != kSetupUserInterfaceVersion) {
    error = "the window module belongs to another version of Setup";
    return nullptr;
  }
  // Initialize fills error itself when it fails.
  if (!ui->Initialize(error)) return nullptr;
  return ui;
}

}  // namespace

const TSetupUserInterface* LoadUserInterface(std::string& error) {
  // reason is initialised on the first call, before Load writes into it. The two statics keep both
  // the result and the failure, so every later call reports the same outcome without loading
  // again.
  static std::string reason;
  static const TSetupUserInterface* const ui = Load(reason);
  if (!ui) error = reason;
  return ui;
}
