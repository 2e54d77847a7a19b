/*
 * A gtest fixture that gives each test a private temporary folder with setup, product, work, root
 * and tmp subfolders, and sets SETUP_SYSROOT to Root() until TearDown restores the earlier value.
 * Tests fill setup and product, either from the demo resources or with their own files, then build
 * an installer through setup-pack or directly from the stub and in-process packages. Every child
 * is launched by Start and collected by Finish, wrapped in setsid and env so it gets a fixed
 * environment, no controlling terminal and /dev/null as input. Results are read back as file
 * listings, file contents and settings under the sandbox. For window tests StartDesktop brings up
 * an Xvfb display on which xdotool, xmodmap, xprop and a grab helper drive and capture windows;
 * TearDown kills the window manager before releasing the display and deleting the folder.
 */
#include "InstallerSandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "QEL.Classes.Stream.h"
#include "ResourceBundle.h"
#include "Setup.Core.Package.h"
#include "XvfbServer.h"

namespace fs = std::filesystem;

namespace {

// Appends '/' unless the path already ends in one, so callers can join file names by plain
// concatenation; an empty path becomes "/".
std::string Complete(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Folder of the running executable, read from /proc/self/exe; on error it is empty, and BuildDir
// then falls back to "/".
std::string ExeFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

// Standard input of the children: /dev/null while a child is started.
class NullStdin {
public:
  // Keeps a copy of descriptor 0, then puts /dev/null in its place so a child started now inherits
  // it instead of the test's input. If /dev/null cannot be opened, input stays as it was.
  NullStdin() {
    saved_ = ::dup(0);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::close(null);
    }
  }
  // Puts the saved descriptor back as standard input and closes the copy.
  ~NullStdin() {
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    }
  }
  // A copy would restore and close the same saved descriptor twice.
  NullStdin(const NullStdin&) = delete;
  NullStdin& operator=(const NullStdin&) = delete;

private:
  int saved_ = -1;
};

// A failed ASSERT here returns only from CopyTree, so the calling test continues after the failure
// is recorded.
void CopyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "cannot copy " << from << " to " << to << ": " << ec.message();
}

}  // namespace

void InstallerSandbox::SetUp() {
  // mkdtemp creates the folder with mode 0700.
  char tmpl[] = "/tmp/orvo-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // dir_ ends in '/', so every sandbox path is dir_ followed by a subfolder name.
  dir_ = std::string(tmpl) + "/";
  // Readable by everyone, so that an unprivileged run can reach the installer.
  ::chmod(tmpl, 0755);
  for (const char* sub : {"setup", "product", "work", "root", "tmp"}) fs::create_directories(dir_ + sub);
  // The earlier value is kept in an optional so TearDown can either restore it or unset the
  // variable.
  if (const char* v = ::getenv("SETUP_SYSROOT")) savedSysroot_ = v;
  ::setenv("SETUP_SYSROOT", Root().c_str(), 1);
}

InstallerSandbox::InstallerSandbox() = default;
InstallerSandbox::~InstallerSandbox() = default;

void InstallerSandbox::TearDown() {
  // The window manager is killed and waited for, up to 10 s, before the display it runs on is
  // released.
  if (windowManager_) {
    Kill(*windowManager_);
    Finish(*windowManager_, std::chrono::seconds(10));
    windowManager_.reset();
  }
  desktop_.reset();
  if (savedSysroot_) ::setenv("SETUP_SYSROOT", savedSysroot_->c_str(), 1);
  else ::unsetenv("SETUP_SYSROOT");
  // dir_ stays empty when mkdtemp failed in SetUp, so there is nothing to remove.
  if (dir_.empty()) return;
  std::error_code ec;
  // Read-only folders would stop the removal for an unprivileged user.
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_symlink()) ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
  fs::remove_all(dir_, ec);
}

// ORVO_BUILD_DIR when set and non-empty; otherwise the parent of the executable's folder, e.g.
// /b/tests/suite gives /b/.
std::string InstallerSandbox::BuildDir() {
  const char* build = ::getenv("ORVO_BUILD_DIR");
  if (build && *build) return Complete(build);
  // tests/<suite> lies inside the build folder.
  return Complete(fs::path(ExeFolder()).parent_path().string());
}

