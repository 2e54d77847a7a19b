// The start-up of the real installer: an installer built from the demo product
// with setup-pack runs in a sandbox with SETUP_DRY_RUN=1, so it prints the run
// it decided ("mode=... flags=... dest=...") and stops; start-up failures end
// with "Setup: <message>" on standard error and exit status 1.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstallerSandbox.h"
#include "ResourceBundle.h"
#include "Setup.Core.Package.h"

namespace fs = std::filesystem;

namespace {

const InstallerSandbox::Environment kDryRun = {{"SETUP_DRY_RUN", "1"}};

std::string InstalledConfig(const std::string& system) { return "[System]\r\n" + system + "\r\n"; }

// The table of an installer's bundle sits right before the 48-byte trailer;
// the trailer's bytes 16..23 hold its offset.
std::uint64_t TableOffset(const std::string& bytes) {
  std::uint64_t offset = 0;
  std::memcpy(&offset, bytes.data() + bytes.size() - platform::kBundleTrailerSize + 16, 8);
  return offset;
}

class SetupStartup : public DemoInstallerSandbox {
protected:
  void SetUp() override {
    DemoInstallerSandbox::SetUp();
    if (IsSkipped()) return;
    installer_ = Installer();
    ASSERT_FALSE(installer_.empty());
  }

  // Expects a start-up that stops with "Setup: " + a message containing
  // fragment on standard error, exit status 1 and nothing on standard output.
  static void ExpectStartupFailure(const RunResult& r, const std::string& fragment, const std::string& what) {
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("Setup: ", 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << what << ": " << r.err;
    EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << what;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << what << ": standard error gets \"\\n\" line ends";
  }

  std::string installer_;
};

}  // namespace

TEST_F(SetupStartup, ModeAndFlagsFromTheCommandLineAndTheFolder) {
  const std::string fresh = Root("data/Fresh");
  const std::string v5300 = Root("data/v5300/");
  const std::string portable = Root("data/Portable/");
  const std::string older = Root("data/Older/");
  const std::string tooOld = Root("data/TooOld/");
  const std::string newer = Root("data/v5500/");
  const std::string inProgramFiles = ProgramFiles("Portable ORVO/");
  WriteFile(v5300 + "ORVO.ini", InstalledConfig("Version=5300"));
  WriteFile(portable + "ORVO.ini", InstalledConfig("Version=5300\r\nUserMode=0"));
  WriteFile(older + "ORVO3.ini", InstalledConfig("Version=3600"));
  WriteFile(tooOld + "ORVO.ini", InstalledConfig("Version=3400"));
  WriteFile(newer + "ORVO.ini", InstalledConfig("Version=5500"));
  WriteFile(inProgramFiles + "ORVO.ini", InstalledConfig("Version=5300\r\nUserMode=0"));
  const std::string defaultDest = ProgramFiles("ORVO/");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"new folder", {"/AUTO=" + fresh}, "mode=install flags=Auto dest=" + fresh + "/"},
      {"new folder, silent", {"/AUTO=" + fresh, "/SILENT"}, "mode=install flags=Auto,Silent dest=" + fresh + "/"},
      {"switches in any case", {"-auto=" + fresh, "/Silent"}, "mode=install flags=Auto,Silent dest=" + fresh + "/"},
      {"new folder, portable", {"/AUTO=" + fresh, "/PORTABLE"}, "mode=install flags=Auto,Portable dest=" + fresh + "/"},
      {"no backup, run", {"/AUTO=" + fresh, "/NOBACKUP", "/RUN"}, "mode=install flags=Auto,Run,NoBackup dest=" + fresh + "/"},
      {"installed 5300: an update", {"/AUTO=" + v5300}, "mode=install flags=Auto,Update dest=" + v5300},
      {"update with silent and portable (both not read)",
       {"/AUTO=" + v5300, "/UPDATE", "/SILENT", "/PORTABLE"},
       "mode=install flags=Auto,Update dest=" + v5300},
      {"installed portable (UserMode=0)", {"/AUTO=" + portable}, "mode=install flags=Auto,Portable,Update dest=" + portable},
      {"UserMode=0 in program files: never portable", {"/AUTO=" + inProgramFiles},
       "mode=install flags=Auto,Update dest=" + inProgramFiles},
      {"portable asked for in program files", {"/AUTO=" + ProgramFiles("Other"), "/PORTABLE"},
       "mode=install flags=Auto dest=" + ProgramFiles("Other/")},
      {"older configuration name ORVO3.ini", {"/AUTO=" + older}, "mode=install flags=Auto,Update dest=" + older},
      {"installed version below the range", {"/AUTO=" + tooOld}, "mode=install flags=Auto dest=" + tooOld},
      {"installed version 5500 without UPDATE", {"/AUTO=" + newer}, "mode=install flags=Auto dest=" + newer},
      {"AUTO without a folder", {"/AUTO"}, "mode=install flags=Auto dest=" + defaultDest},
      {"AUTO= and nothing", {"/AUTO="}, "mode=install flags=Auto dest=" + defaultDest},
      {"SILENT without AUTO has no effect", {"/SILENT"}, "mode=install flags= dest=" + defaultDest},
      {"PATH is ignored when installing", {"/AUTO=" + fresh, "/PATH=" + v5300}, "mode=install flags=Auto dest=" + fresh + "/"},
      {"the folder as the next argument", {"/AUTO", fresh, "/SILENT"}, "mode=install flags=Auto,Silent dest=" + fresh + "/"},
      {"the folder quoted whole", {"/AUTO=\"" + fresh + " 2\""}, "mode=install flags=Auto dest=" + fresh + " 2/"},
  };
  const std::vector<std::string> before = FileTree("data");
  for (const auto& c : cases) {
    RunResult r = Run(installer_, c.args, kDryRun);
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.expected + "\n") << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
  // Deciding the run writes nothing into the folders it looked at.
  EXPECT_EQ(FileTree("data"), before);
  EXPECT_EQ(Files("opt"), std::vector<std::string>{"Portable ORVO/ORVO.ini"});
}

