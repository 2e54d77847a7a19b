// The settings store that stands in for the registry.
//
// Every key is a folder under <store>/<view>/; its values live in one text
// file ".values" in that folder:
//
//   [Values]
//   Name=REG_SZ:text
//   Count=REG_DWORD:42
//
// one line per value in the order the values were first set. Names and texts
// are escaped (see RegEscape) so that any value round-trips. Key and value
// names are matched without regard to case (Unicode simple case folding); a
// key keeps the spelling it was created with. Key names are stored on disk
// with "%", control characters and a leading "." written as %XX. Writes
// replace the values file atomically under a store-wide lock.
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Platform.h"
#include "Platform.Internal.h"

namespace platform {
namespace {

constexpr const char* kValuesFile = ".values";
constexpr const char* kSection = "[Values]";

// Decodes UTF-8 one code point at a time and case-folds each, so "Ä" and "ä" give the same result.
// A malformed sequence becomes U+FFFD, so two different malformed names can compare equal. The
// result is only compared and sorted, never stored.
std::u32string Fold(std::string_view s) {
  std::u32string out;
  int32_t i = 0, len = int32_t(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, len, c);
    if (c < 0) c = 0xFFFD;
    out += char32_t(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return out;
}

// Accepts upper- and lower-case digits; callers treat -1 as "not an escape" and keep the text
// literally.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Escaping "%" itself keeps decoding unambiguous, and escaping a leading "." keeps a key folder
// from clashing with the values file; for example ".values%" becomes "%2Evalues%25". "/" and "\"
// need no escape because SplitKeyPath never yields a part containing them.
std::string EncodeKeyName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '%' || c < 0x20 || c == 0x7F || (i == 0 && c == '.')) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// A "%" counts as an escape only when two hex digits follow it (index i + 2 must exist). Otherwise
// it is copied as it stands, so "%2E" gives "." but "%2" stays "%2".
std::string DecodeKeyName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    int h, l;
    if (name[i] == '%' && i + 2 < name.size() + 0 && (h = HexValue(name[i + 1])) >= 0 &&
        (l = HexValue(name[i + 2])) >= 0) {
      out += char(h * 16 + l);
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

// Both "\" and "/" separate parts, and empty parts are dropped, so "a\\b/" gives {"a", "b"}. An
// empty or all-separator path gives an empty list, meaning the key itself.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Subkey folders of a key folder: (decoded name, folder name on disk).
bool ListSubKeys(const std::string& folder, std::vector<std::pair<std::string, std::string>>& out) {
  // Appends to out without clearing it, and only directory entries count, so the values file never
  // shows up as a subkey.
  DirReader r;
  if (!r.Open(folder)) return false;
  DirEntry e;
  while (r.Next(e))
    if (e.info.attributes & attr::Directory) out.emplace_back(DecodeKeyName(e.name), e.name);
  return true;
}

// Uses lstat, so a link to a folder is not taken for a key folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves a key path below a key folder; with create, missing keys are made.
std::string Resolve(std::string folder, std::string_view path, bool create) {
  // Each part is matched against the decoded names of the existing subfolders by folded case, and
  // the first match in listing order wins. A new key is created with the spelling given, encoded
  // for disk. EEXIST is tolerated, and the final IsFolder check still refuses anything that is not
  // a folder. The result always ends in "/", and an empty path resolves to the start folder
  // itself.
  for (const std::string& part : SplitKeyPath(path)) {
    std::vector<std::pair<std::string, std::string>> subs;
    if (!ListSubKeys(folder, subs)) return std::string();
    std::u32string want = Fold(part);
    auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return Fold(s.first) == want; });
    if (it != subs.end()) {
      folder += it->second + "/";
      continue;
    }
    if (!create) {
      errno = ENOENT;
      return std::string();
    }
    std::string next = folder + EncodeKeyName(part);
    if (!CreateFolder(next) && errno != EEXIST) return std::string();
    folder = next + "/";
  }
  if (!IsFolder(folder)) {
    errno = ENOENT;
    return std::string();
  }
  return folder;
}

// The view only matters for LocalMachine; any root not listed falls back to "HKLM32/". The root
// folder is created on demand, so a fresh store works without setup.
std::string RootFolder(RegRoot root, RegView view) {
  std::string store = SpecialFolder(Folder::SettingsStore);
  if (store.empty()) return store;
  const char* name = "HKLM32/";
  switch (root) {
    case RegRoot::LocalMachine: name = view == RegView::View64 ? "HKLM64/" : "HKLM32/"; break;
    case RegRoot::Users: name = "HKU/"; break;
    case RegRoot::CurrentUser: name = "HKCU/"; break;
  }
  std::string folder = store + name;
  if (!MakeFolders(folder)) return std::string();
  return folder;
}

// Store-wide lock for the read-modify-write of a values file and for deletes.
std::string StoreLockPath() {
  // An empty store path gives an empty lock path.
  std::string store = SpecialFolder(Folder::SettingsStore);
  return store.empty() ? store : store + ".lock";
}

// A missing values file is not an error: empty text parses to no entries, so a new key simply
// reads as having no values. Any other open or read failure returns false, with read's errno kept
// across the close.
bool LoadEntries(const std::string& folder, std::vector<RegEntry>& entries) {
  // The store's folders are walked without links: a key folder or values
  // file that is a link is refused, never read through.
  std::string text;
  int fd = internal::OpenRegularForRead(folder + kValuesFile, true);
  if (fd < 0) {
    if (errno != ENOENT) return false;
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        internal::ErrnoKeeper keep;
        ::close(fd);
        if (n < 0) return false;
        break;
      }
      text.append(buf, size_t(n));
    }
  }
  entries = RegParseValues(text);
  return true;
}

