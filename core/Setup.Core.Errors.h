// The installer's exceptions. All carry only a finished message; no handler
// tells them apart.
#pragma once

#include "QEL.SysUtils.h"

// Base of the installer's exceptions: a handler for it also catches every class below.
class EInstallerGeneralError : public Exception {
public:
  using Exception::Exception;
};
class EInstallerBackupError : public EInstallerGeneralError {
public:
  using EInstallerGeneralError::EInstallerGeneralError;
};
class EInstallerInstallError : public EInstallerGeneralError {
public:
  using EInstallerGeneralError::EInstallerGeneralError;
};
// Derives from the install error, so a handler for install errors catches update errors too.
class EInstallerUpdateError : public EInstallerInstallError {
public:
  using EInstallerInstallError::EInstallerInstallError;
};
class EInstallerMysteryError : public EInstallerGeneralError {
public:
  using EInstallerGeneralError::EInstallerGeneralError;
};
class EInstallerNoAdminRightsError : public EInstallerGeneralError {
public:
  // Takes no message; the text is always this fixed one.
  EInstallerNoAdminRightsError()
      : EInstallerGeneralError("Administrator rights are required to process this operation.") {}
};
