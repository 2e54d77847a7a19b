// The installer trusts none of its own bytes unchecked: the demo installer
// with one byte flipped, in its program, in any of its resources, in the
// table or in the trailer, runs unattended and silent and stops before it
// changes anything, with "Package was corrupted". setup-pack verify refuses
// the same files and names the SHA-256 of a good one.
#include <elf.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "InstallerSandbox.h"
#include "Platform.h"
#include "ResourceBundle.h"

namespace fs = std::filesystem;

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORVO";

struct Place {
  std::string what;
  std::uint64_t at;
};

template <typename T>
T At(const std::string& bytes, std::uint64_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Bytes of the executable part that neither the kernel nor the dynamic
// loader needs and that a silent run never executes or reads, so that the
// run reaches its own check. A byte the loader does need (a program header,
// the dynamic section, relocations) or code run at start-up would stop the
// program before it could check anything, or let it crash; these bytes
// would otherwise go unnoticed, which is what the check is for.
std::vector<Place> ExecutablePlaces(const std::string& exe) {
  std::vector<Place> places;
  const auto eh = At<Elf64_Ehdr>(exe, 0);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return places;
  // The padding of the identification: no reader looks at it.
  places.push_back({"ELF identification padding", EI_PAD + 2});

  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i)
    sections[i] = At<Elf64_Shdr>(exe, eh.e_shoff + i * eh.e_shentsize);
  if (eh.e_shstrndx >= sections.size()) return places;
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  auto name = [&](const Elf64_Shdr& s) { return std::string(exe.c_str() + names.sh_offset + s.sh_name); };
  auto section = [&](const std::string& wanted) -> const Elf64_Shdr* {
    for (const Elf64_Shdr& s : sections)
      if (name(s) == wanted) return &s;
    return nullptr;
  };
  // Loaded, but read by nobody at run time.
  if (const Elf64_Shdr* s = section(".note.gnu.build-id"))
    places.push_back({"build-id note", s->sh_offset + s->sh_size - 1});
  // Never loaded: the section headers, their names, the compiler's note and
  // the debug link are for tools, and the loader maps segments only.
  if (const Elf64_Shdr* s = section(".comment")) places.push_back({".comment", s->sh_offset + 3});
  if (const Elf64_Shdr* s = section(".gnu_debuglink")) places.push_back({"debug link", s->sh_offset + 1});
  places.push_back({"section names", names.sh_offset + names.sh_size / 2});
  places.push_back({"section header table (alignment of the last section)",
                    eh.e_shoff + std::uint64_t(eh.e_shnum - 1) * eh.e_shentsize + offsetof(Elf64_Shdr, sh_addralign) + 6});
  // The filler between the file bytes of the first two loaded segments.
  std::vector<Elf64_Phdr> loads;
  for (std::size_t i = 0; i < eh.e_phnum; ++i) {
    const auto ph = At<Elf64_Phdr>(exe, eh.e_phoff + i * eh.e_phentsize);
    if (ph.p_type == PT_LOAD) loads.push_back(ph);
  }
  if (loads.size() >= 2 && loads[0].p_offset + loads[0].p_filesz < loads[1].p_offset)
    places.push_back({"filler between segments", loads[0].p_offset + loads[0].p_filesz + 1});
  // Read-only data and code of paths a silent run never takes: a message
  // of another refusal, and the middle of the licence viewer's RTF reader
  // (found by its exported symbol).
  if (const auto text = exe.find("Cannot install update on"); text != std::string::npos)
    places.push_back({"message text in .rodata", text + 2});
  const Elf64_Shdr* dynsym = section(".dynsym");
  const Elf64_Shdr* code = section(".text");
  if (dynsym && code && dynsym->sh_link < sections.size()) {
    const Elf64_Shdr& strings = sections[dynsym->sh_link];
    for (std::uint64_t at = dynsym->sh_offset; at + sizeof(Elf64_Sym) <= dynsym->sh_offset + dynsym->sh_size;
         at += sizeof(Elf64_Sym)) {
      const auto sym = At<Elf64_Sym>(exe, at);
      if (std::strncmp(exe.c_str() + strings.sh_offset + sym.st_name, "_Z9qeReadRtf", 12) != 0) continue;
      if (sym.st_value >= code->sh_addr && sym.st_value + sym.st_size <= code->sh_addr + code->sh_size)
        places.push_back({"code of the RTF reader", sym.st_value - code->sh_addr + code->sh_offset + sym.st_size / 2});
      break;
    }
  }
  return places;
}