// An empty name marks a type that cannot be written; Write turns it into EINVAL.
std::string TypeName(RegType t) {
  switch (t) {
    case RegType::String: return "REG_SZ";
    case RegType::ExpandString: return "REG_EXPAND_SZ";
    case RegType::DWord: return "REG_DWORD";
    default: return std::string();
  }
}

// Only plain decimal digits are accepted, with no sign or spaces. At most 10 digits keeps n within
// 64 bits, and the range check then rejects values such as "4294967296" while accepting
// "4294967295".
bool ParseDWord(std::string_view s, std::uint32_t& v) {
  if (s.empty() || s.size() > 10) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + std::uint64_t(c - '0');
  }
  if (n > 0xFFFFFFFFull) return false;
  v = std::uint32_t(n);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Escaping: \\ \n \r \t \= and \xHH for other control bytes, for a space at
// either end and for a leading "[", ";" or "#".

std::string RegEscape(std::string_view text) {
  // "=" is escaped so the parser's first unescaped "=" is always the separator. Spaces are escaped
  // only at either end, so " a=b" gives "\x20a\=b". Bytes from 0x80 upward pass through, which
  // keeps UTF-8 text intact.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool edge = i == 0 || i + 1 == text.size();
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '=': out += "\\="; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F || (c == ' ' && edge) || (i == 0 && (c == '[' || c == ';' || c == '#'))) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Fails on a trailing backslash, an unknown escape or a "\x" without two hex digits. On failure
// out holds only the part decoded so far.
bool RegUnescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '=': out += '='; break;
      case 'x': {
        int h, l;
        if (i + 2 >= text.size() || (h = HexValue(text[i + 1])) < 0 || (l = HexValue(text[i + 2])) < 0) return false;
        out += char(h * 16 + l);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// Only lines after "[Values]" and before the next "[" header are parsed. Empty lines are dropped.
// A line in the section that has no unescaped "=", no ":" after it or an empty type is kept whole
// (raw, CR included) as an untyped entry. For "Count=REG_DWORD:42" the name is unescaped to
// "Count", the type is "REG_DWORD" and the payload stays escaped as "42".
std::vector<RegEntry> RegParseValues(std::string_view fileText) {
  std::vector<RegEntry> entries;
  bool inSection = false;
  size_t pos = 0;
  while (pos < fileText.size()) {
    size_t nl = fileText.find('\n', pos);
    if (nl == std::string_view::npos) nl = fileText.size();
    std::string_view raw = fileText.substr(pos, nl - pos), line = raw;
    pos = nl + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF line ends
    if (line == kSection) {
      inSection = true;
      continue;
    }
    if (!line.empty() && line.front() == '[') inSection = false;
    if (!inSection) continue;  // not part of the store's format: dropped on rewrite
    // The name ends at the first "=" that is not escaped.
    size_t eq = std::string_view::npos;
    // Skips the character after each backslash, so in "a\=b=REG_SZ:x" the name is "a=b".
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
        continue;
      }
      if (line[i] == '=') {
        eq = i;
        break;
      }
    }
    std::string name;
    size_t colon = eq == std::string_view::npos ? eq : line.find(':', eq + 1);
    if (eq == std::string_view::npos || colon == std::string_view::npos || colon == eq + 1 ||
        !RegUnescape(line.substr(0, eq), name)) {
      // Kept as it stands (comments, lines of other tools).
      if (!line.empty()) entries.push_back({std::string(), std::string(), std::string(raw)});
      continue;
    }
    entries.push_back({name, std::string(line.substr(eq + 1, colon - eq - 1)), std::string(line.substr(colon + 1))});
  }
  return entries;
}

