/*
 * Path text, file and folder operations, and directory enumeration. The text functions accept both
 * '\\' and '/' as delimiters; TQELPathStyle decides whether ':' also ends a name and which
 * delimiter is written. Functions that touch the disk first pass paths through qeSystemPath, which
 * turns backslashes into slashes. Enumeration works through a handle object: qeFindFirst opens a
 * folder and reads up to the first entry that NextMatching accepts, and qeFindNext advances and
 * resets the pointer at the end, so a null pointer means "finished". qeCopyDirectory, DeleteTree,
 * qeEnumFiles and TQELSearch are all built on that loop.
 */
#include "QEL.Utils.FileSystem.h"

#include <cerrno>

#include "QEL.Classes.StringList.h"
#include "QEL.SysUtils.h"
#include "QEL.Text.h"

namespace {

// With psWindows a drive colon also ends a name, so "C:a.txt" gives the name "a.txt".
bool IsNameDelimiter(char c, TQELPathStyle style) {
  return c == '\\' || c == '/' || (style == TQELPathStyle::psWindows && c == ':');
}

// Position of the last name delimiter, or npos.
size_t LastDelimiter(std::string_view path, TQELPathStyle style) {
  // The test i-- > 0 runs before the decrement, so index 0 is still examined and an empty path
  // returns npos at once.
  for (size_t i = path.size(); i-- > 0;)
    if (IsNameDelimiter(path[i], style)) return i;
  return std::string_view::npos;
}

// The part of the text the extension is searched in (a URL's query excluded).
size_t ExtRegionEnd(std::string_view path) {
  if (!qeIsURL(path)) return path.size();
  size_t q = path.rfind('?');
  return q == std::string_view::npos ? path.size() : q;
}

bool IsExtStop(char c, TQELPathStyle style) {
  return c == ' ' || c == '.' || c == '\\' || c == '/' || (style == TQELPathStyle::psWindows && c == ':');
}

// Start of the extension within [0, end), or npos.
size_t ExtStart(std::string_view path, size_t end, bool doubleExt, TQELPathStyle style) {
  // The walk goes back over non-stop characters, and an extension exists only if the stop it meets
  // is a dot. For "dir/a.tar.gz", i stops at 10 and start is 9 (".gz"); with doubleExt, k stops at
  // 6 and start becomes 5 (".tar.gz"). A name without a dot, such as "README", or with a space in
  // front of the run, gives npos.
  size_t i = end;
  while (i > 0 && !IsExtStop(path[i - 1], style)) --i;
  if (i == 0 || path[i - 1] != '.') return std::string_view::npos;
  size_t start = i - 1;
  if (doubleExt && start > 0) {
    size_t k = start;
    while (k > 0 && !IsExtStop(path[k - 1], style)) --k;
    if (k > 0 && path[k - 1] == '.') start = k - 1;
  }
  return start;
}

std::string CleanComponents(std::string_view text, TQELPathStyle style) {
  char delim = qePathDelimiter(style);
  // With psWindows only a backslash splits, so a '/' stays inside a part and is dropped by
  // qeValidateFileName, whose replacement is NUL. Empty parts are skipped, so "a\\\\b" becomes
  // "a\\b".
  auto splits = [&](char c) { return c == '\\' || (style == TQELPathStyle::psPosix && c == '/'); };
  bool trailing = !text.empty() && splits(text.back());
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !splits(text[i])) continue;
    std::string part = qeValidateFileName(text.substr(start, i - start), U'\0');
    start = i + 1;
    if (part.empty()) continue;
    out += part;
    out += delim;
  }
  // Each kept part was followed by a delimiter. The last one is removed unless the input itself
  // ended with a splitting character.
  if (!trailing && !out.empty()) out.pop_back();
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// Path text

char qePathDelimiter(TQELPathStyle style) { return style == TQELPathStyle::psWindows ? '\\' : '/'; }

bool qeIsPathDelimiter(char c) { return c == '\\' || c == '/'; }

std::string qeIncludeTrailingPathDelimiter(std::string_view path, TQELPathStyle style) {
  std::string s(path);
  // An empty path stays empty instead of becoming the root.
  if (!s.empty() && !qeIsPathDelimiter(s.back())) s += qePathDelimiter(style);
  return s;
}

