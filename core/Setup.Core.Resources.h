// TSetupResources: the single door to everything an installer build carries
// besides code: the setup package and the product package, the setup script
// inside them, the language files and the chosen language's texts, and the
// well-known folders that paths in the script refer to.
//
// Created by TSetup before any window; InitializeLanguages runs once later.
// After that the object is read-only and is read by the worker thread without
// locks (GetText, ExpandPath, GetFile, GetLanguageFamily).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QEL.Classes.Stream.h"
#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"
#include "QEL.MUI.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.Script.h"

class TSetupPackageReader;

class TSetupResources {
public:
  // Opens the running executable's packages: "SETUP" from its bundle; the
  // product package from its bundle ("PRODUCT"), or, when the executable is
  // named "Uninstall.exe" (any letter case), from the ".dat" file beside it.
  // A missing or damaged bundle or package raises.
  static std::unique_ptr<TSetupResources> Open();

  // Over the two packages' bytes (the product package may be null: no
  // product package). Loads the script, lists the languages, resolves the
  // folders. A damaged package raises ESetupPackageReadError; a setup script
  // that does not read to its end or names no product, ESetupScriptError.
  //
  // With productInBackground the product package is decoded on a thread of
  // its own from here on, so that the first window does not wait for it;
  // whatever needs it waits (WaitForProduct), and a damaged product package
  // is raised there. The installer's own product is read this way, after a
  // check of the installer's whole file on the same thread
  // (WaitForProductChecked); the product of an installer never holds
  // "Uninstall.ini" (an uninstaller's package is the ".dat" file beside it,
  // read at once).
  //
  // A product decoded in the background can be read before its decode has
  // ended through an index of its entries (see GetFileView): the
  // installer's resource SetupProductIndexResource when the product comes
  // from the bundle, else productIndex when given. An index that cannot be
  // read is a damaged installer, raised as WaitForProductChecked raises.
  TSetupResources(std::unique_ptr<TStream> setupPackage, std::unique_ptr<TStream> productPackage,
                  bool productInBackground = false,
                  std::optional<std::vector<std::uint8_t>> productIndex = std::nullopt);
  virtual ~TSetupResources();
  TSetupResources(const TSetupResources&) = delete;
  TSetupResources& operator=(const TSetupResources&) = delete;

  // Loads "English.lng", lets selectLanguage choose a file from Languages()
  // (the default choice when it is empty), and merges the chosen file over
  // English. "Cannot locate ..." when a file is missing.
  using TLanguageSelector = std::function<std::string(const TSetupResources&)>;
  virtual void InitializeLanguages(const TLanguageSelector& selectLanguage = nullptr);

  // A new stream with the entry's bytes: product package first, then the
  // setup package. Raises EInstallerInstallError
  // "Cannot locate "%s" file in setup archive".
  std::unique_ptr<TMemoryStream> GetFile(const std::string& name) const;
  // The same entry's bytes where the package holds them, without a copy.
  // While the installer's product is still being decoded, an entry its
  // index names (SetupProductIndexResource) is handed out as soon as its
  // bytes are decoded, before the package's checksum and table have been
  // checked: whoever writes them somewhere lasting must call
  // WaitForProduct before making that lasting, and take back what it wrote
  // when that raises. A decode that ends before the entry's bytes raises
  // what WaitForProduct raises.
  TCustomSetupPackage::TEntryView GetFileView(const std::string& name) const;
  std::unique_ptr<TQELStringList> GetStrings(const std::string& name) const;
  // "Family" of section "File" of the texts, "EN" when absent.
  std::string GetLanguageFamily() const;
  // The licence for the language family, else the "EN" one; null when none.
  std::unique_ptr<TMemoryStream> GetLicense() const;

  // A language text ("" when missing) through ExpandVariables.
  virtual std::string GetText(const std::string& section, const std::string& key) const;
  // "\n" to CR LF and "$DEST", "$TEMP", "$LINK", "$NAME", "$VERSION",
  // "$DESKTOP", "$STARTMENU", "$PROGRAMS" replaced by their values,
  // case-sensitively, every value computed on each call. The text is read
  // once from left to right: a value is never expanded again, so a "$TEMP"
  // inside the destination's name stays as it is.
  std::string ExpandVariables(const std::string& text) const;
  // ExpandVariables, then every path component cleaned of characters not
  // allowed in file names.
  virtual std::string ExpandPath(const std::string& pathTemplate) const;

  virtual bool ProductPackageContains(const std::string& name) const;
  // Whether the product package is an uninstaller's: it holds
  // "Uninstall.ini". A product decoded in the background is an installer's
  // and is not waited for here (WaitForProduct checks it).
  bool IsUninstallerPackage() const;
  // Waits until the product package has been decoded; raises what decoding
  // it raised (ESetupPackageReadError for a damaged package), every time it
  // is called. Returns at once when there is nothing to wait for. Safe to
  // call from several threads.
  void WaitForProduct() const;
  // Waits only until the installer's file has passed its checksums, a small
  // part of the decode: the whole file (the program itself, every resource,
  // the table) and each resource, the product package among them. Raises
  // what WaitForProduct would for a damaged package or installer, or for a
  // decode that has already failed. A run may start its first steps after
  // this while the decode goes on; the first step that changes the
  // installation waits for the whole package.
  void WaitForProductChecked() const;
  // How long GetFileView has waited for entries of the product to be
  // decoded, in all, in seconds.
  double ProductWaitSeconds() const { return double(decodeWaitedNs_.load(std::memory_order_relaxed)) * 1e-9; }
  // Without waiting: what decoding the product package raised once it has
  // ended with a failure, null while it runs or when it succeeded. Lets the
  // windows end the run as soon as the product package turns out damaged.
  std::exception_ptr ProductError() const;
  // The names of the script's Actions group, in order.
  virtual std::vector<std::string> ActionNames() const;

