// Real setup resources for engine tests: a SETUP package (script and
// language files) and a PRODUCT package built in memory, and a TSetup over
// them inside a TestSandbox.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MainThreadQueue.h"
#include "QEL.Classes.Stream.h"
#include "QEL.FileFormats.INI.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.Resources.h"
#include "Setup.Core.h"
#include "TestSandbox.h"

using TPackageEntries = std::vector<std::pair<std::string, std::string>>;

inline std::unique_ptr<TMemoryStream> BuildPackage(const TPackageEntries& entries) {
  TSetupPackageBuilder builder;
  for (const auto& [name, data] : entries) {
    TMemoryStream s;
    if (!data.empty()) s.WriteBuffer(data.data(), std::int64_t(data.size()));
    builder.Add(s, name);
  }
  auto out = std::make_unique<TMemoryStream>();
  builder.Commit(*out, 1);
  out->SetPosition(0);
  return out;
}

// A language file with the texts the engine shows.
inline std::string LanguageFile(const std::string& name, int langId, const std::string& family) {
  std::string text = "[File]\r\nName=" + name + "\r\nLangId=" + std::to_string(langId) + "\r\n";
  if (!family.empty()) text += "Family=" + family + "\r\n";
  text +=
      "[Common]\r\n"
      "A4=" + name + ": copying\r\n"
      "A7=" + name + ": uninstaller\r\n"
      "E1=Stopped at %s\r\n"
      "E3=No folder %s\r\n"
      "E4=Cancelled\r\n"
      "QM2=Cannot write\\n%s\r\n"
      "[PageSetup]\r\nLB1=Destination\r\nTitle=Kind:\r\nCB1=Update\r\nCB2=Normal\r\nCB3=Portable\r\nCB4=Backup\r\n"
      "W3=Second copy\r\nW4=Replaced\r\n";
  return text;
}

inline std::string ScriptFile(const std::string& components) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Install><product><Settings>"
         "<Setting name=\"ProductName\" value=\"ORVO Player\"/>"
         "<Setting name=\"Publisher\" value=\"ORVO Software\"/>"
         "<Setting name=\"ProductVersion\" value=\"5.40\"/>"
         "<Setting name=\"ProductVersionId\" value=\"5402\"/>"
         "<Setting name=\"ProductVersionNo\" value=\"5.40.0.5402\"/>"
         "<Setting name=\"HomePage\" value=\"https://orvo.example.org/\"/>"
         "</Settings><Components>" +
         components + "</Components></product></Install>";
}

class RealSetupTest : public TestSandbox {
protected:
  void SetUp() override {
    TestSandbox::SetUp();
    platform::MakeCurrentThreadMain();
  }
  void TearDown() override {
    setup_.reset();
    TestSandbox::TearDown();
  }

  // Creates the run over the given components and product files; the
  // language file decides the family (English: EN, German: DE).
  TSetup& MakeSetup(const std::string& components, const TPackageEntries& productFiles,
                    const std::string& parameters, const std::string& language = "English.lng") {
    setup_.reset();
    auto setupPackage = BuildPackage({{"Install.xml", ScriptFile(components)},
                                      {"English.lng", LanguageFile("English", 1033, "EN")},
                                      {"German.lng", LanguageFile("German", 1031, "DE")}});
    auto resources = std::make_unique<TSetupResources>(std::move(setupPackage), BuildPackage(productFiles));
    resources->InitializeLanguages([language](const TSetupResources&) { return language; });
    setup_ = std::make_unique<TSetup>(parameters, std::move(resources));
    return *setup_;
  }

  std::unique_ptr<TSetup> setup_;
};

// Everything a sink hears, in order.
struct RecordingSink : IInstallerNotify {
  std::vector<std::string> texts;
  std::vector<int> current;  // current action's percent of every inProgress
  int finished = -1;
  void HandleNotify(int code, std::intptr_t data) override {
    if (code == inStatusText) texts.push_back(*reinterpret_cast<const std::string*>(data));
    if (code == inProgress) current.push_back(int(data & 0xFFFF));
    if (code == inFinished) finished = int(data);
  }
};

// The text of "Uninstall.ini" inside a "Uninstall.dat" (UTF-8, CR LF), and
// whether it was stored as UTF-16LE with its mark.
inline std::string ReadUninstallLog(const std::string& datFile, bool* utf16 = nullptr) {
  TMemoryStream file;
  file.LoadFromFile(datFile);
  file.SetPosition(0);
  TSetupPackageReader reader(file);
  EXPECT_EQ(reader.FileTable().Count(), 1);
  std::unique_ptr<TMemoryStream> entry;
  if (!reader.Extract("Uninstall.ini", entry)) return "<no Uninstall.ini>";
  std::string bytes(reinterpret_cast<const char*>(entry->Memory()), size_t(entry->Size()));
  if (utf16) *utf16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  TQELIniFile ini;
  std::istringstream in(bytes);
  ini.LoadFromStream(in);
  const TEncoding utf8 = TEncoding::UTF8NoMark();
  return ini.SaveToBytes(&utf8);
}