// Writes the section header even when there are no entries, and writes untyped entries back
// unchanged. Payloads must already be escaped, because only names are escaped here.
std::string RegFormatValues(const std::vector<RegEntry>& entries) {
  std::string out = std::string(kSection) + "\n";
  for (const auto& e : entries) {
    if (e.type.empty())
      out += e.payload + "\n";
    else
      out += RegEscape(e.name) + "=" + e.type + ":" + e.payload + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------

RegKeyPtr RegOpen(RegRoot root, RegView view, std::string_view path, bool write) {
  // No store lock is taken here. The access check uses the process's real user and group IDs.
  std::string base = RootFolder(root, view);
  if (base.empty()) return nullptr;
  std::string folder = Resolve(base, path, false);
  if (folder.empty()) return nullptr;
  if (write && ::access(folder.c_str(), W_OK) != 0) {
    errno = EACCES;
    return nullptr;
  }
  return std::make_unique<RegKey>(folder, write);
}

RegKeyPtr RegCreate(RegRoot root, RegView view, std::string_view path) {
  std::string base = RootFolder(root, view);
  if (base.empty()) return nullptr;
  // Holding the store lock keeps two creators from racing on the same missing key folders.
  internal::LockFile lock(StoreLockPath());
  std::string folder = Resolve(base, path, true);
  if (folder.empty()) return nullptr;
  if (::access(folder.c_str(), W_OK) != 0) {
    errno = EACCES;
    return nullptr;
  }
  return std::make_unique<RegKey>(folder, true);
}

namespace {
// Deletes only a key with no subkeys, removing its values file first (a missing one is fine) and
// then its folder.
bool DeleteKeyFolder(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> subs;
  if (!ListSubKeys(folder, subs)) return false;
  if (!subs.empty()) {
    errno = ENOTEMPTY;
    return false;
  }
  if (!DeleteFile(folder + kValuesFile) && errno != ENOENT) return false;
  return RemoveFolder(folder);
}
}  // namespace

// An empty path is refused, so a root folder cannot be deleted this way.
bool RegDelete(RegRoot root, RegView view, std::string_view path) {
  if (SplitKeyPath(path).empty()) {
    errno = EINVAL;
    return false;
  }
  std::string base = RootFolder(root, view);
  if (base.empty()) return false;
  internal::LockFile lock(StoreLockPath());
  std::string folder = Resolve(base, path, false);
  if (folder.empty()) return false;
  return DeleteKeyFolder(folder);
}

// Sorting the (folded, spelling) pairs orders names without regard to case, and names that fold
// equal are then ordered by their spelling. The decoded names are returned.
bool RegKey::SubKeys(std::vector<std::string>& names) const {
  std::vector<std::pair<std::string, std::string>> subs;
  if (!ListSubKeys(folder_, subs)) return false;
  std::vector<std::pair<std::u32string, std::string>> sorted;
  for (auto& s : subs) sorted.emplace_back(Fold(s.first), s.first);
  std::sort(sorted.begin(), sorted.end());
  names.clear();
  for (auto& s : sorted) names.push_back(s.second);
  return true;
}

RegKeyPtr RegKey::Open(std::string_view path, bool write) const {
  std::string folder = Resolve(folder_, path, false);
  if (folder.empty()) return nullptr;
  if (write && ::access(folder.c_str(), W_OK) != 0) {
    errno = EACCES;
    return nullptr;
  }
  return std::make_unique<RegKey>(folder, write);
}

// The name may be a multi-part path, which deletes a deeper descendant whose own subkeys are
// empty.
bool RegKey::DeleteSubKey(std::string_view name) const {
  if (SplitKeyPath(name).empty()) {
    errno = EINVAL;
    return false;
  }
  internal::LockFile lock(StoreLockPath());
  std::string folder = Resolve(folder_, name, false);
  if (folder.empty()) return false;
  return DeleteKeyFolder(folder);
}

// The first typed entry whose folded name matches wins. A string payload that fails to unescape is
// returned raw. A DWORD that does not parse, or an unknown type, still returns true with the type
// Unknown.
bool RegKey::Read(std::string_view name, RegValue& value) const {
  std::vector<RegEntry> entries;
  if (!IsFolder(folder_)) {
    errno = ENOENT;
    return false;
  }
  if (!LoadEntries(folder_, entries)) return false;
  std::u32string want = Fold(name);
  for (const auto& e : entries) {
    if (e.type.empty() || Fold(e.name) != want) continue;
    value = RegValue{};
    if (e.type == "REG_SZ" || e.type == "REG_EXPAND_SZ") {
      value.type = e.type == "REG_SZ" ? RegType::String : RegType::ExpandString;
      if (!RegUnescape(e.payload, value.text)) value.text = e.payload;
    } else if (e.type == "REG_DWORD" && ParseDWord(e.payload, value.dword)) {
      value.type = RegType::DWord;
    } else {
      value.type = RegType::Unknown;
    }
    return true;
  }
  errno = ENOENT;
  return false;
}

// The payload is built before the lock is taken. Under the lock, the folder is checked again and
// the file reloaded, so changes from other writers are kept. An existing value keeps its position
// and original spelling, while a new one is appended. Untyped lines survive the rewrite.
bool RegKey::Write(std::string_view name, const RegValue& value) const {
  if (!write_) {
    errno = EACCES;
    return false;
  }
  std::string type = TypeName(value.type);
  if (type.empty()) {
    errno = EINVAL;
    return false;
  }
  // The DWORD is written in decimal, the form ParseDWord reads back.
  std::string payload = value.type == RegType::DWord ? std::to_string(value.dword) : RegEscape(value.text);
  internal::LockFile lock(StoreLockPath());
  if (!lock.Ok()) return false;
  if (!IsFolder(folder_)) {
    errno = ENOENT;  // the key was deleted
    return false;
  }
  std::vector<RegEntry> entries;
  if (!LoadEntries(folder_, entries)) return false;
  std::u32string want = Fold(name);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const RegEntry& e) { return !e.type.empty() && Fold(e.name) == want; });
  if (it != entries.end()) {
    it->type = type;
    it->payload = payload;
  } else {
    entries.push_back({std::string(name), type, payload});
  }
  return WriteFileAtomic(folder_ + kValuesFile, RegFormatValues(entries), 0644);
}

// Any failure to find or load the key is reported as ENOENT. Only the first matching value is
// removed.
bool RegKey::DeleteValue(std::string_view name) const {
  if (!write_) {
    errno = EACCES;
    return false;
  }
  internal::LockFile lock(StoreLockPath());
  std::vector<RegEntry> entries;
  if (!IsFolder(folder_) || !LoadEntries(folder_, entries)) {
    errno = ENOENT;
    return false;
  }
  std::u32string want = Fold(name);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const RegEntry& e) { return !e.type.empty() && Fold(e.name) == want; });
  if (it == entries.end()) {
    errno = ENOENT;
    return false;
  }
  entries.erase(it);
  return WriteFileAtomic(folder_ + kValuesFile, RegFormatValues(entries), 0644);
}

// Names come in file order (the order they were first set) and with their stored spelling; no lock
// is taken.
bool RegKey::ValueNames(std::vector<std::string>& names) const {
  std::vector<RegEntry> entries;
  if (!IsFolder(folder_) || !LoadEntries(folder_, entries)) return false;
  names.clear();
  for (const auto& e : entries)
    if (!e.type.empty()) names.push_back(e.name);
  return true;
}

}  // namespace platform