std::string qeExcludeTrailingPathDelimiter(std::string_view path) {
  while (path.size() > 1 && qeIsPathDelimiter(path.back())) path.remove_suffix(1);
  return std::string(path);
}

std::string qeExtractFileName(std::string_view path, TQELPathStyle style) {
  size_t p = LastDelimiter(path, style);
  // When there is no delimiter the whole path is the name; a trailing delimiter gives an empty
  // name.
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string qeExtractFilePath(std::string_view path, TQELPathStyle style) {
  size_t p = LastDelimiter(path, style);
  // The folder keeps its trailing delimiter. With psWindows, "C:x" gives "C:".
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

bool qeIsURL(std::string_view text) {
  size_t colon = text.find(':');
  return colon != std::string_view::npos && colon + 2 < text.size() && qeIsPathDelimiter(text[colon + 1]) &&
         text[colon + 1] == text[colon + 2];
}

std::string qeExtractFileExt(std::string_view path, bool doubleExt, TQELPathStyle style) {
  size_t end = ExtRegionEnd(path);
  size_t start = ExtStart(path, end, doubleExt, style);
  // The extension includes its leading dot, or is empty when there is none.
  return start == std::string_view::npos ? std::string() : std::string(path.substr(start, end - start));
}

std::string qeChangeFileExt(std::string_view path, std::string_view newExt, bool doubleExt, TQELPathStyle style) {
  size_t end = ExtRegionEnd(path);
  size_t start = ExtStart(path, end, doubleExt, style);
  if (start == std::string_view::npos) start = end;
  return std::string(path.substr(0, start)) + std::string(newExt) + std::string(path.substr(end));
}

std::string qeExtractFileNameWithoutExt(std::string_view path, TQELPathStyle style) {
  std::string name = qeExtractFileName(path, style);
  std::string ext = qeExtractFileExt(name, false, style);
  // The extension is a suffix of name, so cutting its length leaves the stem. doubleExt is off
  // here, so "a.tar.gz" gives "a.tar".
  name.resize(name.size() - ext.size());
  return name;
}

std::string qeExtractFileDrive(std::string_view path, TQELPathStyle style) {
  if (style != TQELPathStyle::psWindows) return std::string();
  // The "\\\\?\\" prefix is skipped, so "\\\\?\\C:\\x" gives "C:". A UNC path "\\\\srv\\share\\x"
  // gives "\\\\srv", the part before the first backslash after the leading pair.
  if (path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    size_t p = path.find('\\', 2);
    return std::string(p == std::string_view::npos ? path : path.substr(0, p));
  }
  return std::string();
}

// The path is split on both delimiters with empty parts dropped, and the last count parts are
// joined with the style's delimiter. With psPosix, "/a/b/c" and 2 give "b/c"; a count of 0 or less
// gives empty text, and a count larger than the number of parts gives all of them.
std::string qeExtractLastPathParts(std::string_view path, int count, TQELPathStyle style) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !qeIsPathDelimiter(path[i])) continue;
    if (i > start) parts.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  std::string out;
  size_t first = count <= 0 ? parts.size() : parts.size() > size_t(count) ? parts.size() - size_t(count) : 0;
  for (size_t i = first; i < parts.size(); ++i) {
    if (!out.empty()) out += qePathDelimiter(style);
    out += parts[i];
  }
  return out;
}

bool qeIsExtInMaskList(std::string_view masks, std::string_view ext) {
  // Only text closed by a ';' forms an entry. Each entry is '*' followed by an extension, compared
  // with ext without regard to case; in "*.txt;*.log;" both entries are tested.
  if (masks.size() < 3 || ext.empty()) return false;
  size_t start = 0;
  for (size_t i = 0; i < masks.size(); ++i) {
    if (masks[i] != ';') continue;
    std::string_view entry = masks.substr(start, i - start);
    start = i + 1;
    if (entry.size() > 1 && entry[0] == '*' && SameText(entry.substr(1), ext)) return true;
  }
  return false;
}

