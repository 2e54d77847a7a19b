// The worked example of docs/packaging.md, run as the guide gives it: the
// commands are read out of the guide's marked blocks and run by bash from
// the source folder (with "build/" standing for the build folder under
// test). They make the installer of examples/hello/ with setup-pack, install
// it silently into a sandbox, and uninstall it; the test checks what each
// step leaves. A guide whose commands stop working fails here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "InstallerSandbox.h"
#include "QEL.FileFormats.INI.h"

namespace fs = std::filesystem;

namespace {

class PackagingGuide : public InstallerSandbox {
protected:
  void SetUp() override {
    InstallerSandbox::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the installer needs administrator rights: run the tests as root";
    guideTmp_ = Dir() + "guide-tmp";
    guide_ = ReadFile(SourceDir() + "docs/packaging.md");
    ASSERT_FALSE(guide_.empty()) << "docs/packaging.md";
  }

  // The fenced block right after the line "<!-- hello-example:NAME -->".
  std::string Block(const std::string& name) const {
    const std::string marker = "<!-- hello-example:" + name + " -->\n";
    const size_t at = guide_.find(marker);
    if (at == std::string::npos) {
      ADD_FAILURE() << "docs/packaging.md has no block " << marker;
      return std::string();
    }
    const size_t open = guide_.find("```", at + marker.size());
    const size_t body = guide_.find('\n', open) + 1;
    const size_t close = guide_.find("\n```", body);
    EXPECT_EQ(open, at + marker.size()) << "the block must follow its marker";
    return guide_.substr(body, close + 1 - body);
  }

  // Runs a block with bash from the source folder; "build/" at the start of
  // a word is the build folder under test.
  RunResult RunBlock(const std::string& name, const Environment& env = {}) {
    static const std::regex build(R"((^|[\s"'=])build/)");
    const std::string commands = std::regex_replace(Block(name), build, "$1" + BuildDir());
    const std::string script = "set -euo pipefail\ncd '" + SourceDir() + "'\n" + commands;
    Environment all = {{"TMPDIR", guideTmp_}, {"SETUP_SYSROOT", std::nullopt}};
    for (const auto& [k, v] : env) all[k] = v;
    return Run("/bin/bash", {"-c", script}, all, std::chrono::seconds(300));
  }

  // Every entry below folder, relative, sorted; folders end with "/".
  static std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      out.push_back(fs::relative(it->path(), folder).generic_string() + (it->is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string guide_;
  std::string guideTmp_;  // TMPDIR of the blocks: where mktemp makes the sandbox
};

}  // namespace

TEST_F(PackagingGuide, TheHelloExampleBuildsInstallsAndUninstalls) {
  fs::create_directories(guideTmp_);
  RunResult made = RunBlock("install");
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  // The checks find nothing; the installer lists both packages and the
  // window module.
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(made.out.rfind("OK\n", 0), 0u) << made.out;
  for (const char* line : {"\tpackage of 7 entries\n", "\tpackage of 3 entries\n", "\t112\thello.exe\n",
                           "\t14\tshare/greeting.txt\n", "\tInstall.xml\n", "SETUPUI\t"})
    EXPECT_NE(made.out.find(line), std::string::npos) << line << " not in:\n" << made.out;

  // The sandbox is the one folder the block's mktemp made.
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(guideTmp_)) folders.push_back(e.path().string() + "/");
  ASSERT_EQ(folders.size(), 1u);
  const std::string sandbox = folders.front();
  const std::string dest = sandbox + "opt/Hello/";
  EXPECT_EQ(Tree(dest), (std::vector<std::string>{"ORVO.ini", "README.txt", "Uninstall.dat", "Uninstall.exe",
                                                  "hello.exe", "share/", "share/greeting.txt"}));
  EXPECT_EQ(ReadFile(dest + "share/greeting.txt"), ReadFile(SourceDir() + "examples/hello/product/share/greeting.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((dest + "hello.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dest + "README.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The product works where it was installed.
  RunResult hello = Run(dest + "hello.exe", {});
  EXPECT_EQ(hello.exitCode, 0);
  EXPECT_EQ(hello.out, "Hello, world!\n");
  // The installed-program entry is named after the product.
  const std::string entry = sandbox + "var/lib/setup/registry/HKLM32/Software/Microsoft/Windows/CurrentVersion/Uninstall/Hello/";
  EXPECT_NE(ReadFile(entry + ".values").find("DisplayVersion=REG_SZ:1.0.0.1000"), std::string::npos)
      << ReadFile(entry + ".values");
  // The configuration the product module writes holds the version id.
  EXPECT_EQ(TQELIniFile(dest + "ORVO.ini").ReadInteger("System", "Version", 0), 1000);

  RunResult removed = RunBlock("uninstall", {{"SANDBOX", sandbox}});
  ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_EQ(removed.err, "");
  // Every installed file is gone; the configuration stays, as the guide says.
  EXPECT_EQ(Tree(dest), std::vector<std::string>{"ORVO.ini"});
  EXPECT_FALSE(fs::exists(entry));

  RunResult cleaned = RunBlock("clean-up", {{"SANDBOX", sandbox}});
  EXPECT_EQ(cleaned.exitCode, 0) << cleaned.err;
  EXPECT_FALSE(fs::exists(sandbox));
}