std::string InstallerSandbox::SourceDir() {
  const char* source = ::getenv("ORVO_SOURCE_DIR");
  if (source && *source) return Complete(source);
  // Three levels above this source file, the same fallback DemoResources uses.
  return Complete(fs::path(__FILE__).parent_path().parent_path().parent_path().string());
}

void InstallerSandbox::UseDemoSetup() { CopyTree(SourceDir() + "resources/setup", SetupDir()); }
void InstallerSandbox::UseDemoProduct() { CopyTree(SourceDir() + "resources/product", ProductDir()); }

// setup-pack lies at the top of the build folder; Run is called with program and arguments only.
InstallerSandbox::RunResult InstallerSandbox::RunSetupPack(const std::vector<std::string>& args) {
  return Run(BuildDir() + "setup-pack", args);
}

// Writes an installer without setup-pack: the setup and product folders are packaged in this
// process as resources SETUP and PRODUCT, each file of setup-ui becomes one more resource named by
// its relative path, and WriteBundle writes them with the stub.
std::string InstallerSandbox::BuildUncheckedInstaller(const std::string& name) {
  // Every file below folder, named by its relative path, in byte order.
  auto files = [](const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;  // name, path
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), folder).generic_string(), e.path().string());
    // Sorting by name makes the order independent of directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
  };
  // Each file is loaded whole into memory and added under its relative name; the committed package
  // is returned as a byte copy of the output stream.
  auto package = [&](const std::string& folder) {
    TSetupPackageBuilder builder;
    for (const auto& [entry, path] : files(folder)) {
      TMemoryStream data;
      data.LoadFromFile(path);
      builder.Add(data, entry);
    }
    TMemoryStream out;
    builder.Commit(out, 1);
    return std::vector<std::uint8_t>(out.Memory(), out.Memory() + out.Size());
  };
  const std::string stub = ReadFile(BuildDir() + "setup-stub");
  // The resources' bytes, kept while the bundle is written.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> data = {{"SETUP", package(SetupDir())},
                                                                         {"PRODUCT", package(ProductDir())}};
  std::error_code ec;
  if (fs::is_directory(BuildDir() + "setup-ui", ec))
    for (const auto& [entry, path] : files(BuildDir() + "setup-ui")) {
      const std::string bytes = ReadFile(path);
      data.emplace_back(entry, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
  std::vector<platform::BundleResource> resources;
  // resources is filled only after data is complete, so no later emplace_back moves the elements
  // it is made from.
  for (const auto& [entry, bytes] : data) resources.push_back({entry, bytes});
  const std::string out = Work(name);
  const platform::BundleStatus status =
      platform::WriteBundle(out, std::vector<std::uint8_t>(stub.begin(), stub.end()), resources);
  // On failure the test is marked failed and an empty path is returned for the caller to check.
  if (!status) {
    ADD_FAILURE() << "cannot write " << out << ": " << status.message;
    return std::string();
  }
  return out;
}

std::string InstallerSandbox::BuildInstaller(const std::string& name) {
  const std::string out = Work(name);
  std::vector<std::string> args = {"installer", "--stub", BuildDir() + "setup-stub", "--setup", SetupDir(),
                                   "--product", ProductDir(), "-o", out};
  // A build without the window module makes installers that run unattended only.
  std::error_code ec;
  // Without a setup-ui folder in the build, --no-ui is passed to setup-pack.
  if (!fs::is_directory(BuildDir() + "setup-ui", ec)) args.push_back("--no-ui");
  RunResult r = RunSetupPack(args);
  // A non-zero exit marks the test failed and returns an empty path; stderr goes into the message.
  if (r.exitCode != 0) {
    ADD_FAILURE() << "setup-pack installer failed (" << r.exitCode << "): " << r.err;
    return std::string();
  }
  return out;
}

InstallerSandbox::RunResult InstallerSandbox::Run(const std::string& program, const std::vector<std::string>& args,
                                                  const Environment& env, std::chrono::seconds limit) {
  // When Start fails it has already recorded the failure, and a default RunResult is returned.
  std::unique_ptr<Background> run = Start(program, args, env);
  return run ? Finish(*run, limit) : RunResult();
}

std::unique_ptr<InstallerSandbox::Background> InstallerSandbox::Start(const std::string& program,
                                                                      const std::vector<std::string>& args,
                                                                      const Environment& env) {
  // Looked up once per process; setsid is optional, env is required.
  static const std::string envProgram = platform::FindProgram("env");
  static const std::string setsidProgram = platform::FindProgram("setsid");
  if (envProgram.empty()) {
    ADD_FAILURE() << "the program \"env\" is not in PATH";
    return nullptr;
  }
  // Baseline environment: the sandbox root and tmp folder, an English UTF-8 locale, and each
  // variable mapped to nullopt is removed so values from the test's own environment cannot reach
  // the child.
  Environment all = {
      {"SETUP_SYSROOT", Root()},
      {"TMPDIR", dir_ + "tmp"},
      {"LANG", "en_US.UTF-8"},
      {"LC_ALL", std::nullopt},
      {"LC_MESSAGES", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"XDG_CURRENT_DESKTOP", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"PKEXEC_UID", std::nullopt},
      {"SUDO_UID", std::nullopt},
      {"SETUP_DRY_RUN", std::nullopt},
      {"SETUP_WINVER", std::nullopt},
      {"SETUP_OPENER", std::nullopt},
      {"ORVO_PLAYER_LOG", std::nullopt},
      {"ORVO_RODURIRE_LOG", std::nullopt},
      {"ORVO_ADDON_LOG", std::nullopt},
  };
  // Caller entries replace or add to the baseline, e.g. Desktop() turns the removed DISPLAY into
  // the Xvfb display.
  for (const auto& [name, value] : env) all[name] = value;

  // setsid: a session without a controlling terminal; env: the variables.
  std::vector<std::string> argv;
  // --wait makes setsid wait for the child, so the status collected is the program's own; without
  // setsid, env is started directly in the test's session.
  if (!setsidProgram.empty()) argv = {setsidProgram, "--wait"};
  argv.push_back(envProgram);
  // All -u options come before any NAME=VALUE, since env takes the first word after the
  // assignments as the command.
  for (const auto& [name, value] : all)
    if (!value) argv.insert(argv.end(), {"-u", name});
  for (const auto& [name, value] : all)
    if (value) argv.push_back(name + "=" + *value);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  auto run = std::make_unique<Background>();
  run->program = program;
  platform::SpawnOptions options;
  options.captureOutput = true;
  // Path search is off, so argv[0] must be the full path FindProgram returned.
  options.searchPath = false;
  bool started;
  {
    // /dev/null is standard input only for the duration of the spawn; the test's own input is
    // restored right after.
    NullStdin null;
    started = run->process.Start(argv, options);
  }
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": " << platform::ErrorMessage(errno);
    return nullptr;
  }
  return run;
}