// Double quotes become apostrophes, the reserved characters become replacement (or vanish when it
// is NUL), and code points below 32 are dropped. Next, leading spaces and trailing spaces or dots
// are trimmed, and the length is capped at 260 UTF-16 units.
std::string qeValidateFileName(std::string_view name, char32_t replacement) {
  std::u32string chars;
  for (size_t i = 0; i < name.size();) {
    char32_t c = NextCodePoint(name, i);
    switch (c) {
      case U'"': chars += U'\''; break;
      case U'\\': case U'<': case U'>': case U'*': case U':': case U'?': case U'|': case U'/':
        if (replacement != U'\0') chars += replacement;
        break;
      default:
        if (c >= 32) chars += c;
    }
  }
  size_t b = 0;
  while (b < chars.size() && chars[b] == U' ') ++b;
  size_t e = chars.size();
  while (e > b + 1 && (chars[e - 1] == U' ' || chars[e - 1] == U'.')) --e;
  size_t units = 0, end = b;
  for (; end < e; ++end) {
    // A code point at or above 0x10000 takes a surrogate pair, so it counts as two units towards
    // the 260 limit.
    size_t w = chars[end] >= 0x10000 ? 2 : 1;
    if (units + w > 260) break;
    units += w;
  }
  // The cut may leave a space or a dot at the end: trim again.
  while (end > b + 1 && (chars[end - 1] == U' ' || chars[end - 1] == U'.')) --end;
  std::string out;
  for (size_t i = b; i < end; ++i) AppendUtf8(out, chars[i]);
  return out;
}

std::string qeValidatePath(std::string_view path, TQELPathStyle style) {
  if (style == TQELPathStyle::psWindows) {
    std::string drive = qeExtractFileDrive(path, style);
    if (drive.empty()) return CleanComponents(path, style);
    // For "\\\\?\\C:\\a" the drive "C:" is found at offset 4, so the prefix is dropped and the
    // result starts "C:\\". For "\\\\srv\\share" the result is "\\\\srv\\share".
    size_t at = path.find(drive);  // after a "\\?\" prefix the drive is further in
    return drive + "\\" + CleanComponents(path.substr(at + drive.size()), style);
  }
  // A POSIX absolute path keeps one leading "/"; there, both '\\' and '/' split components.
  if (!path.empty() && qeIsPathDelimiter(path[0])) return "/" + CleanComponents(path.substr(1), style);
  return CleanComponents(path, style);
}

std::string qeLongPath(std::string_view path, TQELPathStyle style) {
  if (style == TQELPathStyle::psPosix) return qeSystemPath(path);
  // Paths under 260 UTF-16 units, or already prefixed, are returned as they are. A UNC path gets
  // "\\\\?\\UNC\\" in place of its two leading backslashes.
  if (Utf16Length(path) < 260 || path.substr(0, 4) == "\\\\?\\") return std::string(path);
  if (path.substr(0, 2) == "\\\\") return "\\\\?\\UNC\\" + std::string(path.substr(2));
  return "\\\\?\\" + std::string(path);
}

std::string qeSystemPath(std::string_view path) {
  std::string s(path);
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Runs of digits are compared by numeric value and other runs without regard to case, and a digit
// run sorts before a non-digit run. For example, "file2" < "file10" because "2" is shorter than
// "10" after leading zeros go.
int qeCompareLogical(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = IsDigit(a[i]), db = IsDigit(b[j]);
    if (da != db) return da ? -1 : 1;
    size_t si = i, sj = j;
    if (da) {
      while (i < a.size() && IsDigit(a[i])) ++i;
      while (j < b.size() && IsDigit(b[j])) ++j;
      std::string_view ra = a.substr(si, i - si), rb = b.substr(sj, j - sj);
      while (ra.size() > 1 && ra[0] == '0') ra.remove_prefix(1);
      while (rb.size() > 1 && rb[0] == '0') rb.remove_prefix(1);
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (int c = ra.compare(rb)) return c < 0 ? -1 : 1;
    } else {
      while (i < a.size() && !IsDigit(a[i])) ++i;
      while (j < b.size() && !IsDigit(b[j])) ++j;
      if (int c = CompareText(a.substr(si, i - si), b.substr(sj, j - sj))) return c < 0 ? -1 : 1;
    }
  }
  // When one text runs out first, the shorter one sorts first.
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  // Texts that tie as numbers, such as "a07" and "a7", fall back to comparing the whole text
  // without case and then by bytes, so 0 means identical texts.
  if (int c = CompareText(a, b)) return c < 0 ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Files and folders

std::vector<std::string> qeSplitPathNames(std::string_view path) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !qeIsPathDelimiter(path[i])) continue;
    std::string_view name = path.substr(start, i - start);
    start = i + 1;
    // A "." is dropped, and ".." removes the previous name or is ignored at the root, so "/../a"
    // gives ["a"].
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
  return names;
}

