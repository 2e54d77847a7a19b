/*
 * Keeps an INI file in memory as an ordered list of sections, each a string list of raw
 * "key=value" lines. Key and section lookups first compare a case-insensitive name hash and then
 * compare the names in full. Each line's hash is cached in its Tag with a flag bit and reset when
 * the line is replaced. Every section reports its changes to the owning file, which marks itself
 * modified and calls OnChanged when no update scope is open. Loading decodes bytes and parses
 * headers and lines; saving rebuilds the text and encodes it, and UpdateFile and the AutoSave
 * destructor write it back in Encoding.
 */
#include "QEL.FileFormats.INI.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include <unicode/uchar.h>

#include "QEL.Text.h"

// Each step shifts the hash left four bits, adds a UTF-16 unit, and folds the top four bits into
// bits 4 to 7 before clearing them. So every hash stays below 0x10000000.
std::uint32_t IniNameHash(std::string_view name) {
  std::uint32_t h = 0;
  auto add = [&h](char16_t c) {
    h = (h << 4) + c;
    std::uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  };
  // Not the locale's upper case: under a Turkish locale "i" would become "İ"
  // while the comparison still calls "Title" and "TITLE" equal. The simple
  // upper case of the comparison's own folding is a function of what the
  // comparison sees, so it cannot split names the comparison joins.
  size_t pos = 0;
  while (pos < name.size()) {
    auto c = static_cast<char32_t>(u_toupper(static_cast<UChar32>(FoldCodePoint(NextCodePoint(name, pos)))));
    // A character above the BMP is hashed as its surrogate pair: U+1F600 adds D83D, then DE00.
    if (c >= 0x10000) {
      add(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      add(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      add(static_cast<char16_t>(c));
    }
  }
  return h;
}

namespace {

// A Tag of 0 means no hash has been cached yet; the flag tells a cached hash of 0 apart from that.
constexpr std::uint32_t kHashCached = 0x80000000u;  // the hash itself never uses the top four bits

// The text before the first "=" (empty when there is none).
std::string_view LineName(std::string_view line) {
  size_t p = line.find('=');
  return p == std::string_view::npos ? std::string_view() : line.substr(0, p);
}

// Requires equal UTF-16 length as well as SameText, so names of different length never match.
bool SameName(std::string_view a, std::string_view b) { return Utf16Length(a) == Utf16Length(b) && SameText(a, b); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails on odd length or on a non-hex digit, and bytes may already hold a partial prefix by then.
// Both letter cases are accepted, so "0aFF" gives 0A FF.
bool HexDecode(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Drops the last code point (a header's closing character, whatever it is).
std::string_view DropLastCodePoint(std::string_view s) {
  if (s.empty()) return s;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
  // Only step back over a well-formed sequence; otherwise drop one byte.
  size_t pos = i;
  NextCodePoint(s, pos);
  if (pos != s.size()) i = s.size() - 1;
  return s.substr(0, i);
}

}  // namespace

// ---------------------------------------------------------------------------
// TQELIniFileSection

TQELIniFileSection::TQELIniFileSection(std::string_view name) : name_(name), nameHash_(IniNameHash(name)) {}

// index must be in range. Lookups are const but fill the cache in Tag, hence the const_cast; Put
// clears Tag when a line changes.
std::uint32_t TQELIniFileSection::LineHash(int index) const {
  auto& item = const_cast<TItem&>(items_[static_cast<size_t>(index)]);
  if (!(item.Tag & kHashCached)) item.Tag = kHashCached | IniNameHash(LineName(item.String));
  return item.Tag & ~kHashCached;
}

// A linear scan that uses the hash as a cheap pre-check. It returns the first matching line, so
// with duplicate keys, reads and writes both use the earliest one.
int TQELIniFileSection::IndexOfKey(std::string_view key) const {
  std::uint32_t h = IniNameHash(key);
  for (int i = 0; i < Count(); ++i)
    if (LineHash(i) == h && SameName(LineName(items_[static_cast<size_t>(i)].String), key)) return i;
  return -1;
}

// A value that is present but not numeric also gives def.
int TQELIniFileSection::ReadInteger(std::string_view key, int def) const {
  std::string v;
  return TryReadString(key, v) ? StrToIntDef(v, def) : def;
}

bool TQELIniFileSection::TryReadString(std::string_view key, std::string& value) const {
  int i = IndexOfKey(key);
  if (i < 0) return false;
  const std::string& line = items_[static_cast<size_t>(i)].String;
  // The value is everything after the first "="; for a line without one, npos + 1 wraps to 0 and
  // the whole line becomes the value.
  value = line.substr(line.find('=') + 1);
  return true;
}

std::string TQELIniFileSection::ReadString(std::string_view key, std::string_view def) const {
  std::string v;
  return TryReadString(key, v) ? v : std::string(def);
}

// Replacing keeps the line's position but writes the key as given, so its letter case follows the
// latest write.
void TQELIniFileSection::WriteString(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  int i = IndexOfKey(key);
  if (i >= 0) Put(i, line);
  else Add(line);
}

void TQELIniFileSection::WriteString(std::string_view key, std::string_view value, std::string_view def) {
  // Writing the default value removes the key rather than storing it.
  if (value == def) DeleteKey(key);
  else WriteString(key, value);
}

bool TQELIniFileSection::DeleteKey(std::string_view key) {
  int i = IndexOfKey(key);
  if (i < 0) return false;
  Delete(i);
  return true;
}

void TQELIniFileSection::Put(int index, std::string_view s) {
  if (index < 0 || index >= Count()) return;
  items_[static_cast<size_t>(index)].Tag = 0;  // the name may have changed
  TQELStringList::Put(index, s);
}

// Forwards to the owning file after the list's own notification, and only when the section has no
// update in progress.
void TQELIniFileSection::Changed() {
  TQELStringList::Changed();
  if (UpdateCount() == 0 && OnSectionChanged) OnSectionChanged();
}

// ---------------------------------------------------------------------------
// TQELIniFile

TQELIniFile::TQELIniFile() = default;

TQELIniFile::TQELIniFile(const std::string& fileName, bool autoSave) : AutoSave(autoSave), fileName_(fileName) {
  // A missing or unreadable file leaves the object empty and unmodified.
  if (!fileName_.empty()) TQELIniFile::LoadFromFile(fileName_);
}

TQELIniFile::~TQELIniFile() {
  // Saves only when the file is modified (see UpdateFile). Errors from saving are swallowed so
  // that destruction completes.
  if (AutoSave) {
    try {
      UpdateFile();
    } catch (...) {
    }
  }
}

void TQELIniFile::SetFileName(const std::string& name) {
  // A name that differs only in letter case counts as no change; any other name marks the file
  // modified, so UpdateFile writes to it.
  if (SameText(name, fileName_) && Utf16Length(name) == Utf16Length(fileName_)) return;
  fileName_ = name;
  Changed();
}

void TQELIniFile::EndUpdate() {
  // Extra calls at a count of 0 do nothing. The outermost call fires Changed once for the whole
  // batch, which marks the file modified even when nothing changed.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TQELIniFile::Changed() {
  modified_ = true;
  if (updateCount_ == 0 && OnChanged) OnChanged(*this);
}

void TQELIniFile::ClearSections() {
  // lastFound_ points into sections_, so it must not outlive them.
  lastFound_ = nullptr;
  sections_.clear();
}

void TQELIniFile::Clear() {
  UpdateScope u(*this);
  ClearSections();
}

void TQELIniFile::LoadFromFile(const std::string& fileName) {
  {
    UpdateScope u(*this);
    ClearSections();
    std::string bytes;
    if (ReadFileBytes(fileName, bytes)) {
      std::istringstream in(std::move(bytes));
      LoadFromStream(in);
    }
  }
  // Closing the block ended the update scope, whose Changed set modified_; clearing it here leaves
  // freshly loaded content unmodified. The fileName argument does not become fileName_.
  modified_ = false;
}

void TQELIniFile::LoadFromStream(std::istream& stream) {
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  UpdateScope u(*this);
  // No fallback is passed, so undecodable unmarked text is read as the ANSI code page. Encoding
  // records what was used, so UpdateFile writes the file back the same way.
  std::string text = DecodeText(bytes, Encoding);
  LoadFromString(text);
}

void TQELIniFile::LoadFromString(std::string_view text) {
  UpdateScope u(*this);
  ClearSections();
  TQELIniFileSection* current = nullptr;
  // Empty lines are dropped. Lines before the first header have no section and are dropped too.
  for (std::string_view line : TQELStringList::SplitLines(text)) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      // The header's last character is dropped whatever it is: "[Main]" gives Main and "[Main"
      // gives Mai. A repeated header reopens the existing section, so its lines are merged.
      current = GetSection(DropLastCodePoint(line.substr(1)), true);
      continue;
    }
    if (current) {
      current->BeginUpdate();
      current->Add(line);
      current->EndUpdate();
    }
  }
}

// Sections without lines are left out, so an empty section does not survive a save and reload.
// Each section ends with an empty line, and the default encoding is UTF-16LE with its mark.
std::string TQELIniFile::SaveToBytes(const TEncoding* encoding) const {
  std::string text;
  for (const auto& s : sections_) {
    if (s->Count() == 0) continue;
    text += '[';
    text += s->Name();
    text += "]\r\n";
    text += s->Text();
    text += "\r\n";
  }
  return EncodeText(text, encoding ? *encoding : TEncoding::Unicode());
}

void TQELIniFile::SaveToStream(std::ostream& stream, const TEncoding* encoding) const {
  std::string bytes = SaveToBytes(encoding);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool TQELIniFile::SaveToFile(const std::string& fileName, const TEncoding* encoding) const {
  return WriteFileBytes(fileName, SaveToBytes(encoding));
}

// An unmodified file reports success without writing. A failed save leaves modified_ set, so a
// later call retries.
bool TQELIniFile::UpdateFile() {
  if (fileName_.empty()) return false;
  if (!modified_) return true;
  if (!SaveToFile(fileName_, &Encoding)) return false;
  modified_ = false;
  return true;
}

TQELIniFileSection* TQELIniFile::FindSection(std::string_view section) const {
  // The last section found is tried first, so runs of reads from one section skip both the hash
  // and the scan.
  if (lastFound_ && SameName(lastFound_->Name(), section)) return lastFound_;
  std::uint32_t h = IniNameHash(section);
  for (const auto& s : sections_) {
    if (s->NameHash() == h && SameName(s->Name(), section)) {
      lastFound_ = s.get();
      return lastFound_;
    }
  }
  return nullptr;
}

TQELIniFileSection* TQELIniFile::GetSection(std::string_view section, bool canCreate) {
  if (auto* s = FindSection(section)) return s;
  if (!canCreate) return nullptr;
  auto s = std::make_unique<TQELIniFileSection>(section);
  // The callback holds this; the file owns every section, so the callback is destroyed along with
  // the file.
  s->OnSectionChanged = [this] { Changed(); };
  sections_.push_back(std::move(s));
  lastFound_ = sections_.back().get();
  Changed();
  return lastFound_;
}

bool TQELIniFile::ExistsSection(std::string_view section) const { return FindSection(section) != nullptr; }

bool TQELIniFile::ExistsKey(std::string_view section, std::string_view key) const {
  auto* s = FindSection(section);
  return s && s->ExistsKey(key);
}

bool TQELIniFile::TryReadString(std::string_view section, std::string_view key, std::string& value) const {
  auto* s = FindSection(section);
  return s && s->TryReadString(key, value);
}

std::string TQELIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  std::string v;
  return TryReadString(section, key, v) ? v : std::string(def);
}

int TQELIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  std::string v;
  return TryReadString(section, key, v) ? StrToIntDef(v, def) : def;
}

bool TQELIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any nonzero integer reads as true, and a non-numeric value gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Reads up to four comma-separated integers, and a missing or non-numeric part keeps def's field:
// def 0,0,10,10 with "5, x,7" gives 5,0,7,10.
TRect TQELIniFile::ReadRect(std::string_view section, std::string_view key, const TRect& def) const {
  std::string v;
  if (!TryReadString(section, key, v)) return def;
  TRect r = def;
  int* fields[4] = {&r.Left, &r.Top, &r.Right, &r.Bottom};
  std::string_view rest(v);
  for (int i = 0; i < 4; ++i) {
    size_t p = rest.find(',');
    std::string_view part = rest.substr(0, p);
    *fields[i] = StrToIntDef(Trim(part), *fields[i]);
    if (p == std::string_view::npos) break;
    rest.remove_prefix(p + 1);
  }
  return r;
}

// Decoded bytes are written at the stream's put position; then the flags are cleared and both
// positions rewound so the caller reads from the start. A missing key or bad hex leaves the stream
// untouched.
bool TQELIniFile::ReadStream(std::string_view section, std::string_view key, std::iostream& stream) const {
  std::string v, bytes;
  if (!TryReadString(section, key, v) || !HexDecode(v, bytes)) return false;
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  stream.clear();
  stream.seekg(0);
  stream.seekp(0);
  return !stream.fail();
}

bool TQELIniFile::ReadStream(std::string_view section, std::string_view key,
                             const std::function<void(std::istream&)>& proc) const {
  try {
    std::string v, bytes;
    // An empty payload also counts as failure, and so does any exception thrown by proc.
    if (!TryReadString(section, key, v) || !HexDecode(v, bytes) || bytes.empty()) return false;
    std::istringstream in(std::move(bytes));
    proc(in);
    return true;
  } catch (...) {
    return false;
  }
}

// Appends to list without clearing it; lines without a separator have no name and are skipped.
void TQELIniFile::ReadKeys(std::string_view section, TQELStringList& list) const {
  auto* s = FindSection(section);
  if (!s) return;
  list.BeginUpdate();
  for (int i = 0; i < s->Count(); ++i) {
    std::string n = s->Names(i);
    if (!n.empty()) list.Add(n);
  }
  list.EndUpdate();
}

std::string TQELIniFile::ReadSectionText(std::string_view section) const {
  auto* s = FindSection(section);
  return s ? s->Text() : std::string();
}

std::string TQELIniFile::SectionNames(int index) const {
  if (index < 0 || index >= SectionCount()) return {};
  return sections_[static_cast<size_t>(index)]->Name();
}

void TQELIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  UpdateScope u(*this);
  GetSection(section, true)->WriteString(key, value);
}

void TQELIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value,
                              std::string_view def) {
  UpdateScope u(*this);
  GetSection(section, true)->WriteString(key, value, def);
}

void TQELIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TQELIniFile::WriteInteger(std::string_view section, std::string_view key, int value, int def) {
  UpdateScope u(*this);
  auto* s = GetSection(section, true);
  if (value == def) s->DeleteKey(key);
  else s->WriteString(key, std::to_string(value));
}

void TQELIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TQELIniFile::WriteRect(std::string_view section, std::string_view key, const TRect& value) {
  WriteString(section, key, Format("%d,%d,%d,%d", value.Left, value.Top, value.Right, value.Bottom));
}

void TQELIniFile::WriteStream(std::string_view section, std::string_view key, std::istream& stream) {
  // Writes two lowercase hex digits per byte, so bytes 0A FF become "0aff", which ReadStream
  // decodes.
  static const char* kHex = "0123456789abcdef";
  // Clears the error flags and reads from the beginning, whatever the stream's current position.
  stream.clear();
  stream.seekg(0);
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  WriteString(section, key, hex);
}

void TQELIniFile::WriteSectionText(std::string_view section, std::string_view text) {
  UpdateScope u(*this);
  GetSection(section, true)->SetText(text);
}

bool TQELIniFile::DeleteKey(std::string_view section, std::string_view key) {
  UpdateScope u(*this);
  auto* s = FindSection(section);
  return s && s->DeleteKey(key);
}

