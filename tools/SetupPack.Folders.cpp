// Reading a setup or product folder into the list of files a package is made
// of, with the folders that hold none.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "QEL.Text.h"
#include "SetupPack.h"

namespace fs = std::filesystem;

// Trailing slashes are trimmed, but a lone "/" is kept. So ("out//","a") gives "out/a", ("/","a")
// gives "/a", ("","a") gives "a", and ("out/","") gives "out".
std::string SetupPackShownPath(const std::string& folder, const std::string& name) {
  std::string shown = folder;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if (name.empty()) return shown;
  if (shown.empty()) return name;
  return shown == "/" ? shown + name : shown + "/" + name;
}

TSetupPackFolder SetupPackCollectFolder(const std::string& folder, const char* what) {
  // stat follows symbolic links, so the top folder itself may be a link to a folder. Links below
  // it are caught by symlink_status.
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    throw Exception(Format("cannot read the %s folder \"%s\": %s", what, folder, std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) throw Exception(Format("the %s folder \"%s\" is not a folder", what, folder));

  TSetupPackFolder result;
  result.Shown = SetupPackShownPath(folder, "");
  std::vector<std::string> folders;  // every folder below, relative
  std::set<std::string> holding;     // the folders with a file at some depth
  std::error_code ec;
  // With directory_options::none, links to folders are not descended into; they surface as entries
  // and are refused below.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) throw Exception(Format("cannot read the %s folder \"%s\": %s", what, folder, ec.message()));
  for (; it != end; it.increment(ec)) {
    // Errors stop the walk and are reported after the loop, naming the entry where it stopped.
    if (ec) break;
    const fs::path& path = it->path();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    std::string name = path.lexically_relative(folder).generic_string();
    if (!IsValidUtf8(name))
      throw Exception(
          Format("the file name \"%s\" is not valid UTF-8", SetupPackPrintable(Utf16ToUtf8(Utf8ToUtf16(name)))));
    // This test comes before the link test; since symlink_status reports a link as a link, never
    // as a folder, a link to a folder also reaches the link check.
    if (fs::is_directory(status)) {
      folders.push_back(std::move(name));
      continue;
    }
    if (fs::is_symlink(status))
      throw Exception(Format("\"%s\" is a symbolic link; a package holds only files", SetupPackPrintable(path.string())));
    if (!fs::is_regular_file(status))
      throw Exception(Format("\"%s\" is not a regular file", SetupPackPrintable(path.string())));
    // Length is counted in UTF-16 units, not bytes.
    if (Utf16Length(name) > 0xFFFF)
      throw Exception(Format("entry name is longer than 65535 characters: %s", name.substr(0, 40)));
    // Prefixes are walked from longest to shortest. "a/b/c.txt" inserts "a/b" and then "a"; a
    // later "a/b/d.txt" finds "a/b" already present and stops, because its ancestors went in with
    // it.
    for (auto cut = name.rfind('/'); cut != std::string::npos && cut > 0; cut = name.rfind('/', cut - 1)) {
      if (!holding.insert(name.substr(0, cut)).second) break;  // its parents are in already
    }
    result.Files.push_back({std::move(name), path});
  }
  if (ec) {
    const std::string where = it != end ? it->path().string() : folder;
    throw Exception(Format("cannot read the %s folder \"%s\": %s", what, SetupPackPrintable(where), ec.message()));
  }
  if (result.Files.empty()) throw Exception(Format("the %s folder \"%s\" holds no files", what, folder));
  // Byte order, not walk order, so the same folder always yields the same sequence.
  std::sort(result.Files.begin(), result.Files.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });

  // The outermost empty folders: those whose parent holds a file (or is the
  // folder itself).
  std::sort(folders.begin(), folders.end());
  for (const std::string& f : folders) {
    if (holding.count(f)) continue;
    const auto cut = f.rfind('/');
    // Suppose "x" and "x/y" hold no files. Then "x" is kept because it has no slash, and "x/y" is
    // skipped because its parent "x" is not in holding. "a/e" is kept when "a" holds a file.
    if (cut == std::string::npos || holding.count(f.substr(0, cut))) result.EmptyFolders.push_back(f);
  }
  return result;
}
