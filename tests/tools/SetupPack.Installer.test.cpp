// "setup-pack installer": runs the built tool and reads the installer it
// writes back through the bundle and package readers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SetupPackRun.h"
#include "Platform.h"
#include "ResourceBundle.h"
#include "Setup.Core.Package.h"

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

// The defaulted == compares name and data, so EXPECT_EQ on vectors checks order, names and bytes
// together.
struct PackageEntry {
  std::string name, data;
  bool operator==(const PackageEntry&) const = default;
};

// The entries of one package of an installer's bundle, in table order.
std::vector<PackageEntry> ReadPackage(const platform::ResourceBundle& bundle, const char* resource) {
  std::vector<std::uint8_t> bytes;
  platform::BundleStatus status = bundle.Read(resource, bytes);
  // EXPECT and not ASSERT: a fatal gtest assertion needs a function returning void, and this one
  // returns the entries.
  EXPECT_TRUE(status.ok()) << status.message;
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  // Rewinding lets the reader see the package from its first byte.
  stream.Seek(0, TSeekOrigin::soBeginning);
  TSetupPackageReader reader(stream);
  std::vector<PackageEntry> out;
  // Entries are extracted one by one by the names in the package's table, so the result keeps
  // table order.
  for (int i = 0; i < reader.FileTable().Count(); ++i) {
    const std::string name = reader.FileTable().Items(i).Name;
    std::unique_ptr<TMemoryStream> data;
    EXPECT_TRUE(reader.Extract(name, data));
    out.push_back({name, std::string(reinterpret_cast<const char*>(data->Memory()), std::size_t(data->Size()))});
  }
  return out;
}

// Unlike the check tests, this fixture writes its own small setup and product folders. Only
// English.lng comes from the example.
class SetupPackInstaller : public ::testing::Test {
protected:
  void SetUp() override {
    const char* build = std::getenv("ORVO_BUILD_DIR");
    tool_ = (fs::path(build ? build : ".") / "setup-pack").string();
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    dir_ = fs::temp_directory_path() / ("orvo-installer-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A stand-in for the setup executable: the tool copies it byte for byte.
    WriteAll(dir_ / "stub", "#!/bin/sh\necho stub\n");
    // A script that installs every product file, and the worked example's
    // texts: the tool checks both before it packs them.
    WriteAll(dir_ / "setup/Install.xml", kScript);
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    english_ = ReadAll(fs::path(source ? source : ".") / "examples/hello/setup/English.lng");
    // A wrong source folder shows up here as an empty read and stops the test early.
    ASSERT_FALSE(english_.empty());
    WriteAll(dir_ / "setup/English.lng", english_);
    WriteAll(dir_ / "product/ORVO.exe", "#!/bin/sh\n");
    WriteAll(dir_ / "product/Skins/Dark/Skin.ini", "[Skin]\n");
    WriteAll(dir_ / "product/Skins/Light/Skin.ini", "[Skin]\nLight=1\n");
    // A zero-byte file must still be packed, while the file-less folder below it is not and draws
    // a warning.
    WriteAll(dir_ / "product/Empty.txt", "");
    fs::create_directories(dir_ / "product/NoFiles/Deeper");
  }
  void TearDown() override { fs::remove_all(dir_); }

  ToolRun Run(std::vector<std::string> args) { return RunTool(tool_, std::move(args)); }

  // The stand-in stub has no window module: the installer runs unattended only.
  std::vector<std::string> Args(const std::string& out = "ORVO-Setup") const {
    return {"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o", P(out), "--no-ui"};
  }
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }

  // The script names every product file. The two Skin.ini entries give their source path
  // explicitly.
  static constexpr char kScript[] =
      "<Install><product><Settings><S name=\"ProductName\" value=\"ORVO\"/></Settings><Components>"
      "<File name=\"$DEST/Empty.txt\"/><File name=\"$DEST/ORVO.exe\"/>"
      "<File name=\"$DEST/Skins/Dark/Skin.ini\">Skins/Dark/Skin.ini</File>"
      "<File name=\"$DEST/Skins/Light/Skin.ini\">Skins/Light/Skin.ini</File>"
      "</Components></product></Install>";

