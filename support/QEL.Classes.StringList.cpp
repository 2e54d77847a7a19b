/*
 * Implements an ordered list of strings, each with a shared object and a numeric tag. It offers
 * name=value lookup, splitting and joining of lines, file and stream I/O through the text codecs,
 * and two sorts: by locale, and a natural order that compares digit runs as numbers. Content
 * changes go through Changed, which calls OnChange unless an update bracket is open. BeginUpdate
 * and EndUpdate bracket bulk work so that the handler fires once at the end. Accessors that take
 * an index ignore bad indexes instead of throwing.
 */
#include "QEL.Classes.StringList.h"

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <thread>
#include <unordered_map>

#include "QEL.Text.h"

// OnChange is not copied from other.
TQELStringList::TQELStringList(const TQELStringList& other)
    : NameValueSeparator(other.NameValueSeparator), IgnoreCase(other.IgnoreCase), Encoding(other.Encoding),
      items_(other.items_) {}

// This list keeps its own OnChange and fires it once for the whole replacement.
TQELStringList& TQELStringList::operator=(const TQELStringList& other) {
  if (this != &other) {
    items_ = other.items_;
    NameValueSeparator = other.NameValueSeparator;
    IgnoreCase = other.IgnoreCase;
    Encoding = other.Encoding;
    Changed();
  }
  return *this;
}

std::string TQELStringList::Strings(int index) const {
  // An index out of range gives an empty string here, null in Objects and 0 in Tags, never an
  // exception.
  if (index < 0 || index >= Count()) return {};
  return items_[static_cast<size_t>(index)].String;
}

std::shared_ptr<void> TQELStringList::Objects(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].Object;
}

std::uint32_t TQELStringList::Tags(int index) const {
  if (index < 0 || index >= Count()) return 0;
  return items_[static_cast<size_t>(index)].Tag;
}

void TQELStringList::Put(int index, std::string_view s) {
  // Writes to an index out of range are ignored silently.
  if (index < 0 || index >= Count()) return;
  items_[static_cast<size_t>(index)].String.assign(s);
  Changed();
}

void TQELStringList::PutObject(int index, std::shared_ptr<void> object) {
  if (index < 0 || index >= Count()) return;
  items_[static_cast<size_t>(index)].Object = std::move(object);
  Changed();
}

void TQELStringList::PutTag(int index, std::uint32_t tag) {
  if (index < 0 || index >= Count()) return;
  // Tags change without calling Changed, unlike strings and objects.
  items_[static_cast<size_t>(index)].Tag = tag;
}

// Capacity grows by 4 up to 8 items, by 16 up to 64, then by a quarter.
void TQELStringList::Grow() {
  // Starting from empty, the reserved capacity goes 4, 8, 12, 28, 44, 60, 76, 95. Nothing is
  // reserved while room is left.
  size_t cap = items_.capacity();
  if (items_.size() < cap) return;
  size_t delta = cap > 64 ? cap / 4 : (cap > 8 ? 16 : 4);
  items_.reserve(cap + delta);
}

int TQELStringList::Add(std::string_view s, std::shared_ptr<void> object, std::uint32_t tag) {
  Insert(Count(), s, std::move(object), tag);
  return Count() - 1;
}

void TQELStringList::Insert(int index, std::string_view s, std::shared_ptr<void> object, std::uint32_t tag) {
  // A negative index inserts at the front and one past the end appends, so Add's Count() is always
  // accepted.
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  Grow();
  items_.insert(items_.begin() + index, TItem{std::string(s), std::move(object), tag});
  Changed();
}

void TQELStringList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  Changed();
}

void TQELStringList::Clear() {
  items_.clear();
  Changed();
}

void TQELStringList::AddStrings(const TQELStringList& other) {
  // The bracket makes OnChange fire once after all the items rather than once per Add. The
  // objects' shared pointers are copied, so both lists point at the same objects.
  BeginUpdate();
  for (const auto& it : other.items_) Add(it.String, it.Object, it.Tag);
  EndUpdate();
}

