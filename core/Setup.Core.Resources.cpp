#include "Setup.Core.Resources.h"

#include <functional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include "Platform.Locale.h"
#include "Platform.h"
#include "ResourceBundle.h"
#include "QEL.MUI.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"
#include "QEL.Utils.Shell.h"
#include "Setup.Core.Log.h"
#include "Setup.Core.Package.h"
#include "Setup.Core.h"

namespace {

// A bundle that failed its own checks is a damaged installer, reported as a
// damaged package is.
[[noreturn]] void RaiseBundleError(const platform::BundleStatus& status) {
  if (status.code == platform::BundleErrc::Damaged) throw ESetupPackageReadError(status.message);
  throw EInstallerGeneralError(status.message);
}

// A resource of the running executable's bundle as a stream that reads the
// file in the decoder's blocks and checks the resource's CRC-32 on the way:
// the compressed package is never held in memory. Holds the bundle open.
class TBundleResourceStream : public TStream {
public:
  TBundleResourceStream(std::shared_ptr<const platform::ResourceBundle> bundle, const platform::BundleEntry& entry)
      : bundle_(std::move(bundle)), entry_(entry), reader_(*bundle_, entry) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    if (count <= 0 || (cancel_ && cancel_->load(std::memory_order_relaxed))) return 0;
    return std::int64_t(reader_.Read(buffer, std::size_t(count)));
  }
  // The resource's first bytes, read apart from the stream's own reading.
  std::size_t Head(void* buffer, std::size_t size) const {
    platform::BundleResourceReader head(*bundle_, entry_);
    return head.Read(buffer, size);
  }
  // Another resource of the same bundle, whole and checked against its own
  // checksum; false when the bundle has none of that name.
  bool ReadResource(std::string_view name, std::vector<std::uint8_t>& bytes) const {
    if (!bundle_->Find(name)) return false;
    if (platform::BundleStatus status = bundle_->Read(name, bytes); !status) RaiseBundleError(status);
    return true;
  }
  // Once the flag is set, reads deliver nothing: a decoder nobody waits for
  // any more ends early.
  void SetCancel(std::shared_ptr<std::atomic<bool>> cancel) { cancel_ = std::move(cancel); }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // Reading goes front to back: only the position can be asked for.
    if (offset != 0 || origin != TSeekOrigin::soCurrent) throw EReadError();
    return std::int64_t(reader_.Position());
  }
  std::int64_t GetSize() override { return std::int64_t(reader_.Size()); }
  void SetSize(std::int64_t) override { throw EWriteError(); }
  // Reads what the decoder left and raises the bundle's own error when the
  // resource could not be read or fails its checksum.
  void Verify() {
    if (platform::BundleStatus status = reader_.Finish(); !status) RaiseBundleError(status);
  }
  // A pass of its own over the bundle's whole file, before any decoding:
  // the program itself, every resource (this one, the window module and its
  // skins among them), the table and the trailer. Raises the bundle's error
  // when the file cannot be read, when a resource fails its checksum (that
  // resource is named) or when the file does not match its own checksum.
  // Costs one read of the file, most of it the compressed package, which the
  // decoder then finds cached. Ends early, raising nothing, once the cancel
  // flag is set.
  void Check() {
    platform::BundleCheckOptions options;
    if (cancel_) options.stop = [cancel = cancel_] { return cancel->load(std::memory_order_relaxed); };
    const platform::BundleStatus status = bundle_->CheckFile(options);
    if (status.code == platform::BundleErrc::Stopped) return;
    if (!status) RaiseBundleError(status);
  }

private:
  std::shared_ptr<const platform::ResourceBundle> bundle_;
  platform::BundleEntry entry_;
  platform::BundleResourceReader reader_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

std::unique_ptr<TStream> OpenBundleResource(const std::shared_ptr<const platform::ResourceBundle>& bundle,
                                            const char* name) {
  const platform::BundleEntry* entry = bundle->Find(name);
  if (!entry) {
    std::vector<std::uint8_t> none;
    RaiseBundleError(bundle->Read(name, none));  // NotFound with its message
  }
  return std::make_unique<TBundleResourceStream>(bundle, *entry);
}