template <typename Sandbox>
class WithDamage : public Sandbox {
protected:
  // The demo installer taken apart: its bytes, the size of its program
  // part and its resources, whose offsets count from the file's start.
  struct InstallerFile {
    std::string bytes;
    std::uint64_t exeSize = 0;
    std::vector<platform::BundleEntry> entries;
    // The middle byte of the named resource; 0 (and a failure) without it.
    std::uint64_t Middle(const std::string& name) const {
      for (const platform::BundleEntry& e : entries)
        if (e.name == name) return e.offset + e.size / 2;
      ADD_FAILURE() << "no resource " << name;
      return 0;
    }
  };
  // Empty bytes (and a failure) when there is no installer or its bundle
  // cannot be read.
  InstallerFile ReadInstaller() {
    InstallerFile file;
    const std::string installer = this->Installer();
    platform::ResourceBundle bundle;
    if (installer.empty() || !bundle.Open(installer).ok()) {
      ADD_FAILURE() << "no installer with a bundle: \"" << installer << "\"";
      return file;
    }
    file.bytes = this->ReadFile(installer);
    file.exeSize = bundle.ExecutableSize();
    file.entries = bundle.Entries();
    return file;
  }
  // The bytes written as a program of the work folder, ready to run.
  std::string WriteProgram(const std::string& bytes, const std::string& name) {
    const std::string path = this->Work(name);
    this->WriteFile(path, bytes);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
  }
  // A copy of the installer with the byte at `at` changed, ready to run.
  std::string Damage(const std::string& good, std::uint64_t at, const std::string& name) {
    std::string bytes = good;
    bytes[at] = char(bytes[at] ^ 0x10);
    return WriteProgram(bytes, name);
  }
};

class DamagedInstaller : public WithDamage<DemoInstallerSandbox> {};
class DamagedInstallerWizard : public WithDamage<DemoDesktopSandbox> {
protected:
  // Waits for the run's "Setup" error box (with no wizard beside it), saves
  // a picture of it when named, presses OK and returns how the run ended;
  // nothing (with a failure) when no box came.
  std::optional<RunResult> AnswerTheSetupBox(Background& run, const std::string& picture) {
    const std::string box = WaitForWindow("Setup");
    if (box.empty()) {
      Kill(run);
      const RunResult r = Finish(run);
      ADD_FAILURE() << "no \"Setup\" box; exit " << r.exitCode << "; " << r.err;
      return std::nullopt;
    }
    EXPECT_TRUE(WaitForWindow("ORVO Setup", std::chrono::seconds(0)).empty()) << "the wizard was shown";
    if (!picture.empty()) Screenshot(picture);
    PressKey(box, "Return");
    return Finish(run);
  }
};

}  // namespace

