// The checks setup-pack runs on a setup folder and a product folder before
// they become an installer ("setup-pack check", and "setup-pack installer"
// before it writes anything). They find what would otherwise show only when
// a user runs the installer: a script the installer cannot read, a <File>
// whose entry is missing, a missing required file or language text, a stub
// without its window module. They follow what the setup engine and the
// product module linked into the setup executable read (docs/packaging.md).
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TPackDiagnostic {
  enum class TKind { Error, Warning };
  TKind Kind = TKind::Error;
  std::string File;  // the path as shown to the user
  int Line = 0;      // 0: the file as a whole
  std::string Message;

  // "FILE:LINE: error: MESSAGE" ("FILE: warning: MESSAGE" without a line).
  std::string Text() const;
};

struct TPackCheckInput {
  // The folders as named in messages.
  std::string SetupFolder, ProductFolder;
  // The entries of the two packages: names relative to their folder, "/"
  // between components.
  std::vector<std::string> SetupNames, ProductNames;
  // Folders below either folder that hold no file, as shown.
  std::vector<std::string> EmptyFolders;
  // The bytes of an entry of the setup folder (only names of SetupNames are
  // asked for). May throw: the failure becomes an error of that file.
  std::function<std::string(const std::string& name)> ReadSetupFile;
  // Whether the installer carries the window module (shows windows): the
  // wizard's pictures and texts are then required too.
  bool Window = true;
};

// Every finding, errors and warnings, in the order of the files they concern.
std::vector<TPackDiagnostic> CheckPackaging(const TPackCheckInput& input);

// The window module and its resources in uiFolder (a folder of files named
// after the resources): an error for each one missing. shown names the
// folder in messages.
std::vector<TPackDiagnostic> CheckWindowModule(const std::string& uiFolder, const std::string& shown);

// The names of the resources the window module needs, in bundle order.
const std::vector<std::string>& WindowModuleResources();