// A negative pid signals the whole process group; setsid made the child a group leader, so this
// reaches everything it started. The pid is then signalled on its own for the case without setsid.
void InstallerSandbox::Kill(Background& run) {
  ::kill(-run.process.Pid(), SIGKILL);  // the session setsid made, with everything in it
  ::kill(run.process.Pid(), SIGKILL);
}

// Output is appended to run.result through the callbacks; Wait returns non-zero when the limit
// passes, after which the child is killed and given 10 s more so its remaining output and exit
// code are collected.
InstallerSandbox::RunResult InstallerSandbox::Finish(Background& run, std::chrono::seconds limit) {
  RunResult& r = run.result;
  auto out = [&](const char* b, size_t n) { r.out.append(b, n); };
  auto err = [&](const char* b, size_t n) { r.err.append(b, n); };
  if (run.process.Wait(limit, out, err) != 0) {
    r.timedOut = true;
    Kill(run);
    run.process.Wait(std::chrono::seconds(10), out, err);
    ADD_FAILURE() << run.program << " did not end within " << limit.count() << " s and was killed";
  }
  r.exitCode = run.process.ExitCode();
  return r;
}

// Runs only as root with setpriv available; otherwise nullopt lets the caller skip the check.
std::optional<InstallerSandbox::RunResult> InstallerSandbox::RunUnprivileged(const std::string& program,
                                                                            const std::vector<std::string>& args,
                                                                            const Environment& env) {
  static const std::string setpriv = platform::FindProgram("setpriv");
  if (::geteuid() != 0 || setpriv.empty()) return std::nullopt;
  // The unprivileged account writes its temporary files and its sandbox paths.
  for (const char* sub : {"root", "tmp"}) ::chmod((dir_ + sub).c_str(), 01777);
  // Switches to uid and gid 65534 with no supplementary groups; setpriv itself goes through Run,
  // so the setsid and env wrapping still apply.
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
  all.insert(all.end(), args.begin(), args.end());
  return Run(setpriv, all, env);
}