std::string qeExpandFileName(std::string_view path) {
  std::string s = qeSystemPath(path);
  // Only paths containing "./" are resolved; all others come back unchanged, including relative
  // ones and ones with backslashes. For example, "a/.." has no following delimiter and is returned
  // as given.
  if (s.find("./") == std::string::npos) return std::string(path);
  bool trailing = !s.empty() && s.back() == '/';
  // A relative path is prefixed with the current folder before its names are resolved, so the
  // result starts with "/".
  if (s.empty() || s[0] != '/') s = platform::CurrentDir() + s;
  std::string out;
  for (const auto& p : qeSplitPathNames(s)) out += "/" + p;
  // A trailing delimiter in the input is kept, and an empty result becomes the root "/".
  if (out.empty() || trailing) out += "/";
  return out;
}

std::string qeGetTempPath() {
  std::string t = platform::TempFolder();
  if (t.empty()) {
    // errno is read before Format and TempFolderName run, since either could change it.
    const int code = errno;
    throw EOSError(code, Format("The temporary folder \"%s\" cannot be used.", platform::TempFolderName()));
  }
  return t;
}

std::string qeGetTempFileName(std::string_view prefix) {
  std::string f = platform::CreateTempFile(qeGetTempPath(), prefix);
  if (f.empty()) throw EOSError(errno);
  return f;
}

std::string qeGetCurrentDir() { return platform::CurrentDir(); }

bool qeSetCurrentDir(std::string_view folder) { return platform::SetCurrentDir(qeSystemPath(folder)); }

std::int64_t qeFileGetAttr(std::string_view path) {
  // -1 means "cannot be read", which is what qeFileExists and qeDirectoryExists test.
  if (path.empty()) return -1;
  platform::FileInfo info;
  if (!platform::GetFileInfo(qeSystemPath(path), info)) return -1;
  return info.attributes;
}

bool qeFileExists(std::string_view path) {
  std::int64_t a = qeFileGetAttr(path);
  return a != -1 && !(a & platform::attr::Directory);
}

bool qeDirectoryExists(std::string_view path) {
  std::int64_t a = qeFileGetAttr(path);
  return a != -1 && (a & platform::attr::Directory);
}

bool qeFileSetAttr(std::string_view path, std::uint32_t attributes) {
  return platform::SetFileAttributes(qeSystemPath(path), attributes);
}

std::uint64_t qeFileSize(std::string_view path) {
  platform::FileInfo info;
  // A missing file and an empty file both give 0.
  if (path.empty() || !platform::GetFileInfo(qeSystemPath(path), info)) return 0;
  return info.size;
}

bool qeCopyFile(std::string_view source, std::string_view target, bool failIfExists) {
  return platform::CopyFile(qeSystemPath(source), qeSystemPath(target), failIfExists);
}

bool qeMoveFile(std::string_view source, std::string_view target) {
  return platform::MoveFile(qeSystemPath(source), qeSystemPath(target));
}

bool qeDeleteFile(std::string_view path) { return platform::DeleteFile(qeSystemPath(path)); }

bool qeRemoveDir(std::string_view folder) { return platform::RemoveFolder(qeSystemPath(folder)); }

bool qeForceDirectories(std::string_view folder) {
  try {
    // The trailing delimiter is stripped before MakeFolders, an empty folder gives false, and any
    // exception from the platform layer becomes false.
    std::string f = qeExcludeTrailingPathDelimiter(qeSystemPath(folder));
    if (f.empty()) return false;
    return platform::MakeFolders(f);
  } catch (...) {
    return false;
  }
}