// A reader over a package; a package that fails its checks or ends early is
// "Package was corrupted", naming which one.
// A package read from the bundle is checked against the bundle's checksum
// in the same pass; when that fails, the bundle's message is the one given,
// whatever the package reader made of the damaged bytes.
void ReadPackageInto(TSetupPackageReader& reader, TStream& stream, const char* which,
                     const TSetupPackageReader::TDecodeProgress& progress = nullptr) {
  auto* bundled = dynamic_cast<TBundleResourceStream*>(&stream);
  try {
    reader.Read(stream, progress);
  } catch (const ESetupPackageReadError&) {
    if (bundled) bundled->Verify();
    throw ESetupPackageReadError(Format("The %s package fails its checks.", which));
  } catch (const EReadError&) {
    if (bundled) bundled->Verify();
    throw ESetupPackageReadError(Format("The %s package is cut short.", which));
  } catch (...) {
    if (bundled) bundled->Verify();
    throw;
  }
  if (bundled) bundled->Verify();
}

std::unique_ptr<TSetupPackageReader> ReadPackage(TStream& stream, const char* which) {
  auto reader = std::make_unique<TSetupPackageReader>();
  ReadPackageInto(*reader, stream, which);
  return reader;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
  return text;
}

std::string StreamText(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

// As the INI reader reads a file: a byte-order mark chooses the encoding and
// is no part of the first line (a mark right before "[File]" would otherwise
// hide that section), UTF-16 included.
void LoadIni(TQELIniFile& ini, TMemoryStream& stream) {
  std::istringstream in(StreamText(stream));
  ini.LoadFromStream(in);
}

}  // namespace

bool IsRunningAsUninstaller() { return SameText(qeExtractFileName(qeSelfFileName()), "Uninstall.exe"); }

std::unique_ptr<TSetupResources> TSetupResources::Open() {
  auto bundle = std::make_shared<platform::ResourceBundle>();
  platform::BundleStatus status = bundle->OpenSelf();
  if (!status) RaiseBundleError(status);
  auto setup = OpenBundleResource(bundle, "SETUP");
  std::unique_ptr<TStream> product;
  if (IsRunningAsUninstaller()) {
    auto file = std::make_unique<TMemoryStream>();
    file->LoadFromFile(qeChangeFileExt(qeSelfFileName(), ".dat"));  // EFOpenError when missing
    product = std::move(file);
  } else {
    product = OpenBundleResource(bundle, "PRODUCT");
    return std::make_unique<TSetupResources>(std::move(setup), std::move(product), true);
  }
  return std::make_unique<TSetupResources>(std::move(setup), std::move(product));
}

TSetupResources::TSetupResources() = default;


