// The user interface over the demo's real setup data: an offscreen Qt
// application, a TSetup whose SETUP package is the demo's setup folder and
// whose PRODUCT package holds a few small files, inside a TestSandbox; the
// toolkit reads its resources from the source tree.
#pragma once

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MainThreadQueue.h"
#include "QEL.UI.Dialogs.h"
#include "QEL.UI.Resources.h"
#include "RealSetup.h"
#include "Setup.UI.Application.h"

inline std::string SourceDir() {
  const char* s = std::getenv("ORVO_SOURCE_DIR");
  if (s && *s) return s;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The toolkit's resources as the installer's bundle carries them.
inline std::string SourceResource(const std::string& name) {
  for (const std::string& path : {SourceDir() + "/resources/ui/" + name, SourceDir() + "/resources/skins/" + name + ".skin"})
    if (std::filesystem::exists(path)) return ReadWholeFile(path);
  throw Exception("no resource " + name);
}

inline QApplication& OffscreenApp() {
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string error;
    qeResourceReader = SourceResource;
    if (!InitializeUserInterface(error)) ADD_FAILURE() << error;
  }
  return *qApp;
}

class UiTest : public TestSandbox {
protected:
  void SetUp() override {
    TestSandbox::SetUp();
    platform::MakeCurrentThreadMain();
    OffscreenApp();
    answers_.clear();
    questions_.clear();
    qeMessageBoxHook = [this](const std::string& text, const std::string& caption, unsigned flags) {
      questions_.push_back({text, caption, flags});
      if (answers_.empty()) return int(IDCANCEL);
      const int a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
  }
  void TearDown() override {
    qeMessageBoxHook = nullptr;
    setup_.reset();
    TestSandbox::TearDown();
  }

  // A run over the demo's setup and product folders.
  TSetup& MakeDemoSetup(const std::string& parameters, const std::string& language = "English.lng",
                        bool uninstaller = false) {
    setup_.reset();
    auto folder = [](const std::string& dir) {
      TPackageEntries files;
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
          files.push_back({e.path().lexically_relative(dir).generic_string(), ReadWholeFile(e.path().string())});
      return files;
    };
    auto resources = std::make_unique<TSetupResources>(BuildPackage(folder(SourceDir() + "/resources/setup")),
                                                       uninstaller ? BuildPackage({{"Uninstall.ini", ""}})
                                                                   : BuildPackage(folder(SourceDir() + "/resources/product")));
    setup_ = std::make_unique<TSetup>(parameters, std::move(resources));
    setup_->Resources().InitializeLanguages([language](const TSetupResources&) { return language; });
    return *setup_;
  }

  struct Question {
    std::string text, caption;
    unsigned flags;
  };
  std::vector<int> answers_;  // what the message boxes answer, in order; then Cancel
  std::vector<Question> questions_;
  std::unique_ptr<TSetup> setup_;
};