std::string TQELStringList::Names(int index) const {
  std::string s = Strings(index);
  // The line is split at the first separator: with '=', 'a=b=c' gives the name 'a' and the value
  // 'b=c'. A line without a separator has an empty name, and the whole line is its value.
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TQELStringList::ValueFromIndex(int index) const {
  std::string s = Strings(index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? s : s.substr(p + 1);
}

bool TQELStringList::Equal(std::string_view a, std::string_view b) const {
  return IgnoreCase ? SameText(a, b) : a == b;
}

int TQELStringList::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (Equal(items_[static_cast<size_t>(i)].String, s)) return i;
  return -1;
}

int TQELStringList::IndexOfName(std::string_view name) const {
  std::string prefix(name);
  prefix += NameValueSeparator;
  size_t prefixLen = Utf16Length(prefix);
  // The search runs from the end, so with repeated names the last line wins: 'Key=1' followed by
  // 'key=2' gives 2 for 'KEY' under IgnoreCase.
  for (int i = Count() - 1; i >= 0; --i) {
    const std::string& s = items_[static_cast<size_t>(i)].String;
    // The byte-length shortcut applies only to case-sensitive matching. Under IgnoreCase, a match
    // also needs the line to be at least as long as the prefix in UTF-16 units.
    if (s.size() < prefix.size() && !IgnoreCase) continue;
    bool match = IgnoreCase ? (StartsText(prefix, s) && Utf16Length(s) >= prefixLen)
                            : s.compare(0, prefix.size(), prefix) == 0;
    if (match) return i;
  }
  return -1;
}

std::string TQELStringList::GetValue(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TQELStringList::SetValue(std::string_view name, std::string_view value) {
  std::string line(name);
  line += NameValueSeparator;
  line += value;
  int i = IndexOfName(name);
  // Only the last matching line is replaced, and earlier lines with the same name stay.
  if (i < 0) Add(line);
  else Put(i, line);
}

std::string TQELStringList::Text() const {
  std::string out;
  size_t n = 0;
  // Each line is followed by CRLF, the last one included, so two lines give 'a\r\nb\r\n'.
  for (const auto& it : items_) n += it.String.size() + 2;
  out.reserve(n);
  for (const auto& it : items_) {
    out += it.String;
    out += "\r\n";
  }
  return out;
}

std::vector<std::string_view> TQELStringList::SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    size_t breakLen = 0;
    // CR, LF and CRLF each end a line, as does the three-byte sequence tested next. A CRLF counts
    // as one break, not two.
    if (c == '\r') breakLen = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    else if (c == '\n') breakLen = 1;
    else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && text[i + 2] == '\xA8') breakLen = 3;
    if (breakLen) {
      lines.push_back(text.substr(start, i - start));
      i += breakLen;
      start = i;
    } else {
      ++i;
    }
  }
  // A break at the very end adds no empty last line, so Text's output splits back into the same
  // lines. 'a\r\n\r\nb' gives 'a', '' and 'b', and empty text gives no lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void TQELStringList::SetText(std::string_view text) {
  // The lines are stored directly rather than through Add, and the bracket makes OnChange fire
  // once, at EndUpdate.
  BeginUpdate();
  items_.clear();
  auto lines = SplitLines(text);
  items_.reserve(lines.size());
  for (auto l : lines) items_.push_back(TItem{std::string(l), nullptr, 0});
  Changed();
  EndUpdate();
}

void TQELStringList::LoadFromStream(std::istream& stream, const TEncoding* defaultEncoding) {
  // The whole rest of the stream is read before any decoding.
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  SetText(DecodeText(bytes, Encoding, defaultEncoding));
}

void TQELStringList::SaveToStream(std::ostream& stream, const TEncoding* encoding) const {
  // Without an encoding, the text is written as TEncoding::Unicode.
  std::string bytes = EncodeText(Text(), encoding ? *encoding : TEncoding::Unicode());
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool TQELStringList::LoadFromFile(const std::string& fileName, const TEncoding* defaultEncoding) {
  std::string bytes;
  // A file that cannot be read returns false and leaves the list as it was.
  if (!ReadFileBytes(fileName, bytes)) return false;
  SetText(DecodeText(bytes, Encoding, defaultEncoding));
  return true;
}

bool TQELStringList::SaveToFile(const std::string& fileName, const TEncoding* encoding) const {
  return WriteFileBytes(fileName, EncodeText(Text(), encoding ? *encoding : TEncoding::Unicode()));
}

void TQELStringList::Sort() {
  // Ties under CompareLocale are broken by byte order, and the stable sort keeps lines that are
  // fully equal in their order.
  std::stable_sort(items_.begin(), items_.end(), [](const TItem& a, const TItem& b) {
    int c = CompareLocale(a.String, b.String, true);
    return c != 0 ? c < 0 : a.String < b.String;
  });
  Changed();
}

namespace {

int DigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  // The second range of ten code points also counts as digits 0 to 9, so both kinds join the same
  // number run.
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<int>(c - 0xFF10);
  return -1;
}

struct Run {
  std::string_view text;
  std::vector<int> digits;  // empty for a text run
};

// Splits s by code point into alternating runs of digits and non-digits: 'file10b' gives 'file',
// the digits 1 and 0, and 'b'.
std::vector<Run> SplitRuns(std::string_view s) {
  std::vector<Run> runs;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    size_t p = pos;
    char32_t c = NextCodePoint(s, p);
    bool digit = DigitValue(c) >= 0;
    Run r;
    if (digit) {
      while (pos < s.size()) {
        size_t q = pos;
        int d = DigitValue(NextCodePoint(s, q));
        if (d < 0) break;
        r.digits.push_back(d);
        pos = q;
      }
    } else {
      while (pos < s.size()) {
        size_t q = pos;
        if (DigitValue(NextCodePoint(s, q)) >= 0) break;
        pos = q;
      }
    }
    r.text = s.substr(start, pos - start);
    runs.push_back(std::move(r));
  }
  return runs;
}