TEST_F(SetupStartup, UpdateOfANewerInstallationIsRefused) {
  const std::string newer = Root("data/v5500/");
  WriteFile(newer + "ORVO.ini", InstalledConfig("Version=5500"));
  // With and without the dry run: the refusal comes before any work.
  for (const Environment& env : {kDryRun, Environment{}}) {
    RunResult r = Run(installer_, {"/AUTO=" + newer, "/UPDATE"}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Setup: Cannot install update on v5.50\n");
  }
  EXPECT_EQ(FileTree("data/v5500"), std::vector<std::string>{"ORVO.ini"});
}

TEST_F(SetupStartup, UninstallerBesideItsPackage) {
  WriteFile(Work("Uninstall.ini"), "[Uninstall]\r\n0=ORVO.exe\r\nCount=1\r\n");
  const std::string installed = Root("data/Installed/");
  fs::create_directories(installed);

  // name: the executable's name; dat: the package file beside it ("" for none).
  auto makeUninstaller = [&](const std::string& folder, const std::string& name, const std::string& dat) {
    fs::create_directories(Work(folder));
    fs::copy_file(installer_, Work(folder + "/" + name));
    if (dat.empty()) return Work(folder + "/" + name);
    RunResult r = RunSetupPack({"create", Work(folder + "/" + dat), "Uninstall.ini=" + Work("Uninstall.ini")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Work(folder + "/" + name);
  };
  const std::string uninstaller = makeUninstaller("u", "Uninstall.exe", "Uninstall.dat");
  const std::string capitals = makeUninstaller("caps", "UNINSTALL.EXE", "UNINSTALL.dat");
  const std::string renamed = makeUninstaller("renamed", "Setup.exe", "Setup.dat");
  const std::string withoutPackage = makeUninstaller("lost", "Uninstall.exe", "");
  fs::create_directory_symlink(installed, Root("data/Link"));

  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string expected;  // the decided run, or "Setup: ..." on standard error
  };
  const std::vector<Case> cases = {
      {"PATH of an existing folder", uninstaller, {"/PATH=" + installed}, "mode=uninstall flags= dest=" + installed},
      {"unattended and silent", uninstaller, {"/PATH=" + installed, "/AUTO", "/SILENT"},
       "mode=uninstall flags=Auto,Silent dest=" + installed},
      {"SILENT without AUTO", uninstaller, {"/PATH=" + installed, "/SILENT"}, "mode=uninstall flags= dest=" + installed},
      {"install switches are not read", uninstaller,
       {"/PATH=" + installed, "/AUTO=" + Root("data/Other"), "/PORTABLE", "/UPDATE", "/RUN", "/NOBACKUP"},
       "mode=uninstall flags=Auto dest=" + installed},
      {"name in capitals", capitals, {"/PATH=" + installed}, "mode=uninstall flags= dest=" + installed},
      {"another name: the embedded product package", renamed, {"/AUTO=" + installed},
       "mode=install flags=Auto dest=" + installed},
      {"without PATH", uninstaller, {"/AUTO", "/SILENT"}, "Setup: Cannot start the Uninstaller"},
      {"PATH of a link to the folder: the folder itself", uninstaller, {"/PATH=" + Root("data/Link")},
       "mode=uninstall flags= dest=" + installed},
      {"PATH of a missing folder", uninstaller, {"/PATH=" + Root("data/Missing")}, "Setup: Cannot start the Uninstaller"},
      {"no package beside it", withoutPackage, {"/PATH=" + installed},
       "Setup: Cannot open file \"" + Work("lost/Uninstall.dat") + "\". No such file or directory"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.program, c.args, kDryRun);
    if (c.expected.rfind("Setup: ", 0) == 0) {
      EXPECT_EQ(r.exitCode, 1) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, c.expected + "\n") << c.what;
    } else {
      EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.out, c.expected + "\n") << c.what;
      EXPECT_EQ(r.err, "") << c.what;
    }
  }
  EXPECT_TRUE(FileTree("data/Installed").empty());
}

