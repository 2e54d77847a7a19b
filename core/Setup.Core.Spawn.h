// Starting programs at the end of a run with the rights of the user who
// started Setup.
#pragma once

#include <string>

class TSetupSpawnService {
public:
  // Opens fileName (a program is started, a document or URL goes to the
  // desktop's opener). Failures are not reported.
  static void Execute(const std::string& fileName);
};
