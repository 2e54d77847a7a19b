#include "Setup.Core.Zip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "QEL.SysUtils.h"
#include "Setup.Core.Errors.h"
#include "TestFiles.h"
#include "TestSandbox.h"

namespace fs = std::filesystem;

namespace {

using ZipWriterTest = TestSandbox;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file changed between the listing and its turn in the archive: grown, it
// is archived as it was listed; shrunk, or the run cancelled, nothing is left
// in the folder.
TEST_F(ZipWriterTest, FilesThatChangeWhileArchivedAndCancellation) {
  struct Case {
    const char* what;
    std::string change;  // what the second file becomes while the first is read
    bool cancel;
    const char* failure;  // "" when the archive is written
  } cases[] = {
      {"grown", "second file, and more", false, ""},
      {"shrunk", "sec", false, "became shorter"},
      {"cancelled", "", true, "Operation aborted"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Work(std::to_string(++n) + "/");
    fs::create_directories(folder + "out");
    WriteAll(folder + "a", "first file");
    WriteAll(folder + "b", "second file");
    TSetupZipWriter writer;
    bool cancelled = false;
    writer.OnFileDone = [&](size_t index) {
      if (index != 0) return;
      if (!c.change.empty()) WriteAll(folder + "b", c.change);
      cancelled = c.cancel;
    };
    writer.Cancelled = [&] { return cancelled; };
    std::string failure;
    try {
      writer.Write(folder + "out/", "x.zip", {{"a", folder + "a"}, {"dir/b", folder + "b"}});
    } catch (const ESetupZipItemError& e) {
      EXPECT_EQ(e.Index, 1u);
      failure = e.Message();
    } catch (const Exception& e) {
      failure = e.Message();
    }
    if (*c.failure) {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
      EXPECT_TRUE(Names(folder + "out").empty());
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(Names(folder + "out"), std::vector<std::string>{"x.zip"});
    }
  }
}

// Leftovers of an interrupted write go; archives and other files stay.
TEST_F(ZipWriterTest, RemoveLeftoversTakesOnlyTemporaryArchives) {
  const std::string folder = Work("b/");
  for (const char* name : {"z a.zip", ".z a.zip.~0123ABCD", ".z a.zip.~0123ABCD.x1Y2z3", ".hidden", "notes.txt"})
    WriteAll(folder + name, "x");
  TSetupZipWriter::RemoveLeftovers(folder);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{".hidden", "notes.txt", "z a.zip"}));
}

}  // namespace