bool TQELIniFile::EraseSection(std::string_view section) {
  UpdateScope u(*this);
  auto* s = FindSection(section);
  if (!s) return false;
  // The cache may point at the section being erased.
  lastFound_ = nullptr;
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (it->get() == s) {
      sections_.erase(it);
      break;
    }
  }
  return true;
}

void TQELIniFile::Assign(const TQELIniFile* source) {
  UpdateScope u(*this);
  Clear();
  if (!source || source == this) return;
  // Copies by writing source out and parsing it back. Empty sections are therefore not copied, and
  // Encoding becomes the UTF-16LE detected from the written mark.
  std::istringstream in(source->SaveToBytes(nullptr));
  LoadFromStream(in);
}

void TQELIniFile::Merge(const TQELIniFile& source, bool overwrite) {
  if (&source == this) return;
  UpdateScope u(*this);
  for (const auto& src : source.sections_) {
    // A section missing here is copied whole. Otherwise keys are merged one by one, lines without
    // a name are skipped, and overwrite decides whether existing keys are replaced.
    auto* dst = FindSection(src->Name());
    if (!dst) {
      WriteSectionText(src->Name(), src->Text());
      continue;
    }
    for (int i = 0; i < src->Count(); ++i) {
      std::string key = src->Names(i);
      if (key.empty()) continue;
      if (!overwrite && dst->ExistsKey(key)) continue;
      dst->WriteString(key, src->ReadString(key, {}));
    }
  }
}

void TQELIniFile::Merge(const std::string& fileName, bool overwrite) {
  TQELIniFile source(fileName);
  Merge(source, overwrite);
}

// Compares the saved UTF-16LE images: equal means the same non-empty sections in the same order
// with identical lines. The file name and Encoding are not compared.
bool TQELIniFile::operator==(const TQELIniFile& other) const { return SaveToBytes() == other.SaveToBytes(); }