TEST_F(SetupStartup, DamagedBundleOrPackageStopsTheStartup) {
  const std::string good = ReadFile(installer_);
  platform::ResourceBundle bundle;
  ASSERT_TRUE(bundle.Open(installer_).ok());
  const std::string executable = good.substr(0, bundle.ExecutableSize());
  std::vector<std::uint8_t> setupPackage, productPackage;
  ASSERT_TRUE(bundle.Read("SETUP", setupPackage).ok());
  ASSERT_TRUE(bundle.Read("PRODUCT", productPackage).ok());
  const std::uint64_t productOffset = bundle.Find("PRODUCT")->offset;
  bundle.Close();

  // An installer from the same executable with other resources.
  auto rebundle = [&](const std::string& name, const std::vector<platform::BundleResource>& resources) {
    const std::string path = Work(name);
    std::vector<std::uint8_t> exe(executable.begin(), executable.end());
    EXPECT_TRUE(platform::WriteBundle(path, exe, resources).ok());
    return path;
  };
  auto variant = [&](const std::string& name, const std::function<void(std::string&)>& damage) {
    std::string bytes = good;
    damage(bytes);
    const std::string path = Work(name);
    WriteFile(path, bytes);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
  };
  std::vector<std::uint8_t> wrongCrc = productPackage;
  wrongCrc[4] ^= 0x01;  // the package's checksum of its body
  std::vector<std::uint8_t> cutShort = productPackage;
  cutShort.pop_back();
  std::vector<std::uint8_t> notAPackage(64, 'x');
  const std::vector<std::uint8_t> tooShort = {'I', 'P', 'K', '5', 0};

  // Installers whose setup script is damaged. setup-pack refuses to make
  // them, so their setup package is made here: the good one with the script
  // replaced.
  const std::string script = ReadFile(SetupDir() + "Install.xml");
  auto withScript = [&](const std::string& name, const std::string& text) {
    TMemoryStream in;
    in.WriteBuffer(setupPackage.data(), std::int64_t(setupPackage.size()));
    in.Seek(0, TSeekOrigin::soBeginning);
    TSetupPackageReader reader(in);
    TSetupPackageBuilder builder;
    for (int i = 0; i < reader.FileTable().Count(); ++i) {
      const std::string entry = reader.FileTable().Items(i).Name;
      std::unique_ptr<TMemoryStream> data;
      EXPECT_TRUE(reader.Extract(entry, data));
      if (entry == "Install.xml") {
        data = std::make_unique<TMemoryStream>();
        data->WriteBuffer(text.data(), std::int64_t(text.size()));
      }
      data->Seek(0, TSeekOrigin::soBeginning);
      builder.Add(*data, entry);
    }
    TMemoryStream out;
    builder.Commit(out, 1);
    const std::vector<std::uint8_t> package(out.Memory(), out.Memory() + out.Size());
    return rebundle(name, {{"SETUP", package}, {"PRODUCT", productPackage}});
  };
  std::string noName = script;
  noName.replace(noName.find("\"ProductName\""), 13, "\"ProductNom\"");
  const std::string scriptCut = withScript("script-cut", script.substr(0, script.find("</Components>")));
  const std::string scriptNoName = withScript("script-no-name", noName);
  // A link to a damaged installer: messages name the file, not the link or
  // /proc/self/exe.
  const std::string table = variant("table", [](std::string& b) { b[TableOffset(b) + 3] ^= 0x20; });
  fs::create_symlink(table, Work("link-to-table"));

  const std::string corrupted = "Setup: Package was corrupted\n";
  struct Case {
    const char* what;
    std::string program;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"a byte of the table flipped", table,
       corrupted + "The resource bundle of \"" + table + "\" is damaged (checksum mismatch).\n"},
      {"started through a link", Work("link-to-table"), "The resource bundle of \"" + table + "\" is damaged"},
      {"the trailer's magic cut off", variant("cut", [](std::string& b) { b.resize(b.size() - 1); }),
       corrupted + "The resource bundle of \"" + Work("cut") + "\" is damaged (the file is cut short).\n"},
      {"cut inside the trailer", variant("cut-more", [](std::string& b) { b.resize(b.size() - 30); }),
       corrupted + "The resource bundle of \"" + Work("cut-more") + "\" is damaged (the file is cut short).\n"},
      {"cut inside the resources",
       variant("cut-resources", [&](std::string& b) { b.resize(productOffset + 100); }), corrupted},
      {"cut inside the resources, trailer kept",
       variant("hole", [&](std::string& b) { b.erase(productOffset + 16, 4096); }),
       corrupted + "The resource bundle of \"" + Work("hole") + "\" is damaged"},
      {"a byte of the product package flipped",
       variant("data", [&](std::string& b) { b[productOffset + 20] ^= 0x01; }),
       corrupted + "The resource \"PRODUCT\" in \"" + Work("data") + "\" is damaged (checksum mismatch).\n"},
      {"product package with a wrong checksum",
       rebundle("crc", {{"SETUP", setupPackage}, {"PRODUCT", wrongCrc}}), corrupted + "The product package fails its checks.\n"},
      {"product package cut short by one byte",
       rebundle("short", {{"SETUP", setupPackage}, {"PRODUCT", cutShort}}), corrupted + "The product package"},
      {"product package shorter than its header",
       rebundle("header", {{"SETUP", setupPackage}, {"PRODUCT", tooShort}}), corrupted + "The product package is cut short.\n"},
      {"product resource that is no package",
       rebundle("garbage", {{"SETUP", setupPackage}, {"PRODUCT", notAPackage}}), corrupted + "The product package"},
      {"setup resource that is no package",
       rebundle("garbage-setup", {{"SETUP", notAPackage}, {"PRODUCT", productPackage}}), corrupted + "The setup package"},
      // What is wrong with a script is said as it is, not as a damaged package.
      {"setup script cut off", scriptCut, "Setup: The setup script \"Install.xml\" cannot be read: "},
      {"setup script without ProductName", scriptNoName,
       "Setup: The setup script \"Install.xml\" names no product (setting \"ProductName\").\n"},
      {"no product package", rebundle("no-product", {{"SETUP", setupPackage}}),
       "Setup: The resource \"PRODUCT\" is not in the bundle of \"" + Work("no-product") + "\"."},
      {"the bare setup executable", BuildDir() + "setup-stub",
       "Setup: \"" + BuildDir() + "setup-stub\" carries no resource bundle.\n"},
  };
  for (const auto& c : cases) {
    for (const Environment& env : {kDryRun, Environment{}}) {
      RunResult r = Run(c.program, {"/AUTO=" + Root("data/ORVO"), "/SILENT"}, env);
      ExpectStartupFailure(r, c.fragment, c.what);
    }
  }
  EXPECT_FALSE(SandboxExists("data/ORVO"));
  // The product package is decoded beside the run's first steps, but its
  // checksum is known before them: a damaged one does not even get the
  // product's windows asked to close.
  const std::string log = Work("damaged.log");
  RunResult damaged = Run(Work("data"), {"/AUTO=" + Root("data/ORVO"), "/SILENT", "/LOG=" + log});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(ReadFile(log).find("is damaged (checksum mismatch)"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(ReadFile(log).find("Action started"), std::string::npos) << ReadFile(log);
  // Over an installation, a package that passed its checksum but fails to
  // decode still changes nothing: its backup archive may be made meanwhile,
  // every installed file stays.
  const std::string installed = Root("data/Installed");
  ASSERT_EQ(Run(installer_, {"/AUTO=" + installed, "/SILENT"}).exitCode, 0);
  const std::vector<std::string> files = Files("data/Installed");
  RunResult over = Run(Work("crc"), {"/AUTO=" + installed, "/SILENT"});
  ExpectStartupFailure(over, corrupted + "The product package fails its checks.\n", "over an installation");
  std::vector<std::string> after;
  for (const std::string& f : Files("data/Installed"))
    if (f.rfind("!Backup/", 0) != 0) after.push_back(f);
  EXPECT_EQ(after, files);
  // The undamaged installer still starts.
  RunResult r = Run(installer_, {"/AUTO=" + Root("data/ORVO")}, kDryRun);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Without its program-files folder an installation does not start: it
// neither installs into the temporary folder nor anywhere else.
TEST_F(SetupStartup, AProgramFilesFolderThatCannotBeMadeStopsTheStartup) {
  WriteFile(Root("opt"), "a file where the program-files folder belongs");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"/AUTO", "/SILENT"}, {"/AUTO=" + Root("data/ORVO"), "/SILENT"}}) {
    RunResult r = Run(installer_, args);
    ExpectStartupFailure(r, "Setup: The program-files folder \"" + Root("opt/") + "\" cannot be made: ", args[0]);
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"opt"});
}

