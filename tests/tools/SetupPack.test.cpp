// Runs the built setup-pack executable the way a packager does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QEL.Utils.Stream.h"
#include "Setup.Core.Package.h"

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Outcome of one tool run: code is the exit status, or -1 when the child did not exit normally;
// out and err hold everything written to standard output and standard error.
struct RunResult {
  int code = -1;
  std::string out, err;
};

class SetupPackTool : public ::testing::Test {
protected:
  // Each test gets a fresh folder named after the process id and the test name, so parallel or
  // repeated runs do not see each other's files. The tool is looked up in ORVO_BUILD_DIR, or in
  // the working folder if that is unset.
  void SetUp() override {
    const char* build = std::getenv("ORVO_BUILD_DIR");
    tool_ = fs::path(build ? build : ".") / "setup-pack";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    dir_ = fs::temp_directory_path() /
           ("orvo-setup-pack-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in a child process whose working folder is dir_, so relative paths in args
  // resolve there. Output goes to files rather than pipes, so a large output cannot block the
  // child; the parent reads both files only after waitpid returns.
  RunResult Run(const std::vector<std::string>& args) {
    RunResult r;
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    pid_t pid = fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      // 126 and 127 let a failed chdir or execv be told apart from the tool's own exit codes in
      // r.code.
      if (::chdir(dir_.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(tool_.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool_.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
  }

  // Expects a failure reported as one "setup-pack: " line and nothing else.
  void ExpectFailure(const RunResult& r, const std::string& message, const std::string& what) {
    EXPECT_NE(r.code, 0) << what;
    EXPECT_EQ(r.out, "") << what;
    // rfind with position 0 only matches at the start, so this checks that err begins with the
    // prefix.
    EXPECT_EQ(r.err.rfind("setup-pack: ", 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    // An empty message checks only the shape of the output: the prefix, one line, and nothing on
    // stdout.
    if (!message.empty()) {
      EXPECT_EQ(r.err, "setup-pack: " + message + "\n") << what;
    }
  }

  fs::path tool_, dir_;
};

// Deterministic data: the same n and seed always give the same string, so a test can rebuild the
// expected content after extraction. About one byte in five comes from the generator, and the rest
// cycle through 'a' to 'q', so the data is partly compressible.
std::string Sample(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(rng() % 5 == 0 ? rng() : 'a' + i % 17);
  return s;
}

// The dictionary size in a package's property bytes tells its level.
std::uint32_t DictSize(const std::string& pkg) {
  // Reads bytes 13 to 16, each XORed with one character of the key string, and puts byte 16 in the
  // highest position (little-endian). For example, plain bytes 00 00 40 00 give 0x00400000, which
  // is 1 << 22.
  std::uint32_t d = 0;
  for (int i = 3; i >= 0; --i)
    d = (d << 8) | (static_cast<std::uint8_t>(pkg[13 + i]) ^ static_cast<std::uint8_t>("8416093527"[1 + i]));
  return d;
}

}  // namespace

TEST_F(SetupPackTool, CreateListVerifyExtract) {
  WriteAll(dir_ / "in/Install.xml", "<Setup/>");
  WriteAll(dir_ / "in/big.bin", Sample(300000, 1));
  WriteAll(dir_ / "in/empty", "");
  WriteAll(dir_ / "in/with=sign", "eq");
  // "NAME=PATH" stores PATH under NAME and splits at the first '=', so "x=in/with=sign" stores
  // in/with=sign as x. A bare path is stored under its file name.
  auto r = Run({"create", "p.ipk", "in/Install.xml", "Skins/Dark/big.bin=in/big.bin", "Lang\\Empty.lng=in/empty",
                "x=in/with=sign"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const std::string pkg = ReadAll(dir_ / "p.ipk");
  EXPECT_EQ(pkg.substr(0, 4), "IPK5");
  EXPECT_EQ(DictSize(pkg), 1u << 22);  // level 4 by default

  r = Run({"list", "p.ipk"});
  EXPECT_EQ(r.code, 0);
  // Each line is the size, a tab and the stored name, in the order the entries were given.
  // Backslashes are kept in the listing, but extraction below turns them into folders.
  EXPECT_EQ(r.out, "8\tInstall.xml\n300000\tSkins/Dark/big.bin\n0\tLang\\Empty.lng\n2\tx\n");

  r = Run({"verify", "p.ipk"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "OK\n");

  r = Run({"extract", "p.ipk", "-C", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadAll(dir_ / "out/Install.xml"), "<Setup/>");
  EXPECT_EQ(ReadAll(dir_ / "out/Skins/Dark/big.bin"), Sample(300000, 1));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out/Lang/Empty.lng"));
  EXPECT_EQ(fs::file_size(dir_ / "out/Lang/Empty.lng"), 0u);
  EXPECT_EQ(ReadAll(dir_ / "out/x"), "eq");

  // Named entries only, found without regard to case.
  r = Run({"extract", "p.ipk", "-C", "some", "install.XML"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "some/install.XML"));
  // The recursive iterator also counts folders, so a count of 1 means the file sits directly in
  // some/ under the spelling asked for.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir_ / "some"), fs::recursive_directory_iterator()), 1);

  // The same package through the library.
  TQELFileStream f((dir_ / "p.ipk").string(), fmOpenRead);
  TSetupPackageReader reader(f);
  ASSERT_EQ(reader.FileTable().Count(), 4);
  EXPECT_EQ(reader.FileTable().Items(1).Name, "Skins/Dark/big.bin");
}

TEST_F(SetupPackTool, Levels) {
  WriteAll(dir_ / "a", Sample(50000, 2));
  for (int level : {0, 9}) {
    auto r = Run({"create", "--level", std::to_string(level), "p.ipk", "a"});
    ASSERT_EQ(r.code, 0) << r.err;
    // With the default giving 1 << 22, level 0 gives the smallest dictionary and level 9 the
    // largest.
    EXPECT_EQ(DictSize(ReadAll(dir_ / "p.ipk")), level == 0 ? 1u << 14 : 1u << 26);
    r = Run({"extract", "p.ipk", "-C", "o" + std::to_string(level)});
    EXPECT_EQ(ReadAll(dir_ / ("o" + std::to_string(level)) / "a"), Sample(50000, 2));
  }
}

TEST_F(SetupPackTool, VerifyReportsDamage) {
  WriteAll(dir_ / "a.txt", "abc");
  WriteAll(dir_ / "b.bin", Sample(100000, 3));
  ASSERT_EQ(Run({"create", "good.ipk", "a.txt", "b.bin"}).code, 0);
  const std::string good = ReadAll(dir_ / "good.ipk");
  struct Case {
    const char* what;
    std::size_t at;  // byte to change; npos: cut the last byte
    char value;
    const char* message;
  } cases[] = {
      {"wrong magic", 3, '4', "Package was corrupted"},
      {"cut by one byte", std::string::npos, 0, "Package was corrupted"},
      {"flipped checksum", 5, 0, "Package was corrupted"},
      {"flipped data", 100, 0, "Package was corrupted"},
      // Stored scrambled: 0xFF once the key's first digit is taken off.
      {"damaged properties byte", 12, static_cast<char>(0xFF ^ '8'), "LZMA Error (4)"},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    if (c.at == std::string::npos)
      bad.pop_back();
    else
      bad[c.at] = c.value ? c.value : static_cast<char>(bad[c.at] ^ 0x5A);
    WriteAll(dir_ / "bad.ipk", bad);
    ExpectFailure(Run({"verify", "bad.ipk"}), c.message, c.what);
    // list must reject the same damage as verify, with the same single line.
    ExpectFailure(Run({"list", "bad.ipk"}), c.message, c.what);
  }
  ExpectFailure(Run({"verify", "missing.ipk"}), "Cannot open file \"missing.ipk\". No such file or directory",
                "missing");
}

TEST_F(SetupPackTool, BadCommandLines) {
  WriteAll(dir_ / "a.txt", "abc");
  ASSERT_EQ(Run({"create", "p.ipk", "a.txt"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    // 2 marks a command line that cannot be used, and 1 marks a well-formed command that fails on
    // its inputs or on the package.
    int code;
  } cases[] = {
      {{"frobnicate"}, 2},
      {{"create"}, 2},
      {{"create", "q.ipk", "--level"}, 2},
      {{"create", "q.ipk", "--level", "10", "a.txt"}, 2},
      {{"create", "q.ipk", "--level", "x", "a.txt"}, 2},
      {{"create", "q.ipk", "--fast", "a.txt"}, 2},
      {{"create", "q.ipk", "=a.txt"}, 2},
      {{"create", "q.ipk", "name="}, 2},
      {{"create", "q.ipk", "missing.txt"}, 1},
      {{"create", "q.ipk", "."}, 1},
      {{"create", "q.ipk", "a.txt", "A.TXT=a.txt"}, 1},
      {{"list"}, 2},
      {{"list", "p.ipk", "extra"}, 2},
      {{"extract", "p.ipk"}, 2},
      {{"extract", "p.ipk", "-C"}, 2},
      {{"extract", "p.ipk", "-C", "o", "nothere.txt"}, 1},
      {{"verify"}, 2},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    auto r = Run(c.args);
    ExpectFailure(r, "", what);
    EXPECT_EQ(r.code, c.code) << what;
  }
  // None of the failed creates and extracts may leave an output file or target folder behind.
  EXPECT_FALSE(fs::exists(dir_ / "q.ipk"));
  EXPECT_FALSE(fs::exists(dir_ / "o"));

  auto help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("setup-pack create OUT [--level N] ENTRY..."), std::string::npos);
  EXPECT_NE(help.out.find("setup-pack extract PKG -C DIR [NAME...]"), std::string::npos);
  // Asking for help after a command also succeeds.
  EXPECT_EQ(Run({"verify", "--help"}).code, 0);
}

TEST_F(SetupPackTool, FailedCreateKeepsTheOldPackage) {
  WriteAll(dir_ / "a.txt", "abc");
  ASSERT_EQ(Run({"create", "p.ipk", "a.txt"}).code, 0);
  const std::string before = ReadAll(dir_ / "p.ipk");
  ExpectFailure(Run({"create", "p.ipk", "a.txt", "missing"}), "", "missing input");
  EXPECT_EQ(ReadAll(dir_ / "p.ipk"), before);
  // Only a.txt, p.ipk and the two capture files remain, so the failed create left no partial file
  // beside the package.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);  // + .stdout .stderr
}

// Names that would lead out of the target folder are refused before anything
// is written; a refused name among good ones stops the whole extraction.
TEST_F(SetupPackTool, ExtractRefusesNamesLeavingTheFolder) {
  const std::vector<std::string> names = {"../evil.txt", "/tmp/abs.txt", "\\abs.txt", "a/../../b.txt",
                                          "a\\..\\..\\b.txt", "C:\\x.txt", "..", "", "./",
                                          std::string("n\0ul", 4)};
  for (const auto& name : names) {
    // The packages are built through the library, so the test can store names that the tool's own
    // command line would not produce.
    TSetupPackageBuilder b;
    TMemoryStream ok, bad;
    ok.WriteBuffer("fine", 4);
    bad.WriteBuffer("evil", 4);
    b.Add(ok, "good.txt");
    b.Add(bad, name);
    b.Commit((dir_ / "h.ipk").string(), 4);
    fs::create_directories(dir_ / "target");
    auto r = Run({"extract", "h.ipk", "-C", "target"});
    ExpectFailure(r, "", "extract all: " + name);
    // The target stays empty even though good.txt comes first, because the names are checked
    // before any entry is written.
    EXPECT_TRUE(fs::is_empty(dir_ / "target")) << name;
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "b.txt"));
    // This path lies outside dir_, so a leak there would outlast TearDown.
    EXPECT_FALSE(fs::exists("/tmp/abs.txt"));
    // A name holding a NUL cannot go through argv, because c_str() ends at the first NUL.
    if (!name.empty() && name.find('\0') == std::string::npos) {
      r = Run({"extract", "h.ipk", "-C", "target", name});
      ExpectFailure(r, "", "extract named: " + name);
    }
  }
  // ".." inside a component name is an ordinary name.
  TSetupPackageBuilder b;
  TMemoryStream s;
  s.WriteBuffer("ok", 2);
  // The parts "..b" and "c.." only contain dots, so they are ordinary names and must extract
  // normally.
  b.Add(s, "a/..b/c..");
  b.Commit((dir_ / "h.ipk").string(), 4);
  auto r = Run({"extract", "h.ipk", "-C", "t2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadAll(dir_ / "t2/a/..b/c.."), "ok");
}
