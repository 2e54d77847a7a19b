// Path text, files and folders, enumeration and recursive search.
//
// Path text: "\" and "/" are both delimiters when a path is split or
// searched. Paths the helpers build use the style's delimiter: "/" for the
// native (POSIX) style, "\" for the Windows style, which also knows drive
// letters, network paths and the "\\?\" extended-length form. A folder path
// is complete when it ends with a delimiter; every folder the helpers return
// is complete. Text is UTF-8; lengths are counted in UTF-16 code units.
//
// File system: every helper that hands a path to the system first turns "\"
// into "/" (qeSystemPath). Boolean helpers never raise and leave errno for
// the caller. Symbolic links are entries of their own: enumeration reports
// them as files and never enters them, copy copies the link, delete removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

class TQELStringList;

enum class TQELPathStyle { psPosix, psWindows };
constexpr TQELPathStyle kNativePathStyle = TQELPathStyle::psPosix;

// ---------------------------------------------------------------------------
// Path text

char qePathDelimiter(TQELPathStyle style = kNativePathStyle);
bool qeIsPathDelimiter(char c);
// Appends the style's delimiter unless the text ends with "\" or "/"; "" stays "".
std::string qeIncludeTrailingPathDelimiter(std::string_view path, TQELPathStyle style = kNativePathStyle);
std::string qeExcludeTrailingPathDelimiter(std::string_view path);
// Text after / up to and including the last "\" or "/" (or ":" in the Windows style).
std::string qeExtractFileName(std::string_view path, TQELPathStyle style = kNativePathStyle);
std::string qeExtractFilePath(std::string_view path, TQELPathStyle style = kNativePathStyle);
// Whether the text is a URL: its first ":" is followed by two equal delimiters.
bool qeIsURL(std::string_view text);
// The extension with its dot, "" when none: it starts at the last of space,
// ".", "\", "/" (and ":" in the Windows style) when that character is a dot;
// in a URL the query from the last "?" is ignored. doubleExt takes a second
// dot found the same way right before the first (".tar.gz").
std::string qeExtractFileExt(std::string_view path, bool doubleExt = false, TQELPathStyle style = kNativePathStyle);
// Text before the extension + newExt + the URL query, if any; without an
// extension newExt is added at the end of the path part.
std::string qeChangeFileExt(std::string_view path, std::string_view newExt, bool doubleExt = false,
                            TQELPathStyle style = kNativePathStyle);
std::string qeExtractFileNameWithoutExt(std::string_view path, TQELPathStyle style = kNativePathStyle);
// Windows style: "C:" for a drive path, "\\server" for a network path (after a
// "\\?\" prefix); otherwise and in the POSIX style "".
std::string qeExtractFileDrive(std::string_view path, TQELPathStyle style = kNativePathStyle);
// The last count components, joined with the style's delimiter, no
// delimiters at either end: C:\Users\Ann\ with 1 gives Ann, with 2 Users\Ann.
std::string qeExtractLastPathParts(std::string_view path, int count, TQELPathStyle style = kNativePathStyle);
// True when the mask list (entries "*" + ext + ";", the final ";" required)
// has an entry for ext, without regard to case; false for a list shorter than
// 3 characters or an empty ext.
bool qeIsExtInMaskList(std::string_view masks, std::string_view ext);
// A usable file name: '"' becomes "'", each of \ < > * : ? | / becomes the
// replacement (dropped when it is U+0000), other control characters are
// dropped; leading spaces and trailing spaces and dots go (never the first
// remaining character); at most 260 characters.
std::string qeValidateFileName(std::string_view name, char32_t replacement = U'\0');
// Cleans every component with qeValidateFileName (forbidden characters
// dropped), drops empty components and keeps a trailing delimiter when there
// was one. Windows style: the drive is kept and only "\" splits (a "/" is
// dropped as forbidden). POSIX style: "\" and "/" split, "/" joins and a
// leading delimiter keeps the path absolute. Parent references cannot
// survive: ".." is cleaned to ".".
std::string qeValidatePath(std::string_view path, TQELPathStyle style = kNativePathStyle);
// The form handed to the system. Windows style: a path of 260 or more
// characters gets "\\?\" (a network path "\\?\UNC\" + the rest); POSIX
// style: "\" becomes "/".
std::string qeLongPath(std::string_view path, TQELPathStyle style = kNativePathStyle);
std::string qeSystemPath(std::string_view path);
// The names of a path split at "\" and "/": empty and "." names are dropped,
// and ".." takes the name before it away (at the start it is dropped).
std::vector<std::string> qeSplitPathNames(std::string_view path);

