// Desktop entries as links, opening documents, refreshing the desktop's caches.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform.h"
#include "Platform.Internal.h"

namespace platform {
namespace {

// Escaping of a desktop-entry string value.
std::string EscapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // A leading space is written as \s so that a reader trimming whitespace after "=" keeps it:
      // " a" becomes "\sa", while "a b" stays as is.
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        // Any other control character below 32, and 127, is dropped, not escaped.
        if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
    }
  }
  return out;
}

// Reverses EscapeValue: a backslash at the very end is kept as it is, and an unknown escape such
// as "\q" stays as the two characters "\q".
std::string UnescapeValue(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    switch (n) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += n;
    }
  }
  return out;
}

// One argument of Exec, always quoted: inside the quotes ", `, $ and \ are
// escaped with a backslash; % is doubled (field codes).
std::string QuoteExecArg(std::string_view arg) {
  // Example: a"b%c becomes "a\"b%%c".
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The first argument of an Exec value (after string unescaping).
bool FirstExecArg(std::string_view exec, std::string& arg) {
  size_t i = 0;
  while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
  if (i >= exec.size()) return false;
  std::string raw;
  if (exec[i] == '"') {
    ++i;
    bool closed = false;
    for (; i < exec.size(); ++i) {
      char c = exec[i];
      // Inside quotes a backslash takes the next character literally, which undoes QuoteExecArg's
      // escapes.
      if (c == '\\' && i + 1 < exec.size()) {
        raw += exec[++i];
        continue;
      }
      if (c == '"') {
        closed = true;
        break;
      }
      raw += c;
    }
    // An opening quote with no closing quote means there is no first argument.
    if (!closed) return false;
  } else {
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') raw += exec[i++];
  }
  arg.clear();
  // Collapses %% back to %, so a raw "50%%" gives "50%", matching the doubling in QuoteExecArg.
  for (size_t k = 0; k < raw.size(); ++k) {
    arg += raw[k];
    if (raw[k] == '%' && k + 1 < raw.size() && raw[k + 1] == '%') ++k;
  }
  // An empty quoted argument "" also counts as failure.
  return !arg.empty();
}

std::string BaseNameNoExt(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // dot > 0 keeps a name that only starts with a dot, such as ".hidden", whole; "a.b.desktop"
  // gives "a.b".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

std::string LinkExtension() { return ".desktop"; }

bool WriteLink(const std::string& link, const std::string& target, const std::string& icon) {
  // The Name comes from the link's file name, then the target's, then "Application".
  std::string name = BaseNameNoExt(link);
  if (name.empty()) name = BaseNameNoExt(target);
  if (name.empty()) name = "Application";
  // Exec is quoted first and string-escaped second; ParseLinkText undoes these in reverse order
  // (UnescapeValue, then FirstExecArg).
  std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(name) +
                     "\nExec=" + EscapeValue(QuoteExecArg(target)) + "\n";
  const size_t slash = target.rfind('/');
  // slash > 0 skips a target directly under "/", which would otherwise give an empty Path value.
  if (slash != std::string::npos && slash > 0) text += "Path=" + EscapeValue(target.substr(0, slash)) + "\n";
  if (!icon.empty()) text += "Icon=" + EscapeValue(icon) + "\n";
  return WriteFileAtomic(link, text, 0755);
}

bool DesktopAsksBeforeLaunching() {
  const char* env = std::getenv("XDG_CURRENT_DESKTOP");
  if (!env) return false;
  for (std::string_view name : internal::SplitText(env, ':')) {
    std::string lower;
    // ASCII-only lowercasing, so "GNOME" in a colon-separated list such as "ubuntu:GNOME" matches.
    for (char c : name) lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "gnome" || lower == "unity" || lower == "budgie" || lower == "pantheon") return true;
  }
  return false;
}

bool MarkLinkTrusted(const std::string& link) {
  const std::string gio = FindProgram("gio");
  struct stat st;
  // lstat rather than stat, so a link that is itself a symbolic link is refused rather than
  // followed.
  if (gio.empty() || ::lstat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::vector<std::string> argv = {gio, "set", link, "metadata::trusted", "true"};
  // The mark lives in the owner's own metadata store: gio runs as the owner.
  if (::geteuid() == 0 && st.st_uid != 0) {
    const std::string setpriv = FindProgram("setpriv");
    if (setpriv.empty()) return false;
    // The prefix runs gio with the file owner's uid and gid and no supplementary groups.
    argv.insert(argv.begin(), {setpriv, "--reuid=" + std::to_string(st.st_uid),
                               "--regid=" + std::to_string(st.st_gid), "--clear-groups", "--"});
  }
  int code = -1;
  // Succeeds only when the program ran and exited with code 0.
  return RunAndWait(argv, &code) && code == 0;
}

bool ReadLink(const std::string& link, std::string& target) {
  std::string text;
  if (!ReadWholeFile(link, text)) return false;
  return ParseLinkText(text, target);
}

bool ParseLinkText(std::string_view text, std::string& target) {
  bool inEntry = false;
  for (std::string_view line : internal::SplitText(text, '\n')) {
    // Tolerates CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only keys inside the [Desktop Entry] group count; any other group header ends it.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key != "Exec") continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The first Exec key in the group decides: if its argument cannot be parsed, later Exec lines
    // are not tried, and errno is EINVAL.
    if (FirstExecArg(UnescapeValue(value), target)) return true;
    errno = EINVAL;
    return false;
  }
  errno = EINVAL;
  return false;
}

bool OpenDocument(const std::string& documentOrUrl, const SpawnOptions& options) {
  const char* env = std::getenv("SETUP_OPENER");
  // A non-empty SETUP_OPENER replaces xdg-open.
  std::string opener = env && *env ? env : "xdg-open";
  return StartDetached({opener, documentOrUrl}, options);
}

void RefreshShellCaches(const std::vector<std::string>& applicationFolders) {
  std::string desktopDb = FindProgram("update-desktop-database");
  std::string mimeDb = FindProgram("update-mime-database");
  struct stat st;
  if (!desktopDb.empty()) {
    // Only real folders (not links) owned by the effective user are refreshed.
    for (const std::string& dir : applicationFolders)
      if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        RunAndWait({desktopDb, "-q", dir});
  }
  if (!mimeDb.empty()) {
    std::string mime = SystemPath("/usr/local/share/mime");
    // The MIME database is rebuilt only when the folder already has a packages subfolder.
    if (::stat((mime + "/packages").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RunAndWait({mimeDb, mime});
  }
}

}  // namespace platform