  std::string tool_;
  fs::path dir_;
  std::string english_;
};

}  // namespace

TEST_F(SetupPackInstaller, PacksBothFoldersBehindTheStub) {
  ToolRun r = Run(Args());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // A folder without files is not packed, and the tool says so.
  EXPECT_EQ(r.err, P("product/NoFiles") +
                       ": warning: the folder holds no file: a package holds only files, so it is not packed and not "
                       "installed\n");

  struct stat st;
  ASSERT_EQ(::stat(P("ORVO-Setup").c_str(), &st), 0);
  // The written installer must be executable by its owner.
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the installer is not executable";

  platform::ResourceBundle bundle;
  ASSERT_TRUE(bundle.Open(P("ORVO-Setup")).ok());
  // The bundle starts with the stub's bytes unchanged. ExecutableSize is the length of that
  // leading part.
  EXPECT_EQ(ReadAll(P("ORVO-Setup")).substr(0, bundle.ExecutableSize()), ReadAll(P("stub")));
  // Three resources in this order: the setup package, the product package, and the product's
  // index.
  ASSERT_EQ(bundle.Count(), 3u);
  EXPECT_EQ(bundle.Entry(0).name, "SETUP");
  EXPECT_EQ(bundle.Entry(1).name, "PRODUCT");
  EXPECT_EQ(bundle.Entry(2).name, "PRODUCT.INDEX");

  // English.lng comes before Install.xml because the setup package's entries are sorted by name.
  EXPECT_EQ(ReadPackage(bundle, "SETUP"), (std::vector<PackageEntry>{
                                              {"English.lng", english_},
                                              {"Install.xml", kScript},
                                          }));
  // Paths relative to the folder with "/", sorted; empty files kept, empty folders not.
  EXPECT_EQ(ReadPackage(bundle, "PRODUCT"), (std::vector<PackageEntry>{
                                                {"Empty.txt", ""},
                                                {"ORVO.exe", "#!/bin/sh\n"},
                                                {"Skins/Dark/Skin.ini", "[Skin]\n"},
                                                {"Skins/Light/Skin.ini", "[Skin]\nLight=1\n"},
                                            }));

  // The same folders give the same bytes; the level changes them.
  ASSERT_EQ(Run(Args("again")).code, 0);
  // Two runs on the same folders must give byte-identical installers, so nothing that varies
  // between runs may enter the file.
  EXPECT_EQ(ReadAll(P("again")), ReadAll(P("ORVO-Setup")));
  auto level0 = Args("level0");
  level0.insert(level0.end(), {"--level", "0"});
  ASSERT_EQ(Run(level0).code, 0);
  // Level 0 gives different bytes, but the same four entries still read back.
  EXPECT_NE(ReadAll(P("level0")), ReadAll(P("ORVO-Setup")));
  platform::ResourceBundle stored;
  ASSERT_TRUE(stored.Open(P("level0")).ok());
  EXPECT_EQ(ReadPackage(stored, "PRODUCT").size(), 4u);
}

// The product's files go in the order the script installs them, so that
// the installer can write each as the decoder passes it; the index beside
// the package is the package's own table.
TEST_F(SetupPackInstaller, ProductFilesGoInTheOrderTheScriptInstallsThem) {
  // The script names the light skin in lower case, and ORVO.exe twice, once as the source of
  // Copy/ORVO.exe.
  WriteAll(dir_ / "setup/Install.xml",
           "<Install><product><Settings><S name=\"ProductName\" value=\"ORVO\"/></Settings><Components>"
           "<File name=\"$DEST/Skins/Light/Skin.ini\">skins/light/skin.ini</File>"
           "<File name=\"$DEST/ORVO.exe\"/>"
           "<File name=\"$DEST/Copy/ORVO.exe\">ORVO.exe</File>"
           "<File name=\"$DEST/Skins/Dark/Skin.ini\">Skins/Dark/Skin.ini</File>"
           "</Components></product></Install>");
  const ToolRun r = Run(Args());
  ASSERT_EQ(r.code, 0) << r.err;
  platform::ResourceBundle bundle;
  ASSERT_TRUE(bundle.Open(P("ORVO-Setup")).ok());
  std::vector<std::string> names;
  for (const PackageEntry& e : ReadPackage(bundle, "PRODUCT")) names.push_back(e.name);
  // Named once each, whatever the case; the file the script does not name last.
  EXPECT_EQ(names, (std::vector<std::string>{"Skins/Light/Skin.ini", "ORVO.exe", "Skins/Dark/Skin.ini", "Empty.txt"}));

  std::vector<std::uint8_t> product, index;
  ASSERT_TRUE(bundle.Read("PRODUCT", product).ok());
  ASSERT_TRUE(bundle.Read("PRODUCT.INDEX", index).ok());
  TMemoryStream stream;
  stream.WriteBuffer(product.data(), std::int64_t(product.size()));
  stream.Seek(0, TSeekOrigin::soBeginning);
  TSetupPackageReader reader(stream);
  // PRODUCT.INDEX holds exactly the table bytes the package reader finds at the start of PRODUCT.
  EXPECT_EQ(std::string(index.begin(), index.end()), reader.TableBytes());
  EXPECT_EQ(Run({"verify", P("ORVO-Setup")}).code, 0);
}