// A bare file name has an empty folder and so gives false.
bool qeForceFileDirectories(std::string_view filePath) { return qeForceDirectories(qeExtractFilePath(filePath)); }

bool qeCopyDirectory(std::string_view source, std::string_view target, std::string_view masks, bool recursive) {
  // If no entry matches, the loop never runs, so the target is not created and the result is still
  // true.
  bool result = qeDirectoryExists(source);
  std::string src = qeIncludeTrailingPathDelimiter(source), dst = qeIncludeTrailingPathDelimiter(target);
  if (!result) return false;
  TQELFindFileInfoPtr info = qeFindFirst(src, masks, fkAll);
  while (info) {
    // The target is ensured before each entry. The masks filter files only, so every subfolder is
    // copied and the same masks apply inside it.
    if (!qeForceDirectories(dst)) {
      result = false;
      break;
    }
    if (info->Kind == fkFile)
      result = qeCopyFile(info->FullName(), dst + info->FileName, false);
    else if (recursive)
      result = qeCopyDirectory(info->FullName(), dst + info->FileName, masks, true);
    if (!result) break;
    qeFindNext(info);
  }
  // After a break this releases the open handle; after a normal end info is already null.
  qeFindClose(info);
  return result;
}

namespace {

// Deletes what is inside path, then the folder. Every path is walked without
// links by the platform layer, so a subfolder swapped for a link while the
// tree is deleted is never entered: a link met as an entry, or found in the
// place of a subfolder, is removed as an entry.
bool DeleteTree(const std::string& path, bool recursive) {
  bool ok = true;
  // With no masks and fkAll, every non-system entry is visited.
  TQELFindFileInfoPtr info = qeFindFirst(path, {}, fkAll);
  while (info) {
    // When recursive is false, subfolders are skipped and stay in place.
    if (info->Kind == fkFile) {
      ok = qeDeleteFile(info->FullName());
    } else if (recursive) {
      const std::string sub = info->FullName();
      std::int64_t a = qeFileGetAttr(sub);
      // An attribute of -1, meaning the entry vanished, takes the DeleteTree branch.
      ok = a != -1 && (a & platform::attr::SymLink) ? qeDeleteFile(sub) : DeleteTree(qeIncludeTrailingPathDelimiter(sub), true);
    }
    if (!ok) break;
    qeFindNext(info);
  }
  qeFindClose(info);
  // The folder is removed only after all its entries. The first failure stops the walk and leaves
  // the remaining entries.
  return ok && qeRemoveDir(path);
}

}  // namespace

bool qeDeleteDirectory(std::string_view folder, bool recursive) {
  // An empty folder name is refused rather than treated as the current folder.
  if (folder.empty()) return false;
  // A link in place of the folder is not a folder to empty: its target lies
  // outside the tree.
  std::int64_t a = qeFileGetAttr(qeExcludeTrailingPathDelimiter(folder));
  if (a != -1 && (a & platform::attr::SymLink)) {
    errno = ENOTDIR;
    return false;
  }
  return DeleteTree(qeIncludeTrailingPathDelimiter(folder), recursive);
}

std::string qeSelfFileName() { return platform::SelfExePath(); }

std::string qeSelfPath() { return qeExtractFilePath(platform::SelfExePath()); }

// ---------------------------------------------------------------------------
// Enumeration

namespace {

// Reads entries until one passes the filter; false at the end.
bool NextMatching(TQELFindFileInfo& info) {
  platform::DirEntry e;
  while (info.Handle.Next(e)) {
    // System entries are never reported by any enumeration here.
    if (e.info.attributes & platform::attr::System) continue;
    TQELFileKind kind = (e.info.attributes & platform::attr::Directory) ? fkFolder : fkFile;
    if (!(info.Kinds & kind)) continue;
    // The masks apply to files only; folders pass whenever fkFolder is requested.
    if (kind == fkFile && !info.Masks.empty() && !qeIsExtInMaskList(info.Masks, qeExtractFileExt(e.name)))
      continue;
    info.FileName = e.name;
    info.Kind = kind;
    // The entry is moved in last, after its name and kind have been read from it.
    info.FindData = std::move(e);
    return true;
  }
  return false;
}

}  // namespace