TSetupResources::TSetupResources(std::unique_ptr<TStream> setupPackage, std::unique_ptr<TStream> productPackage,
                                 bool productInBackground, std::optional<std::vector<std::uint8_t>> productIndex) {
  if (setupPackage) setupPackage_ = ReadPackage(*setupPackage, "setup");
  if (productPackage && productInBackground) {
    productCancel_ = std::make_shared<std::atomic<bool>>(false);
    auto* bundled = dynamic_cast<TBundleResourceStream*>(productPackage.get());
    if (bundled) bundled->SetCancel(productCancel_);
    productDone_ = false;
    productInBackground_ = true;
    std::promise<void> checked;
    productChecked_ = checked.get_future().share();
    std::shared_ptr<TStream> stream(std::move(productPackage));
    productOwned_ = std::make_unique<TSetupPackageReader>();
    productPending_ = std::async(std::launch::async, [this, stream, bundled, checked = std::move(checked),
                                                      index = std::move(productIndex)]() mutable {
      struct Done {
        TSetupResources& resources;
        ~Done() {
          {
            std::lock_guard guard(resources.decodedLock_);
            resources.decodeEnded_ = true;
          }
          resources.decodedChanged_.notify_all();
          resources.productDone_.store(true, std::memory_order_release);
        }
      } done{*this};
      const auto start = std::chrono::steady_clock::now();
      // The header's body size, for what needs the product's size before
      // the decode has ended.
      if (bundled) {
        std::uint8_t head[12];
        productBodySize_ = SetupPackageBodySize(head, bundled->Head(head, sizeof head));
      }
      // The checksums of the installer's whole file, on a thread of their
      // own beside the decode: they take a fraction of its time, and the
      // run waits for them (WaitForProductChecked), so a damaged
      // installer, whichever of its bytes is damaged, is known before the
      // run changes anything, while the decode goes on beside its first
      // steps.
      std::exception_ptr checkError;
      std::thread checking([this, bundled, &checked, &index, &checkError] {
        try {
          if (bundled) bundled->Check();
          // The installer's copy of the product's table, so that the run
          // can write each file as soon as its bytes are decoded.
          if (bundled) {
            std::vector<std::uint8_t> bytes;
            if (bundled->ReadResource(SetupProductIndexResource, bytes)) index = std::move(bytes);
          }
          if (index) ReadProductIndex(std::move(*index));
          checked.set_value();
        } catch (...) {
          checkError = std::current_exception();
          checked.set_exception(checkError);
        }
      });
      // A damaged installer is told as such, whatever its damaged bytes
      // decoded to.
      std::exception_ptr decodeError;
      try {
        ReadPackageInto(*productOwned_, *stream, "product", [this](const std::uint8_t* body, std::uint64_t decoded) {
          {
            std::lock_guard guard(decodedLock_);
            decodedBody_ = body;
            decodedBytes_ = decoded;
          }
          decodedChanged_.notify_all();
        });
      } catch (...) {
        decodeError = std::current_exception();
      }
      checking.join();
      if (checkError) std::rethrow_exception(checkError);
      if (decodeError) std::rethrow_exception(decodeError);
      // Files handed out from the index were found where it says: it must
      // be the package's own table.
      if (productIndexReady_.load(std::memory_order_acquire) && !productIndex_.SameAs(productOwned_->FileTable()))
        throw ESetupPackageReadError("The installer's index of the product package does not match the package.");
      if (SetupLogging()) {
        char took[48];
        std::snprintf(took, sizeof took, "(%.3f s)",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        SetupLog(std::string("The product package was decoded, its checksums checked ") + took);
      }
    });
  } else if (productPackage) {
    productOwned_ = ReadPackage(*productPackage, "product");
    productPackage_ = productOwned_.get();
    productBodySize_ = productPackage_->Body().Size();
  }
  // A script that cannot be read, or names no product, stops the start
  // with what is wrong with it (ESetupScriptError): the packages are whole.
  auto script = GetFile("Install.xml");
  script_.LoadChecked(StreamText(*script));
  PopulateLanguages();
  InitializeFolders();
}

TSetupResources::~TSetupResources() {
  // A decode still running is told to stop and waited for: it writes into
  // this object's future.
  if (productCancel_) productCancel_->store(true);
  if (productPending_.valid()) productPending_.wait();
}

bool TSetupResources::ProductReady() const { return productDone_.load(std::memory_order_acquire); }

void TSetupResources::WaitForProduct() const {
  std::lock_guard guard(productLock_);
  if (productPending_.valid()) {
    try {
      productPending_.get();
      if (productOwned_->Contains("Uninstall.ini"))
        throw ESetupPackageReadError("The product package of this installer holds \"Uninstall.ini\".");
      productPackage_ = productOwned_.get();
    } catch (...) {
      // The reader stays: what was handed out while it decoded points into it.
      productError_ = std::current_exception();
    }
  }
  if (productError_) std::rethrow_exception(productError_);
}

void TSetupResources::ReadProductIndex(std::vector<std::uint8_t> bytes) {
  // Entries are also checked against the header's body size when it is
  // known; without it, one that reaches past the body is never decoded in
  // whole, and the package itself is asked for it.
  const std::int64_t bodySize = productBodySize_;
  const auto damaged = [] {
    return ESetupPackageReadError("The installer's index of the product package cannot be read.");
  };
  try {
    if (productIndex_.LoadFromBytes(bytes.data(), bytes.size()) != bytes.size()) throw damaged();
  } catch (const EReadError&) {
    throw damaged();
  }
  for (int i = 0; i < productIndex_.Count(); ++i) {
    const TSetupPackageFileTableItem& item = productIndex_.Items(i);
    if (item.Offset < 0 || item.Size < 0) throw damaged();
    if (bodySize >= 0 && (item.Offset > bodySize || item.Size > bodySize - item.Offset)) throw damaged();
  }
  productIndexReady_.store(true, std::memory_order_release);
}

bool TSetupResources::ViewDecoding(const std::string& name, TCustomSetupPackage::TEntryView& view) const {
  if (!productIndexReady_.load(std::memory_order_acquire) || ProductReady()) return false;
  const TSetupPackageFileTableItem* item;
  if (!productIndex_.Find(name, item)) return false;
  const std::uint64_t end = std::uint64_t(item->Offset) + std::uint64_t(item->Size);
  // Offset and size are not negative (ReadProductIndex): end does not wrap.
  const auto decoded = [&] { return decodeEnded_ || (decodedBody_ && decodedBytes_ >= end); };
  std::unique_lock lock(decodedLock_);
  if (!decoded()) {
    const auto start = std::chrono::steady_clock::now();
    decodedChanged_.wait(lock, decoded);
    decodeWaitedNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  }
  if (!decodedBody_ || decodedBytes_ < end) return false;
  view.Data = decodedBody_ + item->Offset;
  view.Size = item->Size;
  return true;
}

void TSetupResources::WaitForProductChecked() const {
  if (productChecked_.valid()) productChecked_.get();
  if (std::exception_ptr error = ProductError()) std::rethrow_exception(error);
}

std::exception_ptr TSetupResources::ProductError() const {
  if (!ProductReady()) return nullptr;
  try {
    WaitForProduct();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

bool TSetupResources::IsUninstallerPackage() const {
  // Decoded in the background: an installer's product, whether or not it is
  // done yet, so that start-up goes the same way every time.
  if (productInBackground_) return false;
  return ProductPackageContains("Uninstall.ini");
}

bool TSetupResources::SetupAnswersFirst(const std::string& name) const {
  if (!setupPackage_ || !setupPackage_->Contains(name)) return false;
  if (!ProductReady()) return true;
  // Decoded: the product package comes first, unless it failed (whoever
  // needs it hears of that from WaitForProduct).
  try {
    WaitForProduct();
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

void TSetupResources::PopulateLanguages() {
  if (!setupPackage_) return;
  const auto& table = setupPackage_->FileTable();
  for (int i = 0; i < table.Count(); ++i)
    if (qeIsExtInMaskList("*.lng;", qeExtractFileExt(table.Items(i).Name))) languages_.Add(table.Items(i).Name);
  languages_.SortLogical();
}

void TSetupResources::InitializeFolders() {
  desktopPath_ = qeIncludeTrailingPathDelimiter(qeShellGetFolder(CSIDL_COMMON_DESKTOPDIRECTORY));
  // No stand-in for the program-files folder: the default destination lies
  // in it, and the temporary folder is no place to install into.
  if (!qeShellTryGetFolder(CSIDL_PROGRAM_FILES, programsPath_)) {
    const int err = errno;
    programsPathError_ = Format("The program-files folder \"%s\" cannot be made: %s.", programsPath_,
                                std::string(std::strerror(err)));
  }
  startMenuPath_ = qeIncludeTrailingPathDelimiter(qeShellGetFolder(CSIDL_COMMON_PROGRAMS));
  nativeProgramsPath_ = ReplaceAll(programsPath_, " (x86)", "");
}

void TSetupResources::InitializeLanguages(const TLanguageSelector& selectLanguage) {
  auto english = GetFile("English.lng");
  LoadIni(lang_, *english);
  std::string chosen = selectLanguage ? selectLanguage(*this) : SelectDefaultLanguage(*this, platform::UserDefaultUILanguage());
  languageName_ = chosen;
  auto stream = GetFile(chosen);
  TQELIniFile selected;
  LoadIni(selected, *stream);
  languageName_ = qeExtractFileNameWithoutExt(chosen);
  lang_.Merge(selected, true);
}

std::unique_ptr<TMemoryStream> TSetupResources::GetFile(const std::string& name) const {
  std::unique_ptr<TMemoryStream> stream;
  if (!SetupAnswersFirst(name)) {
    WaitForProduct();
    if (productPackage_ && productPackage_->Extract(name, stream)) return stream;
  }
  if (setupPackage_ && setupPackage_->Extract(name, stream)) return stream;
  throw EInstallerInstallError(Format("Cannot locate \"%s\" file in setup archive", name));
}

TCustomSetupPackage::TEntryView TSetupResources::GetFileView(const std::string& name) const {
  TCustomSetupPackage::TEntryView view;
  if (!SetupAnswersFirst(name)) {
    if (ViewDecoding(name, view)) return view;
    WaitForProduct();
    if (productPackage_ && productPackage_->View(name, view)) return view;
  }
  if (setupPackage_ && setupPackage_->View(name, view)) return view;
  throw EInstallerInstallError(Format("Cannot locate \"%s\" file in setup archive", name));
}

std::unique_ptr<TQELStringList> TSetupResources::GetStrings(const std::string& name) const {
  auto stream = GetFile(name);
  auto list = std::make_unique<TQELStringList>();
  std::istringstream in(StreamText(*stream));
  list->LoadFromStream(in);
  return list;
}

std::string TSetupResources::GetLanguageFamily() const { return lang_.ReadString("File", "Family", "EN"); }

std::unique_ptr<TMemoryStream> TSetupResources::GetLicense() const {
  const TSetupScriptFile* file = script_.License.FindForLanguage(GetLanguageFamily());
  if (!file) file = script_.License.FindForLanguage("EN");
  if (!file) return nullptr;
  return GetFile(file->Name);
}

std::string TSetupResources::GetText(const std::string& section, const std::string& key) const {
  return ExpandVariables(lang_.ReadString(section, key, ""));
}

std::string TSetupResources::ExpandVariables(const std::string& text) const {
  TSetupProductInfo& product = CurrentSetup->ProductInfo();
  // A value is computed only when the text names it: the temporary folder,
  // for one, is checked on the disk.
  const std::pair<const char*, std::function<std::string()>> variables[] = {
      {"\\n", [] { return std::string("\r\n"); }},
      {"$DEST", [] { return CurrentSetup->DestPath(); }},
      {"$TEMP", [] { return qeIncludeTrailingPathDelimiter(qeGetTempPath()); }},
      {"$LINK", [&] { return product.GetHomePage(); }},
      {"$NAME", [&] { return product.GetName(); }},
      {"$VERSION", [&] { return product.GetFullVersion(); }},
      {"$DESKTOP", [this] { return desktopPath_; }},
      {"$STARTMENU", [this] { return startMenuPath_; }},
      {"$PROGRAMS", [this] { return programsPath_; }},
  };
  // One pass over the text: what a variable produced is never read again, so
  // a destination holding "$TEMP" or "\n" stays what it is. At each position
  // the first name of the list that matches is replaced.
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    bool replaced = false;
    if (text[pos] == '$' || text[pos] == '\\') {
      for (const auto& [name, value] : variables) {
        if (text.compare(pos, std::char_traits<char>::length(name), name) != 0) continue;
        out += value();
        pos += std::char_traits<char>::length(name);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[pos++];
  }
  return out;
}

std::string TSetupResources::ExpandPath(const std::string& pathTemplate) const {
  return qeValidatePath(ExpandVariables(pathTemplate));
}

bool TSetupResources::ProductPackageContains(const std::string& name) const {
  WaitForProduct();
  return productPackage_ && productPackage_->Contains(name);
}

std::vector<std::string> TSetupResources::ActionNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < script_.Actions.Count(); ++i) names.push_back(script_.Actions.Items(i).Name);
  return names;
}

void EnumSetupLanguages(const TSetupResources& resources, const std::function<void(const TQELIniFile&, int)>& add) {
  TSetupPackageReader* package = resources.SetupPackage();
  const TQELStringList& languages = resources.Languages();
  TQELIniFile ini;  // one object for every file
  for (int i = 0; package && i < languages.Count(); ++i) {
    std::unique_ptr<TMemoryStream> stream;
    if (!package->Extract(languages.Strings(i), stream)) continue;  // a name the package cannot open
    LoadIni(ini, *stream);
    add(ini, i);
  }
}

TQELLanguageList SetupLanguageList(const TSetupResources& resources) {
  TQELLanguageList list;
  EnumSetupLanguages(resources, [&](const TQELIniFile& file, int i) { list.Add(file, i); });
  return list;
}

std::string SelectDefaultLanguage(const TSetupResources& resources, int userLangId) {
  const TQELLanguageList list = SetupLanguageList(resources);
  const int i = list.DefaultIndex(userLangId);
  return i < 0 ? "English.lng" : resources.Languages().Strings(list.Items()[size_t(i)].ListIndex);
}
