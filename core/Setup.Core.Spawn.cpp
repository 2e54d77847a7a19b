#include "Setup.Core.Spawn.h"

#include "Platform.Exec.h"
#include "Platform.h"

void TSetupSpawnService::Execute(const std::string& fileName) {
  // A program is started directly, from an argument vector; anything else
  // (a document, a URL) goes to the desktop's opener.
  if (platform::IsExecutableFile(fileName)) platform::StartDetached({fileName});
  else platform::OpenDocument(fileName);
}
