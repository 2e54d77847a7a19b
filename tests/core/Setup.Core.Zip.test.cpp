#include "Setup.Core.Zip.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <random>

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

// Every entry is Deflate and reads back whole with its checksum, however it
// was compressed: text shrinks, what Deflate cannot shrink is stored in
// Deflate's own blocks and grows by a few bytes only, a file that mixes both
// gets each its due, and sizes around the reading steps lose nothing.
TEST_F(ZipWriterTest, EntriesAreDeflateAndReadBackWhole) {
  std::mt19937 rng(7);
  auto noise = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  auto text = [](size_t n) {
    std::string s;
    while (s.size() < n) s += "the quick brown fox jumps over the lazy dog " + std::to_string(s.size() % 977) + "\n";
    return s.substr(0, n);
  };
  struct Case {
    const char* name;
    std::string data;
    double atMost;  // compressed size over the data's
  };
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"small text", text(1000), 0.5},
      {"small noise", noise(1000), 1.05},
      {"text of 3 reading steps and a byte", text(3 * 256 * 1024 + 1), 0.2},
      {"noise of 2 MiB", noise(2 * 1024 * 1024), 1.001},
      {"noise of 300 KiB", noise(300 * 1024), 1.001},
      {"noise, then text", noise(1024 * 1024) + text(1024 * 1024), 0.6},
      {"text, then noise", text(1024 * 1024) + noise(1024 * 1024), 0.6},
      {"a program's head, then noise", text(64 * 1024) + noise(2 * 1024 * 1024), 1.001},
      {"noise, text and noise within one reading step", noise(100 * 1024) + text(56 * 1024) + noise(100 * 1024), 1.001},
  };
  const std::string folder = Work("z/");
  fs::create_directories(folder + "out");
  std::vector<TSetupZipItem> items;
  for (const Case& c : cases) {
    WriteAll(folder + c.name, c.data);
    items.push_back({std::string("dir/") + c.name, folder + c.name});
  }
  TSetupZipWriter writer;
  writer.Write(folder + "out/", "x.zip", items);

  int error = 0;
  zip_t* za = zip_open((folder + "out/x.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(za, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(za, 0), zip_int64_t(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    EXPECT_EQ(std::string(st.name), items[i].Name);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    EXPECT_EQ(st.size, cases[i].data.size());
    if (!cases[i].data.empty()) {
      EXPECT_LE(double(st.comp_size), cases[i].atMost * double(cases[i].data.size()));
    }
    // Read to the end: the library compares the checksum there.
    zip_file_t* f = zip_fopen_index(za, i, 0);
    ASSERT_NE(f, nullptr);
    std::string back(cases[i].data.size() + 1, '\0');
    const zip_int64_t n = zip_fread(f, back.data(), back.size());
    EXPECT_EQ(n, zip_int64_t(cases[i].data.size())) << zip_file_strerror(f);
    back.resize(size_t(std::max<zip_int64_t>(n, 0)));
    EXPECT_TRUE(back == cases[i].data);
    zip_fclose(f);
  }
  zip_discard(za);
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