int CompareNumbers(const std::vector<int>& a, const std::vector<int>& b) {
  size_t ia = 0, ib = 0;
  while (ia < a.size() && a[ia] == 0) ++ia;
  while (ib < b.size() && b[ib] == 0) ++ib;
  size_t la = a.size() - ia, lb = b.size() - ib;
  if (la != lb) return la < lb ? -1 : 1;
  for (; ia < a.size(); ++ia, ++ib)
    if (a[ia] != b[ib]) return a[ia] < b[ib] ? -1 : 1;
  return 0;
}

}  // namespace

int CompareLogical(std::string_view a, std::string_view b) {
  auto ra = SplitRuns(a), rb = SplitRuns(b);
  size_t n = std::min(ra.size(), rb.size());
  for (size_t i = 0; i < n; ++i) {
    int c;
    // A number run that meets a text run at the same place is compared as text, folded for case.
    if (!ra[i].digits.empty() && !rb[i].digits.empty()) c = CompareNumbers(ra[i].digits, rb[i].digits);
    else c = CompareLocale(FoldCase(ra[i].text), FoldCase(rb[i].text), false);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // When one string's runs are a prefix of the other's, the shorter string comes first, so 'a'
  // sorts before 'a2'.
  if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
  // Equal by value and ignoring case: fall back to an exact order so that the
  // result is stable and total.
  int c = CompareLocale(a, b, true);
  if (c != 0) return c < 0 ? -1 : 1;
  return a < b ? -1 : (a == b ? 0 : 1);
}

void TQELStringList::SortLogical() {
  auto less = [](const TItem& a, const TItem& b) { return CompareLogical(a.String, b.String) < 0; };
  if (items_.size() <= 1000) {
    std::stable_sort(items_.begin(), items_.end(), less);
  } else {
    // Sort chunks on worker threads, then merge them pairwise.
    size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
    // Example: 2500 items on 4 workers give chunks of 625, with bounds 0, 625, 1250, 1875 and
    // 2500.
    size_t chunk = (items_.size() + workers - 1) / workers;
    std::vector<size_t> bounds;
    for (size_t b = 0; b < items_.size(); b += chunk) bounds.push_back(b);
    bounds.push_back(items_.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
      threads.emplace_back([&, i] {
        std::stable_sort(items_.begin() + static_cast<long>(bounds[i]), items_.begin() + static_cast<long>(bounds[i + 1]),
                         less);
      });
    for (auto& t : threads) t.join();
    // Each round merges neighbouring pairs and drops their middle bound, carrying an odd last
    // chunk over: 0, 625, 1250, 1875, 2500 becomes 0, 1250, 2500, then 0, 2500. inplace_merge is
    // stable, so the result matches a single stable sort.
    while (bounds.size() > 2) {
      std::vector<size_t> next;
      size_t i = 0;
      for (; i + 2 < bounds.size(); i += 2) {
        std::inplace_merge(items_.begin() + static_cast<long>(bounds[i]), items_.begin() + static_cast<long>(bounds[i + 1]),
                           items_.begin() + static_cast<long>(bounds[i + 2]), less);
        next.push_back(bounds[i]);
      }
      for (; i < bounds.size(); ++i) next.push_back(bounds[i]);
      bounds = std::move(next);
    }
  }
  Changed();
}

int TQELStringList::RemoveDuplicates() {
  std::unordered_multimap<std::string, size_t> seen;
  std::vector<TItem> kept;
  kept.reserve(items_.size());
  int removed = 0;
  for (auto& it : items_) {
    // Buckets are keyed by folded text under IgnoreCase, and Equal confirms a match within the
    // bucket. The first occurrence is kept with its object and tag, and the order of the lines
    // stays.
    std::string key = IgnoreCase ? FoldCase(it.String) : it.String;
    auto range = seen.equal_range(key);
    bool dup = false;
    for (auto r = range.first; r != range.second && !dup; ++r) dup = Equal(kept[r->second].String, it.String);
    if (dup) {
      ++removed;
      continue;
    }
    seen.emplace(std::move(key), kept.size());
    kept.push_back(std::move(it));
  }
  items_ = std::move(kept);
  // OnChange fires only when something was removed.
  if (removed) Changed();
  return removed;
}

void TQELStringList::EndUpdate() {
  // An EndUpdate with no open bracket does nothing. The EndUpdate that closes the last bracket
  // fires Changed even if nothing changed inside.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TQELStringList::Changed() {
  // Inside a bracket the notice is dropped, not queued, and the EndUpdate that closes the last
  // bracket reports it as one.
  if (updateCount_ == 0 && OnChange) OnChange(*this);
}