// Logical order: digit runs compare by value (digits before other text),
// other text without regard to case, code point by code point, so the order
// does not depend on the locale; ties fall back to the exact text.
int qeCompareLogical(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Files and folders

// A path holding "./" or ".\" (parent references too) is made absolute and
// normalised against the current folder; anything else is returned as is.
std::string qeExpandFileName(std::string_view path);
// The private temporary folder, complete; raises EOSError on failure.
std::string qeGetTempPath();
// A new empty file in the temporary folder named after the first three
// characters of prefix; raises EOSError on failure.
std::string qeGetTempFileName(std::string_view prefix);
std::string qeGetCurrentDir();
bool qeSetCurrentDir(std::string_view folder);
// The attribute word (platform::attr), or -1 (also for an empty path).
std::int64_t qeFileGetAttr(std::string_view path);
bool qeFileExists(std::string_view path);       // readable and not a folder
bool qeDirectoryExists(std::string_view path);  // readable and a folder
// Sets (attr::ReadOnly) or clears (0) the read-only state.
bool qeFileSetAttr(std::string_view path, std::uint32_t attributes);
std::uint64_t qeFileSize(std::string_view path);  // 0 when unknown
bool qeCopyFile(std::string_view source, std::string_view target, bool failIfExists);
bool qeMoveFile(std::string_view source, std::string_view target);  // never replaces
bool qeDeleteFile(std::string_view path);  // read-only files are refused
bool qeRemoveDir(std::string_view folder);  // empty folders only
// Creates the folder and every missing parent; false (never an exception)
// on any failure or an empty path.
bool qeForceDirectories(std::string_view folder);
bool qeForceFileDirectories(std::string_view filePath);
// Copies the source folder's files (mask list for files) into target,
// creating it; subfolders too when recursive. The first failure stops the
// copy and is the result; a missing source gives false, an empty one true.
bool qeCopyDirectory(std::string_view source, std::string_view target, std::string_view masks, bool recursive);
// Deletes the folder's files (read-only files stop it), its subfolders when
// recursive, then the folder itself; the folder's removal is the result.
bool qeDeleteDirectory(std::string_view folder, bool recursive);
std::string qeSelfFileName();
std::string qeSelfPath();

// ---------------------------------------------------------------------------
// Enumeration

enum TQELFileKind : unsigned { fkFile = 1, fkFolder = 2 };
using TQELFileKinds = unsigned;  // set of TQELFileKind
constexpr TQELFileKinds fkAll = fkFile | fkFolder;

// One enumeration in progress. Entries named "." / "..", entries with the
// System attribute, kinds not asked for and files outside the mask list are
// skipped; the rest come in the system's order.
class TQELFindFileInfo {
public:
  std::string FileName;
  TQELFileKind Kind = fkFile;
  platform::DirEntry FindData;
  std::string Path;  // complete
  platform::DirReader Handle;
  std::string Masks;
  TQELFileKinds Kinds = fkAll;

  std::string FullName() const { return Path + FileName; }
};
using TQELFindFileInfoPtr = std::unique_ptr<TQELFindFileInfo>;

// The first matching entry, or nullptr when the folder cannot be read or has none.
TQELFindFileInfoPtr qeFindFirst(std::string_view folder, std::string_view masks = {}, TQELFileKinds kinds = fkAll);
// The next matching entry; at the end the info is destroyed and cleared.
bool qeFindNext(TQELFindFileInfoPtr& info);
void qeFindClose(TQELFindFileInfoPtr& info);

// Every matching file (full path): with recursion, the subfolders first
// (depth first, in find order), then the folder's own files.
void qeEnumFiles(std::string_view folder, std::string_view masks, bool recursive,
                 const std::function<void(const std::string&)>& callback);
void qeEnumFiles(std::string_view folder, std::string_view masks, bool recursive, std::vector<std::string>& list);
void qeEnumFiles(std::string_view folder, std::string_view masks, bool recursive, TQELStringList& list);

// Recursive search: within each folder its files in find order, then its
// subfolders in logical name order, depth first. OnFolder may refuse a folder
// (and everything below it) by clearing its flag; an EAbort raised by a
// callback clears Active and ends the search quietly.
class TQELSearch {
public:
  using TReceiver = std::function<void(const std::string& file)>;
  using TFolderEvent = std::function<void(TQELSearch& search, const std::string& folder, bool& allow)>;

  explicit TQELSearch(TReceiver receiver) : Receiver(std::move(receiver)) {}
  explicit TQELSearch(std::vector<std::string>& list)
      : Receiver([&list](const std::string& f) { list.push_back(f); }) {}
  // Adds every file found to the list.
  explicit TQELSearch(TQELStringList& list);

  TReceiver Receiver;
  std::string Masks;
  bool Active = false;
  TFolderEvent OnFolder;
  bool Recursive = false;

  void SetRoot(std::string_view folder);
  const std::string& Root() const { return root_; }
  void Start(bool recursive);
  void Stop() { Active = false; }

private:
  void SearchFolder(const std::string& folder);
  std::string root_;
};
