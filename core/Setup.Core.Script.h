// The setup script "Install.xml": the licence texts, the components to
// extract, the programs that may be started at the end, the shortcuts to
// create, and the named settings. Read once at start-up, read-only after.
//
// Loading never reports malformed XML: a damaged script keeps what was read
// before the damage and shows up as missing groups or settings. Only a text
// encoding that cannot be detected raises.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "QEL.Classes.StringList.h"
#include "Setup.Core.Errors.h"

class TQELXMLNode;

// A setup script the installer cannot use: it does not read as XML to its
// end, or it names no product. The message says which ("The setup script
// "Install.xml" cannot be read: ..."); Line is the line of the fault, 0 when
// none can be named.
class ESetupScriptError : public EInstallerGeneralError {
public:
  explicit ESetupScriptError(const std::string& message, int line = 0)
      : EInstallerGeneralError(message), line_(line) {}
  int Line() const { return line_; }

private:
  int line_ = 0;
};

class TSetupScriptFile {
public:
  std::string Name;        // attribute "name" (or a bare group's text)
  std::string Source;      // the element's text, may be empty
  std::string LangFamily;  // attribute "lang-family", may be empty
  int Line = 0;            // where the element stands in the script, 0 when unknown

  // True when LangFamily is empty or equals family without regard to case.
  bool MatchesLanguage(const std::string& family) const;
  // Source when not empty, else the file-name part of Name (after the last
  // ":", "\" or "/").
  std::string GetSource() const;
};

class TSetupScriptGroup {
public:
  virtual ~TSetupScriptGroup() = default;
  int Count() const { return int(items_.size()); }
  const TSetupScriptFile& Items(int index) const { return *items_.at(size_t(index)); }
  TSetupScriptFile& Add();
  // The first file that matches family, or null.
  const TSetupScriptFile* FindForLanguage(const std::string& family) const;

  virtual void LoadFromNode(const TQELXMLNode& node);
  virtual void LoadItem(const TQELXMLNode& node);

private:
  std::vector<std::unique_ptr<TSetupScriptFile>> items_;
};

class TSetupScript {
public:
  TSetupScript();
  virtual ~TSetupScript() = default;

  TSetupScriptGroup Actions;
  TSetupScriptGroup Components;
  TSetupScriptGroup License;
  TQELStringList Settings;  // "name=value" lines
  TSetupScriptGroup Shortcuts;

  // Loads what the text holds; malformed XML is not reported (see above).
  void LoadFromStream(std::istream& stream);
  // The installer's way in: the whole text must read as XML, with an
  // element, and the script must name its product (setting "ProductName");
  // otherwise ESetupScriptError (the script may then hold part of the text;
  // it is not to be used). A script that read only in part would install
  // part of the product.
  void LoadChecked(const std::string& text);
  // The value of the last setting named name (without regard to case), or "".
  std::string GetSetting(const std::string& name) const;
};