// Sorted listing relative to Root(under): directories end in '/', symlinks show as "name ->
// target" and are not followed. A missing base gives an empty list, and an error ends the listing
// early.
std::vector<std::string> InstallerSandbox::FileTree(const std::string& under) const {
  std::vector<std::string> out;
  const fs::path base = Root(under);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(base).generic_string();
    if (it->is_symlink(ec)) rel += " -> " + fs::read_symlink(it->path(), ec).string();
    else if (it->is_directory(ec)) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Drops directory entries only; symlinks stay, including links to directories, since their entries
// never end in '/'.
std::vector<std::string> InstallerSandbox::Files(const std::string& under) const {
  std::vector<std::string> out;
  for (auto& e : FileTree(under))
    if (e.back() != '/') out.push_back(e);
  return out;
}

std::optional<std::string> InstallerSandbox::SandboxFile(const std::string& rel) const {
  std::string data;
  // nullopt when the file cannot be read.
  if (!platform::ReadWholeFile(Root(rel), data)) return std::nullopt;
  return data;
}

bool InstallerSandbox::SandboxExists(const std::string& rel) const {
  struct stat st;
  // lstat, so a dangling symlink still counts as present.
  return ::lstat(Root(rel).c_str(), &st) == 0;
}

std::optional<platform::RegValue> InstallerSandbox::Setting(const std::string& keyPath, const std::string& name,
                                                            platform::RegRoot root, platform::RegView view) const {
  // nullopt when the key cannot be opened or the value cannot be read.
  platform::RegKeyPtr key = platform::RegOpen(root, view, keyPath, false);
  platform::RegValue value;
  if (!key || !key->Read(name, value)) return std::nullopt;
  return value;
}

bool InstallerSandbox::SettingKeyExists(const std::string& keyPath, platform::RegRoot root,
                                        platform::RegView view) const {
  return platform::RegOpen(root, view, keyPath, false) != nullptr;
}

std::map<std::string, platform::RegValue> InstallerSandbox::SettingValues(const std::string& keyPath,
                                                                          platform::RegRoot root,
                                                                          platform::RegView view) const {
  std::map<std::string, platform::RegValue> out;
  platform::RegKeyPtr key = platform::RegOpen(root, view, keyPath, false);
  std::vector<std::string> names;
  // A missing key or a failed listing gives an empty map; values that fail to read are left out.
  if (!key || !key->ValueNames(names)) return out;
  for (const auto& name : names) {
    platform::RegValue value;
    if (key->Read(name, value)) out[name] = value;
  }
  return out;
}

void InstallerSandbox::WriteFile(const std::string& path, const std::string& data) {
  // Creates the parent folders first, then replaces any earlier content.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string InstallerSandbox::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns "" on success or a message; xdotool is required first because every later interaction
// uses it.
std::string InstallerSandbox::StartDesktop(const std::string& screen) {
  xdotool_ = platform::FindProgram("xdotool");
  if (xdotool_.empty()) return "xdotool is not installed";
  desktop_ = std::make_unique<XvfbServer>();
  if (!desktop_->Start(screen)) return desktop_->Error();
  return "";
}

InstallerSandbox::Environment InstallerSandbox::Desktop() const {
  // Without a desktop DISPLAY is set to an empty string rather than removed.
  return {{"DISPLAY", desktop_ ? desktop_->Display() : std::string()}};
}

InstallerSandbox::RunResult InstallerSandbox::Xdotool(const std::vector<std::string>& args) {
  return Run(xdotool_, args, Desktop());
}

// The title is used as an anchored regular expression for the full window name; polling runs every
// 100 ms and at least once even with a zero limit, and the first matching window id is returned,
// or "" on timeout.
std::string InstallerSandbox::WaitForWindow(const std::string& title, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    RunResult r = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (r.exitCode == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < end);
  return "";
}

std::string InstallerSandbox::BindKeys(const std::vector<std::string>& keysyms) {
  const std::string xmodmap = platform::FindProgram("xmodmap");
  if (xmodmap.empty()) return "xmodmap is not installed";
  // Keys without a symbol are listed as "keycode  N =".
  RunResult table = Run(xmodmap, {"-pke"}, Desktop());
  std::vector<std::string> spare;
  std::istringstream lines(table.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string keycode, number, equals, symbol;
    if (words >> keycode >> number >> equals && keycode == "keycode" && equals == "=" && !(words >> symbol))
      spare.push_back(number);
  }
  if (spare.size() < keysyms.size()) return "no spare keys on the desktop's keyboard";
  std::vector<std::string> args;
  // Keysyms are assigned from the last spare code backwards: spares 8, 93, 255 with keysyms {a, b}
  // give 255 = a and 93 = b.
  for (size_t i = 0; i < keysyms.size(); ++i) {
    args.push_back("-e");
    args.push_back("keycode " + spare[spare.size() - 1 - i] + " = " + keysyms[i]);
  }
  RunResult r = Run(xmodmap, args, Desktop());
  return r.exitCode == 0 ? "" : "xmodmap failed: " + r.err;
}

void InstallerSandbox::PressKey(const std::string& window, const std::string& key) {
  // --sync waits until focus has moved, so the key reaches this window.
  EXPECT_EQ(Xdotool({"windowfocus", "--sync", window}).exitCode, 0);
  EXPECT_EQ(Xdotool({"key", key}).exitCode, 0);
}

void InstallerSandbox::ClickAt(const std::string& window, int x, int y) {
  // Coordinates are relative to the window; --sync waits for the pointer to arrive before
  // clicking.
  EXPECT_EQ(Xdotool({"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y)}).exitCode, 0);
  EXPECT_EQ(Xdotool({"click", "1"}).exitCode, 0);
}

void InstallerSandbox::TypeInto(const std::string& window, const std::string& text) {
  EXPECT_EQ(Xdotool({"windowfocus", "--sync", window}).exitCode, 0);
  // Types with 5 ms between keystrokes.
  EXPECT_EQ(Xdotool({"type", "--delay", "5", text}).exitCode, 0);
}

void InstallerSandbox::Screenshot(const std::string& name) {
  // Written below the build folder by the tests/x11-grab helper; its result is not checked.
  const std::string dir = BuildDir() + "screenshots/xvfb/";
  fs::create_directories(dir);
  Run(BuildDir() + "tests/x11-grab", {dir + name + ".png"}, Desktop());
}

std::string InstallerSandbox::GrabArea(const std::string& window, int x, int y, int width, int height,
                                       const std::string& name) {
  const std::string dir = BuildDir() + "screenshots/xvfb/";
  fs::create_directories(dir);
  const std::string path = dir + name + ".png";
  // The old image is removed first, so a failed grab reads back empty instead of a stale file.
  fs::remove(path);
  // The window must be a decimal id as WaitForWindow returns it; stoull throws otherwise.
  Run(BuildDir() + "tests/x11-grab",
      {path, std::to_string(std::stoull(window)), std::to_string(x), std::to_string(y), std::to_string(width),
       std::to_string(height)},
      Desktop());
  return ReadFile(path);
}

std::string InstallerSandbox::StartWindowManager() {
  // The window manager needs a running desktop.
  if (!desktop_) return "no desktop";
  const std::string openbox = platform::FindProgram("openbox");
  if (openbox.empty()) return "openbox is not installed";
  windowManager_ = Start(openbox, {"--sm-disable"}, Desktop());
  // It runs once it has claimed the screen: the root window names it.
  for (int i = 0; i < 100; ++i) {
    RunResult r = Run(platform::FindProgram("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, Desktop());
    if (r.out.find("window id") != std::string::npos) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "openbox did not start";
}

void InstallerSandbox::RequestClose(const std::string& window) {
  // CloseWindow runs in this process, not in a child, so DISPLAY is pointed at the Xvfb display
  // for the call and then restored or unset; desktop_ must already exist.
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before ? before : "";
  ::setenv("DISPLAY", desktop_->Display().c_str(), 1);
  EXPECT_TRUE(platform::CloseWindow(std::stoull(window)));
  if (before) ::setenv("DISPLAY", saved.c_str(), 1);
  else ::unsetenv("DISPLAY");
}

std::string InstallerSandbox::WindowProperty(const std::string& window, const std::string& property) {
  const std::string xprop = platform::FindProgram("xprop");
  if (xprop.empty()) return "";
  // Returns xprop's raw output, or "" when xprop is missing.
  return Run(xprop, {"-id", window, property}, Desktop()).out;
}
