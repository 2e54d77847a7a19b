#include "Setup.Core.Spawn.h"

void TSetupSpawnService::Execute(const std::string&) {}