// A destination that path expansion would change is refused before anything
// is written; one that expansion keeps receives the whole installation, the
// uninstaller included.
TEST_F(SetupStartup, TheDestinationIsOneFolderOrNone) {
  // (A space at the very end of an argument is trimmed by the command line.)
  const std::vector<std::string> refused = {"ORVO.", "ORVO /x", " ORVO", "a:b", "a*b", "a|b", "x\xff\xfey", "a\tb"};
  for (const auto& name : refused) {
    for (const Environment& env : {kDryRun, Environment{}}) {
      RunResult r = Run(installer_, {"/AUTO=" + Root("data/refused/") + name, "/SILENT"}, env);
      const std::string bad = name.substr(0, name.find('/'));
      ExpectStartupFailure(r, "Setup: The destination folder \"" + Root("data/refused/") + name + "\" cannot be used: the name \"" + bad + "\" ", name);
    }
  }
  EXPECT_FALSE(SandboxExists("data"));
  EXPECT_EQ(Files(), std::vector<std::string>{});

  // "$TEMP" in a name is a name: nothing goes to the temporary folder.
  const std::string dest = Root("data/x$TEMPy");
  RunResult r = Run(installer_, {"/AUTO=" + dest, "/SILENT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> files = Files("data");
  for (const char* f : {"x$TEMPy/ORVO.exe", "x$TEMPy/Uninstall.exe", "x$TEMPy/Uninstall.dat"})
    EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
  for (const auto& f : files) EXPECT_EQ(f.rfind("x$TEMPy/", 0), 0u) << f;
  for (const auto& f : Files("tmp")) EXPECT_EQ(f.find("ORVO"), std::string::npos) << f;
  EXPECT_EQ(Setting("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVO", "InstallPath").value_or(platform::RegValue{}).text,
            dest + "/");
}

// A double quote the command line cannot carry is refused, not dropped.
TEST_F(SetupStartup, AQuoteInsideAValueIsRefused) {
  for (const std::string& arg : {"/AUTO=" + Root("data/a\"b"), "/AUTO=\"" + Root("data/My \"Best\" Apps") + "\""}) {
    RunResult r = Run(installer_, {arg, "/SILENT"});
    ExpectStartupFailure(r, "Setup: The argument " + arg + " cannot be used: a double quote (\") may only enclose a whole value.\n", arg);
  }
  EXPECT_FALSE(SandboxExists("data"));
}

// A dry run decides the run and writes nothing, not even the system folders
// that an installation would make.
TEST_F(SetupStartup, ADryRunWritesNothing) {
  WriteFile(Root("data/v5300/ORVO.ini"), InstalledConfig("Version=5300"));
  const std::vector<std::string> before = FileTree();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/AUTO"}, {"/AUTO=" + Root("data/New")}, {"/AUTO=" + Root("data/v5300")}, {}, {"/AUTO", "/SILENT"}}) {
    RunResult r = Run(installer_, args, kDryRun);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(FileTree(), before);
}

// Start-up without administrator rights stops before it opens anything. As
// root the installer runs as the account "nobody".
class SetupStartupUnprivileged : public InstallerSandbox {};

TEST_F(SetupStartupUnprivileged, StopsWithoutAdministratorRights) {
  ASSERT_NO_FATAL_FAILURE(UseDemoSetup());
  ASSERT_NO_FATAL_FAILURE(UseDemoProduct());
  const std::string installer = BuildInstaller();
  ASSERT_FALSE(installer.empty());
  const std::vector<std::string> args = {"/AUTO=" + Root("data/ORVO"), "/SILENT"};
  std::optional<RunResult> r;
  if (::geteuid() == 0) {
    r = RunUnprivileged(installer, args, kDryRun);
    if (!r) GTEST_SKIP() << "setpriv is not available to drop the rights of root";
  } else {
    r = Run(installer, args, kDryRun);
  }
  EXPECT_EQ(r->exitCode, 1);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "Setup: Administrator rights are required to process this operation.\n");
  EXPECT_FALSE(SandboxExists("data/ORVO"));
}

// Without rights the installer starts itself again through the elevation
// helper (here a set-user-ID stand-in that clears the environment as the real
// one does) and serves the elevated child; a dismissed prompt ends quietly.
TEST_F(SetupStartupUnprivileged, RelaunchesThroughTheElevationHelper) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing the stand-in helper needs root";
  ASSERT_NO_FATAL_FAILURE(UseDemoSetup());
  ASSERT_NO_FATAL_FAILURE(UseDemoProduct());
  const std::string installer = BuildInstaller();
  ASSERT_FALSE(installer.empty());
  // The stand-in: set-user-ID root, somewhere the unprivileged account can run it.
  const std::string elevator = Work("elevator");
  std::filesystem::copy_file(BuildDir() + "tests/test-elevator", elevator);
  ASSERT_EQ(::chown(elevator.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(elevator.c_str(), 04755), 0);
  const std::string dismiss = Work("dismiss");
  WriteFile(dismiss, "#!/bin/sh\nexit 126\n");
  ASSERT_EQ(::chmod(dismiss.c_str(), 0755), 0);
  const std::string log = Work("elevator.log");
  // The unprivileged account writes into work/ only; the destination stays
  // where no other account can change it.
  ::chmod(Dir().c_str(), 0755);
  ::chmod(Work().c_str(), 0777);

  const std::string dest = Root("data/ORVO");
  auto r = RunUnprivileged(installer, {"/AUTO=" + dest, "/SILENT"},
                           {{"SETUP_ELEVATOR", elevator}, {"ORVO_ELEVATOR_LOG", log}, {"DISPLAY", ":97"}});
  if (!r) GTEST_SKIP() << "setpriv is not available to drop the rights of root";
  EXPECT_EQ(r->exitCode, 0) << r->err;
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(SandboxExists("data/ORVO/ORVO.exe"));
  EXPECT_TRUE(SandboxExists("data/ORVO/Uninstall.exe"));
  // What the helper was asked to run: env with the display, the installer
  // with "/SKIPUAC" naming the parent's service in its private folder, then
  // the parameters.
  std::vector<std::string> args;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args.front(), platform::FindProgram("env"));
  EXPECT_NE(std::find(args.begin(), args.end(), "DISPLAY=:97"), args.end());
  const size_t self = std::find(args.begin(), args.end(), installer) - args.begin();
  ASSERT_LT(self + 3, args.size() + 0);
  EXPECT_EQ(args[self + 1].rfind("/SKIPUAC=" + Root("tmp/setup-65534/.spawn-"), 0), 0u) << args[self + 1];
  EXPECT_EQ(args[self + 2], "/AUTO=" + dest);
  EXPECT_EQ(args[self + 3], "/SILENT");

  r = RunUnprivileged(installer, {"/AUTO=" + Root("data/Other"), "/SILENT"}, {{"SETUP_ELEVATOR", dismiss}});
  EXPECT_EQ(r->exitCode, 2);
  EXPECT_EQ(r->out + r->err, "");
  EXPECT_FALSE(SandboxExists("data/Other"));
}