TEST_F(SetupPackInstaller, RefusesBadInputAndLeavesTheOutputAlone) {
  // Each failing case below targets this very file through Args(). Its unchanged content proves a
  // refused run neither truncates nor replaces the output.
  WriteAll(dir_ / "ORVO-Setup", "earlier installer");
  // A complete installer is written so that it can serve below as a stub that already carries a
  // bundle.
  ASSERT_EQ(Run({"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o",
                 P("bundled"), "--no-ui"})
                .code,
            0);
  WriteAll(dir_ / "empty-stub", "");
  fs::create_directories(dir_ / "no-files/sub");
  WriteAll(dir_ / "case/readme.txt", "a");
  WriteAll(dir_ / "case/README.TXT", "b");
  WriteAll(dir_ / "shares/Install.xml", "product's own");
  WriteAll(dir_ / "linked/a.txt", "a");
  fs::create_symlink("a.txt", dir_ / "linked/b.txt");
  WriteAll(dir_ / "fifo/a.txt", "a");
  // A FIFO is neither a regular file nor a folder, so it gets its own finding.
  ASSERT_EQ(::mkfifo(P("fifo/pipe").c_str(), 0644), 0);
  WriteAll(dir_ / "badname/ok.txt", "a");
  WriteAll(dir_ / "badname/bad\xff.txt", "b");
  const std::string big = dir_ / "damaged-stub";
  {
    std::string bundled = ReadAll(P("bundled"));
    // The flipped bit lies in the trailer, so the file still looks like a bundle but cannot be
    // read. Its message is only partly fixed.
    bundled[bundled.size() - 30] ^= 1;  // inside the trailer: damaged, still marked as a bundle
    WriteAll(big, bundled);
  }

  struct Case {
    const char* what;
    std::string option, value, message;
  };
  const std::vector<Case> cases = {
      {"missing stub", "--stub", P("nothing"), "cannot read the stub \"" + P("nothing") + "\": No such file or directory"},
      {"stub is a folder", "--stub", P("setup"), "the stub \"" + P("setup") + "\" is not a regular file"},
      {"empty stub", "--stub", P("empty-stub"), "the stub \"" + P("empty-stub") + "\" is empty"},
      {"stub with a bundle", "--stub", P("bundled"),
       "the stub \"" + P("bundled") + "\" already carries a resource bundle; use the bare setup executable"},
      {"stub with a damaged bundle", "--stub", big, ""},
      {"missing setup folder", "--setup", P("nothing"),
       "cannot read the setup folder \"" + P("nothing") + "\": No such file or directory"},
      {"setup folder is a file", "--setup", P("stub"), "the setup folder \"" + P("stub") + "\" is not a folder"},
      {"product folder without files", "--product", P("no-files"),
       "the product folder \"" + P("no-files") + "\" holds no files"},
      {"names differ only in case", "--product", P("case"),
       "entry names \"PRODUCT:README.TXT\" and \"PRODUCT:readme.txt\" are the same without regard to case"},
      {"name in both packages", "--product", P("shares"),
       "entry names \"SETUP:Install.xml\" and \"PRODUCT:Install.xml\" are the same without regard to case"},
      {"symbolic link", "--product", P("linked"),
       "\"" + P("linked/b.txt") + "\" is a symbolic link; a package holds only files"},
      {"fifo", "--product", P("fifo"), "\"" + P("fifo/pipe") + "\" is not a regular file"},
      {"name not UTF-8", "--product", P("badname"), "the file name \"bad\xEF\xBF\xBD.txt\" is not valid UTF-8"},
  };
  // An output inside either input folder would be packed into the next run. It is refused, and no
  // file is created there.
  const std::vector<std::pair<const char*, std::string>> outputs = {
      {"output in the product folder", P("product/ORVO-Setup")},
      {"output in a subfolder of the setup folder", P("setup/../setup/sub/ORVO-Setup")},
  };
  for (const auto& [what, out] : outputs) {
    std::vector<std::string> args = Args();
    *(std::find(args.begin(), args.end(), "-o") + 1) = out;
    ToolRun r = Run(args);
    EXPECT_EQ(r.code, 1) << what;
    EXPECT_NE(r.err.find("setup-pack: the output \"" + out + "\" lies inside the "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << what;
  }
  // A folder beside them whose name starts the same is no problem.
  auto beside = Args();
  *(std::find(beside.begin(), beside.end(), "-o") + 1) = P("product-installer/ORVO-Setup");
  // "product-installer" begins with the same characters as "product". Accepting it shows that the
  // comparison works on whole path components, not on string prefixes.
  fs::create_directories(dir_ / "product-installer");
  EXPECT_EQ(Run(beside).code, 0);
  fs::remove_all(dir_ / "product-installer");

  for (const auto& c : cases) {
    std::vector<std::string> args = Args();
    auto it = std::find(args.begin(), args.end(), c.option);
    ASSERT_NE(it, args.end());
    *(it + 1) = c.value;
    ToolRun r = Run(args);
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    // Each refusal is exactly one line on stderr.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    if (c.message.empty())
      EXPECT_EQ(r.err.rfind("setup-pack: the stub \"" + big + "\" ends in a resource bundle that cannot be read", 0), 0u)
          << r.err;
    else
      EXPECT_EQ(r.err, "setup-pack: " + c.message + "\n") << c.what;
    // After every refused case, the earlier file at the output path is untouched.
    EXPECT_EQ(ReadAll(P("ORVO-Setup")), "earlier installer") << c.what;
  }
  // Nothing but the earlier files is left behind (no temporary files).
  std::vector<std::string> left;
  // Only regular files at the top of the folder count. Folders made by the cases are ignored.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.is_regular_file()) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // These are exactly the files the test wrote itself. "bad", "x" and any temporary file would
  // show up here.
  EXPECT_EQ(left, (std::vector<std::string>{"ORVO-Setup", "bundled", "damaged-stub", "empty-stub", "stub"}));
}

TEST_F(SetupPackInstaller, CommandLineMistakes) {
  // The mistakes are: no options, no -o, no --product, --stub given twice, --stub without a value,
  // --level 10 (level 0 is accepted above), an unknown option, and a stray argument.
  const std::vector<std::vector<std::string>> lines = {
      {"installer"},
      {"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product")},
      {"installer", "--stub", P("stub"), "--setup", P("setup"), "-o", P("x")},
      {"installer", "--stub", P("stub"), "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"),
       "-o", P("x")},
      {"installer", "--stub"},
      {"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o", P("x"), "--level",
       "10"},
      {"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o", P("x"), "--bogus"},
      {"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o", P("x"), "extra"},
  };
  for (const auto& line : lines) {
    ToolRun r = Run(line);
    std::string joined;
    for (const auto& a : line) joined += a + " ";
    // Every such mistake exits with 2, starts with "setup-pack: ", points to the help, and writes
    // no output.
    EXPECT_EQ(r.code, 2) << joined;
    EXPECT_EQ(r.err.rfind("setup-pack: ", 0), 0u) << joined << r.err;
    EXPECT_NE(r.err.find("(see setup-pack installer --help)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x")) << joined;
  }
  ToolRun help = Run({"installer", "--help"});
  // Help is not an error: exit 0, with the usage line on stdout.
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("setup-pack installer --stub EXE", 0), 0u) << help.out;
}