TQELFindFileInfoPtr qeFindFirst(std::string_view folder, std::string_view masks, TQELFileKinds kinds) {
  auto info = std::make_unique<TQELFindFileInfo>();
  info->Path = qeIncludeTrailingPathDelimiter(qeSystemPath(folder));
  info->Masks = std::string(masks);
  info->Kinds = kinds;
  // An empty folder text opens "."; nullptr is returned both when the folder cannot be opened and
  // when nothing matches.
  if (!info->Handle.Open(info->Path.empty() ? std::string(".") : info->Path)) return nullptr;
  if (!NextMatching(*info)) return nullptr;
  return info;
}

bool qeFindNext(TQELFindFileInfoPtr& info) {
  if (!info) return false;
  if (NextMatching(*info)) return true;
  // At the end the info is released, so loops that test info stop and qeFindClose does nothing
  // more.
  info.reset();
  return false;
}

void qeFindClose(TQELFindFileInfoPtr& info) { info.reset(); }

void qeEnumFiles(std::string_view folder, std::string_view masks, bool recursive,
                 const std::function<void(const std::string&)>& callback) {
  std::string path = qeIncludeTrailingPathDelimiter(qeSystemPath(folder));
  if (recursive) {
    std::vector<std::string> subfolders;
    // Subfolders are collected before recursing, so no handle stays open during the recursion. The
    // files of subfolders are reported before those of the folder itself.
    for (auto info = qeFindFirst(path, {}, fkFolder); info; qeFindNext(info)) subfolders.push_back(info->FullName());
    for (const auto& sub : subfolders) qeEnumFiles(sub, masks, true, callback);
  }
  for (auto info = qeFindFirst(path, masks, fkFile); info; qeFindNext(info)) callback(info->FullName());
}

void qeEnumFiles(std::string_view folder, std::string_view masks, bool recursive, std::vector<std::string>& list) {
  qeEnumFiles(folder, masks, recursive, [&list](const std::string& f) { list.push_back(f); });
}

void qeEnumFiles(std::string_view folder, std::string_view masks, bool recursive, TQELStringList& list) {
  qeEnumFiles(folder, masks, recursive, [&list](const std::string& f) { list.Add(f); });
}

// The receiver holds list by reference, so the list must outlive the search.
TQELSearch::TQELSearch(TQELStringList& list) : Receiver([&list](const std::string& f) { list.Add(f); }) {}

void TQELSearch::SetRoot(std::string_view folder) { root_ = qeIncludeTrailingPathDelimiter(qeSystemPath(folder)); }

// A handler stops the walk by clearing Active or by throwing EAbort, which is caught here and also
// clears Active. After a full walk, Active stays true.
void TQELSearch::Start(bool recursive) {
  Active = true;
  Recursive = recursive;
  try {
    SearchFolder(root_);
  } catch (const EAbort&) {
    Active = false;
  }
}

void TQELSearch::SearchFolder(const std::string& folder) {
  if (!Active) return;
  // OnFolder can set allow to false to skip this folder and everything beneath it.
  if (OnFolder) {
    bool allow = true;
    OnFolder(*this, folder, allow);
    if (!allow) return;
  }
  std::vector<std::string> subfolders;
  // The loop condition rechecks Active, so a receiver that clears it stops the search after the
  // current file.
  for (auto info = qeFindFirst(folder, {}, fkAll); info && Active; qeFindNext(info)) {
    if (info->Kind == fkFile) {
      if (Masks.empty() || qeIsExtInMaskList(Masks, qeExtractFileExt(info->FileName))) {
        if (Receiver) Receiver(info->FullName());
      }
    } else if (Recursive) {
      subfolders.push_back(info->FullName() + "/");
    }
  }
  if (!Active || !Recursive) return;
  // Subfolders are visited after all files of the folder, in qeCompareLogical order, so "dir2"
  // comes before "dir10".
  std::stable_sort(subfolders.begin(), subfolders.end(),
                   [](const std::string& a, const std::string& b) { return qeCompareLogical(a, b) < 0; });
  for (const auto& sub : subfolders) {
    if (!Active) return;
    SearchFolder(sub);
  }
}