// The installed uninstaller started without "/PATH", as the installed-program
// entry starts it: it copies itself into the private temporary folder, starts
// the copy with "/PATH" and ends; the copy does the work and removes itself.
TEST_F(SetupStartup, TheUninstallerRunsFromItsCopyInTheTemporaryFolder) {
  const std::string dest = Root("data/ORVO");
  RunResult r = Run(installer_, {"/AUTO=" + dest, "/SILENT"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Kept for later: the uninstallation removes them.
  std::filesystem::copy_file(dest + "/Uninstall.exe", Work("Uninstall.exe"));
  std::filesystem::copy_file(dest + "/Uninstall.dat", Work("Uninstall.dat"));
  r = Run(dest + "/Uninstall.exe", {"/AUTO", "/SILENT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string copy = Root("tmp/setup-0/Uninstall.exe"), package = Root("tmp/setup-0/Uninstall.dat");
  // The copy was made and started; once it has run, it and its package are gone.
  for (int i = 0; i < 500 && (std::filesystem::exists(copy) || std::filesystem::exists(package)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(package));
  const std::vector<std::string> pending = platform::PendingDeletes();
  EXPECT_NE(std::find(pending.begin(), pending.end(), copy), pending.end());
  // The copy started again by hand, without "/PATH", refuses.
  std::filesystem::copy_file(Work("Uninstall.exe"), copy);
  std::filesystem::copy_file(Work("Uninstall.dat"), package);
  r = Run(copy, {"/AUTO", "/SILENT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Setup: Cannot start the Uninstaller\n");
}
