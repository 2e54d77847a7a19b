#include "Setup.Core.Spawn.h"

#include "QEL.Utils.Shell.h"

void TSetupSpawnService::Execute(const std::string& fileName) {
  // A program is started directly, anything else goes to the desktop's opener.
  qeShellExecute(fileName);
}