  const TQELIniFile& Lang() const { return lang_; }
  const std::string& LanguageName() const { return languageName_; }
  const TQELStringList& Languages() const { return languages_; }
  const TSetupScript& Script() const { return script_; }
  TSetupPackageReader* SetupPackage() const { return setupPackage_.get(); }
  // Waits for the product package (WaitForProduct).
  TSetupPackageReader* ProductPackage() const {
    WaitForProduct();
    return productPackage_;
  }
  const std::string& DesktopPath() const { return desktopPath_; }
  virtual std::string ProgramsPath() const { return programsPath_; }
  virtual std::string NativeProgramsPath() const { return nativeProgramsPath_; }
  const std::string& StartMenuPath() const { return startMenuPath_; }
  // Why the program-files folder could not be made, "" when it was;
  // ProgramsPath() is then the path it would have.
  virtual std::string ProgramsPathError() const { return programsPathError_; }

protected:
  // Empty resources without packages, for stand-ins in tests.
  TSetupResources();

private:
  void PopulateLanguages();
  void InitializeFolders();
  // Whether a lookup of name can be answered without the product package:
  // while it is still being decoded, a name the setup package holds is
  // taken from there (an installer never holds a name in both packages).
  bool SetupAnswersFirst(const std::string& name) const;
  // The entry's bytes from the product still being decoded, once they are
  // (see GetFileView); false when the index does not name it or the decode
  // has ended, so the package itself is to be asked.
  bool ViewDecoding(const std::string& name, TCustomSetupPackage::TEntryView& view) const;
  // On the decoding thread: reads the installer's index of the product, if
  // it carries one.
  void ReadProductIndex(std::vector<std::uint8_t> bytes);

public:
  // Whether the product package has been decoded (or failed), without waiting.
  bool ProductReady() const;
  // The byte length of the product package's body as its header gives it,
  // without waiting for the decode: the product's files and their table,
  // so at least what the files take. Known once the installer has passed
  // its checksums (WaitForProductChecked); -1 before, and without a
  // product package.
  std::int64_t ProductBodySize() const { return productBodySize_; }

private:

  TQELIniFile lang_;
  std::string languageName_;
  TQELStringList languages_;
  // The product package once it has been read whole and checked: set at
  // construction, or by the first WaitForProduct after the background
  // decode has ended (under productLock_).
  mutable TSetupPackageReader* productPackage_ = nullptr;
  // Owns it, from before a background decode starts to the end, whether
  // or not the decode succeeds: entries handed out while it ran point into
  // its body.
  std::unique_ptr<TSetupPackageReader> productOwned_;
  std::unique_ptr<TSetupPackageReader> setupPackage_;
  mutable std::mutex productLock_;
  mutable std::exception_ptr productError_;
  std::atomic<bool> productDone_{true};
  std::atomic<std::int64_t> productBodySize_{-1};
  bool productInBackground_ = false;
  std::shared_ptr<std::atomic<bool>> productCancel_;  // tells the decoder to stop early
  std::shared_future<void> productChecked_;           // the checksum pass of a background decode
  // The installer's copy of the product's table, read before the decode;
  // productIndexReady_ is set once it may be read, and never again changes.
  TSetupPackageFileTable productIndex_;
  std::atomic<bool> productIndexReady_{false};
  // How far the background decode has come (under decodedLock_).
  mutable std::mutex decodedLock_;
  mutable std::condition_variable decodedChanged_;
  const std::uint8_t* decodedBody_ = nullptr;
  std::uint64_t decodedBytes_ = 0;
  bool decodeEnded_ = false;
  mutable std::atomic<std::int64_t> decodeWaitedNs_{0};
  // Last: destroyed first, it waits for the decoder, which sets productDone_.
  mutable std::future<void> productPending_;
  std::string desktopPath_, programsPath_, nativeProgramsPath_, startMenuPath_;
  std::string programsPathError_;
  TSetupScript script_;
};

// Whether the running executable's file name is "Uninstall.exe" (any case).
bool IsRunningAsUninstaller();

// Calls add with each language file of the setup package (loaded into one
// reused INI object) and its position in Languages(); names the package
// cannot open are skipped.
void EnumSetupLanguages(const TSetupResources& resources, const std::function<void(const TQELIniFile&, int)>& add);
// The languages of the setup package's language files, in dialog order; each
// item's ListIndex is its position in Languages().
TQELLanguageList SetupLanguageList(const TSetupResources& resources);

// The language file to use: the one whose "LangId" is the user's UI
// language, else 1033, else the first by "Name" in sorted order; "English.lng"
// when the setup package has no language files.
std::string SelectDefaultLanguage(const TSetupResources& resources, int userLangId);