// "setup-pack verify" on an installer: every checksum of the bundle, the
// SHA-256 included, and the packages it carries; the SHA-256 of the file as
// the second line.
TEST_F(SetupPackInstaller, VerifyChecksTheInstallerAndItsPackages) {
  ASSERT_EQ(Run(Args()).code, 0);
  const std::string good = ReadAll(P("ORVO-Setup"));
  ToolRun ok = Run({"verify", P("ORVO-Setup")});
  ASSERT_EQ(ok.code, 0) << ok.err;
  // The output is "OK\n", 64 hex digits, two spaces, the path and a newline. For a 20-character
  // path that is 3 + 64 + 2 + 20 + 1 = 90 bytes.
  ASSERT_EQ(ok.out.size(), 3 + 64 + 2 + P("ORVO-Setup").size() + 1) << ok.out;
  EXPECT_EQ(ok.out.substr(0, 3), "OK\n");
  // The first character after position 3 that is not a lowercase hex digit must be at 67, right
  // after the 64 digits.
  EXPECT_EQ(ok.out.find_first_not_of("0123456789abcdef", 3), 3u + 64) << ok.out;
  EXPECT_EQ(ok.out.substr(3 + 64), "  " + P("ORVO-Setup") + "\n");
  EXPECT_EQ(ok.err, "");

  const std::size_t trailer = good.size() - platform::kBundleTrailerSize;
  // The checksum block sits directly before the trailer at the file's end.
  const std::size_t sums = trailer - platform::kBundleFileSumsSize;
  auto flipped = [&](std::size_t at) {
    std::string b = good;
    b[at] = char(b[at] ^ 0x01);
    return b;
  };
  // A stored SHA-256 changed with the CRC-32 made to match again: only the
  // SHA-256 finds it.
  std::string forged = flipped(sums + 4 + 9);
  {
    std::vector<std::uint8_t> rest(forged.begin(), forged.begin() + long(sums));
    // The CRC-32 is computed over the whole file except its own 4 bytes.
    rest.insert(rest.end(), forged.begin() + long(sums) + 4, forged.end());
    const std::uint32_t crc = platform::BundleCrc32(rest.data(), rest.size());
    // The new CRC-32 is stored lowest byte first, so only the SHA-256 comparison can catch this
    // forgery.
    for (int i = 0; i < 4; ++i) forged[sums + i] = char(crc >> (8 * i));
  }
  // Bundles whose checksums hold but whose packages do not.
  auto bundled = [&](const std::string& setup, const std::string& product) {
    std::vector<std::uint8_t> out;
    const std::string stub = ReadAll(P("stub"));
    const std::vector<std::uint8_t> exe(stub.begin(), stub.end()), s(setup.begin(), setup.end()),
        p(product.begin(), product.end());
    EXPECT_TRUE(platform::BuildBundle(exe, {{"SETUP", s}, {"PRODUCT", p}}, out).ok());
    return std::string(out.begin(), out.end());
  };
  std::vector<std::uint8_t> setupPackage;
  {
    platform::ResourceBundle b;
    ASSERT_TRUE(b.Open(P("ORVO-Setup")).ok());
    ASSERT_TRUE(b.Read("SETUP", setupPackage).ok());
  }
  const std::string setup(setupPackage.begin(), setupPackage.end());
  std::string version1 = good;
  // The first byte of the trailer is set to 1, which verify reports as an unsupported version.
  version1[trailer] = 1;

  struct Case {
    const char* what;
    std::string bytes, message;
  };
  const std::vector<Case> cases = {
      {"a byte of the stub", flipped(3), "is damaged (the file does not match its checksum)."},
      {"a byte of SETUP", flipped(std::size_t(ReadAll(P("stub")).size()) + 20), "The resource \"SETUP\" in"},
      {"a byte of the stored CRC-32", flipped(sums), "(the file does not match its checksum)."},
      {"the stored SHA-256, CRC-32 resealed", forged, "(the file does not match its SHA-256)."},
      {"a layout of version 1", version1, "has the unsupported version 1"},
      {"a product resource that is no package", bundled(setup, std::string(64, 'x')),
       "the package \"PRODUCT\" of \"" + P("bad") + "\": Package was corrupted"},
      {"a setup package cut short", bundled(setup.substr(0, setup.size() - 1), setup),
       "the package \"SETUP\" of \"" + P("bad") + "\": Package was corrupted"},
  };
  for (const Case& c : cases) {
    WriteAll(dir_ / "bad", c.bytes);
    const ToolRun r = Run({"verify", P("bad")});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err.rfind("setup-pack: ", 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  }
}

// "setup-pack list" on an installer: every resource of the bundle in table
// order with its size, and the entries of the two packages under theirs; a
// damaged package is an error that names it.
TEST_F(SetupPackInstaller, ListShowsTheResourcesAndThePackagesEntries) {
  // Giving --ui with these four files builds an installer with windows, which adds its resources
  // to the bundle.
  for (const char* name : {"SETUPUI", "TWIZARDFORM", "QELDEFAULTSKIN", "QELDEFAULTSKIN_DARK"})
    WriteAll(dir_ / "ui" / name, std::string("stand-in for ") + name);
  // An installer with windows needs the wizard's pictures.
  for (const char* name : {"header.png", "header_dark.png", "wizard_dark.png", "wizard_light.png"})
    WriteAll(dir_ / "setup" / name, "png");
  ASSERT_EQ(Run({"installer", "--stub", P("stub"), "--setup", P("setup"), "--product", P("product"), "-o",
                 P("ORVO-Setup"), "--ui", P("ui")})
                .code,
            0);
  platform::ResourceBundle bundle;
  ASSERT_TRUE(bundle.Open(P("ORVO-Setup")).ok());
  // Resource sizes come from the bundle itself, since packed sizes depend on compression.
  auto size = [&](const char* name) { return std::to_string(bundle.Find(name)->size); };
  // Entries are listed by their unpacked sizes. Empty.txt is 0, ORVO.exe 10, the dark Skin.ini 7,
  // the light one 15, and each picture 3 ("png"). Resources that are not packages show only name
  // and size, in the bundle's table order.
  const std::string expected =
      "SETUP\t" + size("SETUP") + "\tpackage of 6 entries\n" +
      "\t" + std::to_string(english_.size()) + "\tEnglish.lng\n" +
      "\t" + std::to_string(std::string(kScript).size()) + "\tInstall.xml\n" +
      "\t3\theader.png\n\t3\theader_dark.png\n\t3\twizard_dark.png\n\t3\twizard_light.png\n" +
      "PRODUCT\t" + size("PRODUCT") + "\tpackage of 4 entries\n" +
      "\t0\tEmpty.txt\n\t10\tORVO.exe\n\t7\tSkins/Dark/Skin.ini\n\t15\tSkins/Light/Skin.ini\n" +
      "PRODUCT.INDEX\t" + size("PRODUCT.INDEX") + "\n" +
      "QELDEFAULTSKIN\t" + size("QELDEFAULTSKIN") + "\n" + "QELDEFAULTSKIN_DARK\t" + size("QELDEFAULTSKIN_DARK") +
      "\n" + "SETUPUI\t" + size("SETUPUI") + "\n" + "TWIZARDFORM\t" + size("TWIZARDFORM") + "\n";
  const ToolRun list = Run({"list", P("ORVO-Setup")});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, expected);
  EXPECT_EQ(list.err, "");

  // A flipped byte inside the product package.
  std::string bytes = ReadAll(P("ORVO-Setup"));
  // Byte 20 of the PRODUCT resource is flipped. The list command checks checksums and fails naming
  // that resource, with exit code 1.
  bytes[bundle.Find("PRODUCT")->offset + 20] ^= 0x01;
  WriteAll(dir_ / "damaged", bytes);
  const ToolRun damaged = Run({"list", P("damaged")});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.err.find("setup-pack: The resource \"PRODUCT\" in \"" + P("damaged") +
                             "\" is damaged (checksum mismatch)."),
            std::string::npos)
      << damaged.err;
}