TEST_F(DamagedInstaller, AFlippedByteAnywhereStopsTheSilentRunBeforeItChangesAnything) {
  const InstallerFile file = ReadInstaller();
  ASSERT_FALSE(file.bytes.empty());
  const std::string installer = Installer();
  const std::string& good = file.bytes;
  const std::uint64_t exeSize = file.exeSize;
  const std::vector<platform::BundleEntry>& entries = file.entries;

  const std::vector<Place> exePlaces = ExecutablePlaces(good.substr(0, exeSize));
  // Nine in the release stub; a debug or sanitizer build lacks some sections.
  ASSERT_GE(exePlaces.size(), 6u) << "the stub's layout changed: pick the places again";
  std::vector<Place> places = exePlaces;
  ASSERT_GE(entries.size(), 6u);  // SETUP, PRODUCT, the window module and its resources
  for (const platform::BundleEntry& e : entries) {
    ASSERT_GT(e.size, 0u) << e.name;
    places.push_back({e.name + ", first byte", e.offset});
    places.push_back({e.name + ", middle", e.offset + e.size / 2});
    places.push_back({e.name + ", last byte", e.offset + e.size - 1});
  }
  const std::uint64_t trailer = good.size() - platform::kBundleTrailerSize;
  const std::uint64_t sums = trailer - platform::kBundleFileSumsSize;
  const std::uint64_t table = At<std::uint64_t>(good, trailer + 16);
  places.push_back({"table, first byte", table});
  places.push_back({"table, middle", table + (sums - table) / 2});
  places.push_back({"table, last byte", sums - 1});
  places.push_back({"file CRC-32", sums + 1});
  places.push_back({"file SHA-256", sums + 4 + 17});
  places.push_back({"trailer, count", trailer + 4});
  places.push_back({"trailer, resource area", trailer + 8});
  places.push_back({"trailer, table size", trailer + 24});
  places.push_back({"trailer, checksum", trailer + 37});
  places.push_back({"trailer, magic", trailer + 44});

  struct Case {
    std::string what, program, fragment;
  };
  std::vector<Case> cases;
  for (std::size_t i = 0; i < places.size(); ++i)
    cases.push_back({places[i].what, Damage(good, places[i].at, "damaged-" + std::to_string(i)),
                     "Setup: Package was corrupted\n"});
  // A version of another layout cannot be checked: it is refused as such.
  cases.push_back({"trailer, version", Damage(good, trailer, "damaged-version"), "has the unsupported version 18."});

  const std::string dest = Root("data/ORVO");
  const std::vector<std::string> before = Files();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string log = Work("run-" + std::to_string(i) + ".log");
    const RunResult r = Run(c.program, {"/AUTO=" + dest, "/SILENT", "/LOG=" + log});
    ASSERT_FALSE(r.timedOut);
    ASSERT_LT(r.exitCode, 128) << "the installer crashed: " << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("Setup: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    const std::string logged = ReadFile(log);
    EXPECT_NE(logged.find(c.fragment.substr(7, c.fragment.size() - 8)), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Action started"), std::string::npos) << logged;
    EXPECT_FALSE(SandboxExists("data/ORVO"));
    EXPECT_EQ(Files(), before);
    EXPECT_FALSE(SettingKeyExists(kUninstallKey));
    // The packager's check refuses the same file.
    const RunResult v = RunSetupPack({"verify", c.program});
    EXPECT_EQ(v.exitCode, 1) << v.out;
    EXPECT_EQ(v.err.rfind("setup-pack: ", 0), 0u) << v.err;
  }

  // The undamaged installer installs, from the same sandbox.
  const RunResult r = Run(installer, {"/AUTO=" + dest, "/SILENT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(SandboxExists("data/ORVO/ORVO.exe"));
}

// The installer writes the product's files as they are decoded, found
// through its index of the package: an index that does not match the
// package (a packager's fault, its checksums whole) is found at the end of
// the decode, and the run takes back every file it wrote.
TEST_F(DamagedInstaller, AnIndexThatDoesNotMatchThePackageLeavesNothingInstalled) {
  const InstallerFile file = ReadInstaller();
  ASSERT_FALSE(file.bytes.empty());
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> resources;
  for (const platform::BundleEntry& e : file.entries) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(file.bytes.data()) + e.offset;
    resources.emplace_back(e.name, std::vector<std::uint8_t>(start, start + e.size));
  }
  bool shifted = false;
  for (auto& [name, bytes] : resources) {
    if (name != "PRODUCT.INDEX") continue;
    // The first entry's offset, one byte on: count, name length, name.
    ASSERT_GT(bytes.size(), 6u);
    const std::size_t at = 4 + 2 + 2 * std::size_t(bytes[4] | (bytes[5] << 8));
    ASSERT_LT(at, bytes.size());
    bytes[at] += 1;
    shifted = true;
  }
  ASSERT_TRUE(shifted) << "the installer carries no index";
  std::vector<platform::BundleResource> parts;
  for (const auto& [name, bytes] : resources) parts.push_back({name, bytes});
  std::vector<std::uint8_t> out;
  const auto* exe = reinterpret_cast<const std::uint8_t*>(file.bytes.data());
  ASSERT_TRUE(platform::BuildBundle({exe, exe + file.exeSize}, parts, out).ok());
  const std::string program = WriteProgram(std::string(out.begin(), out.end()), "wrong-index");

  // The demo's small package may be decoded before the run starts, which
  // then does not start; either way nothing stays but the destination's
  // lock file.
  auto unlocked = [this] {
    std::vector<std::string> files;
    for (const std::string& f : Files())
      if (f.rfind("var/lib/setup/locks/", 0) != 0) files.push_back(f);
    return files;
  };
  const std::vector<std::string> before = unlocked();
  const RunResult r = Run(program, {"/AUTO=" + Root("data/ORVO"), "/SILENT"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Package was corrupted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("does not match the package"), std::string::npos) << r.err;
  EXPECT_FALSE(SandboxExists("data/ORVO"));
  EXPECT_EQ(unlocked(), before);
  EXPECT_FALSE(SettingKeyExists(kUninstallKey));
  const RunResult v = RunSetupPack({"verify", program});
  EXPECT_EQ(v.exitCode, 1) << v.out;
  EXPECT_NE(v.err.find("does not match"), std::string::npos) << v.err;
}

// The installed uninstaller is a byte copy of the installer: the same file,
// the same checksums, the same SHA-256, which setup-pack verify prints as
// sha256sum does.
TEST_F(DamagedInstaller, TheInstallerAndItsUninstallerCopyVerify) {
  const std::string installer = Installer();
  ASSERT_FALSE(installer.empty());
  const RunResult v = RunSetupPack({"verify", installer});
  ASSERT_EQ(v.exitCode, 0) << v.err;
  ASSERT_EQ(v.out.rfind("OK\n", 0), 0u) << v.out;
  const std::string line = v.out.substr(3);
  EXPECT_EQ(line.size(), 64 + 2 + installer.size() + 1) << line;
  EXPECT_EQ(line.substr(64), "  " + installer + "\n");
  const std::string sha256sum = platform::FindProgram("sha256sum");
  if (!sha256sum.empty()) {
    const RunResult s = Run(sha256sum, {installer});
    EXPECT_EQ(s.out, line);
  }

  const std::string dest = Root("data/ORVO");
  ASSERT_EQ(Run(installer, {"/AUTO=" + dest, "/SILENT"}).exitCode, 0);
  const std::string uninstaller = dest + "/Uninstall.exe";
  const RunResult u = RunSetupPack({"verify", uninstaller});
  EXPECT_EQ(u.exitCode, 0) << u.err;
  EXPECT_EQ(u.out, "OK\n" + line.substr(0, 64) + "  " + uninstaller + "\n");
}

// The wizard's run waits for the same check: started unattended with its
// windows (/AUTO without /SILENT), a damaged installer shows the error in the
// "Setup" box instead of the wizard and writes nothing. A damaged window
// module cannot show the box: the error goes to standard error alone.
TEST_F(DamagedInstallerWizard, TheAutomaticWizardStopsBeforeItChangesAnything) {
  const InstallerFile file = ReadInstaller();
  ASSERT_FALSE(file.bytes.empty());
  const std::string& good = file.bytes;
  std::vector<Place> places;
  for (const Place& p : ExecutablePlaces(good.substr(0, file.exeSize)))
    if (p.what == ".comment" || p.what == "code of the RTF reader") places.push_back(p);
  ASSERT_EQ(places.size(), 2u);
  for (const char* name : {"PRODUCT", "TWIZARDFORM", "QELDEFAULTSKIN"}) places.push_back({name, file.Middle(name)});
  const std::uint64_t module = file.Middle("SETUPUI");

  const std::string dest = Root("data/ORVO");
  const std::vector<std::string> before = Files();
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(places[i].what);
    const std::string damaged = Damage(good, places[i].at, "wizard-" + std::to_string(i));
    auto run = Start(damaged, {"/AUTO=" + dest}, Desktop());
    const std::optional<RunResult> answered = AnswerTheSetupBox(*run, "");
    if (!answered) continue;
    const RunResult& r = *answered;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Setup: Package was corrupted\n"), std::string::npos) << r.err;
    EXPECT_FALSE(SandboxExists("data/ORVO"));
    EXPECT_EQ(Files(), before);
  }

  // A damaged window module: the stub draws a "Setup" box of its own, with
  // the message, and ends when OK is pressed. Started with and without
  // switches, as from a terminal and as a double-clicked download.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/AUTO=" + dest}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "no switches" : args[0]);
    auto run = Start(Damage(good, module, "wizard-module"), args, Desktop());
    const std::optional<RunResult> answered =
        AnswerTheSetupBox(*run, args.empty() ? "damaged-module-box" : "damaged-module-box-auto");
    if (!answered) continue;
    const RunResult& r = *answered;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("Setup: Package was corrupted\nThe resource \"SETUPUI\"", 0), 0u) << r.err;
    EXPECT_FALSE(SandboxExists("data/ORVO"));
    EXPECT_EQ(Files(), before);
  }
}
