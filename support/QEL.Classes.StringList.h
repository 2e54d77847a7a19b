// The library's string list: lines of UTF-8 text, each with an optional shared
// object and a 32-bit tag, name=value access, text splitting and joining,
// locale and "natural" sorting, and stream load/save with byte-order marks.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QEL.Encoding.h"

class TQELStringList {
public:
  struct TItem {
    std::string String;
    std::shared_ptr<void> Object;
    std::uint32_t Tag = 0;
  };

  TQELStringList() = default;
  TQELStringList(const TQELStringList& other);
  TQELStringList& operator=(const TQELStringList& other);
  virtual ~TQELStringList() = default;

  // Called after every change when no update is in progress.
  std::function<void(TQELStringList&)> OnChange;

  int Count() const { return static_cast<int>(items_.size()); }
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  // Out-of-range indexes read as empty.
  std::string Strings(int index) const;
  std::shared_ptr<void> Objects(int index) const;
  std::uint32_t Tags(int index) const;
  virtual void Put(int index, std::string_view s);
  void PutObject(int index, std::shared_ptr<void> object);
  void PutTag(int index, std::uint32_t tag);

  int Add(std::string_view s, std::shared_ptr<void> object = nullptr, std::uint32_t tag = 0);
  void Insert(int index, std::string_view s, std::shared_ptr<void> object = nullptr, std::uint32_t tag = 0);
  void Delete(int index);
  void Clear();
  void AddStrings(const TQELStringList& other);

  char NameValueSeparator = '=';
  bool IgnoreCase = true;

  // A line's name is the text before its first separator ("" when it has none);
  // its value the text after it (the whole line when there is none).
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;

  int IndexOf(std::string_view s) const;
  // The last line that starts with name followed by the separator.
  int IndexOfName(std::string_view name) const;
  std::string GetValue(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, CR, LF and U+2028; keeps empty lines but not a final empty remainder.
  void SetText(std::string_view text);
  static std::vector<std::string_view> SplitLines(std::string_view text);

  // Decodes like the INI file (byte-order mark, else strict UTF-8, else the
  // given default or the ANSI code page) and assigns the text.
  void LoadFromStream(std::istream& stream, const TEncoding* defaultEncoding = nullptr);
  // The encoding's byte-order mark, then the text in that encoding
  // (UTF-16 little-endian when none is given).
  void SaveToStream(std::ostream& stream, const TEncoding* encoding = nullptr) const;
  bool LoadFromFile(const std::string& fileName, const TEncoding* defaultEncoding = nullptr);
  bool SaveToFile(const std::string& fileName, const TEncoding* encoding = nullptr) const;
  // The encoding detected by the last load.
  TEncoding Encoding;

  // Ascending, case-sensitive, in the user's locale.
  void Sort();
  // Natural order: digit runs (ASCII or full-width) by value, the rest ignoring case.
  void SortLogical();
  // Removes every line equal to an earlier one; returns how many were removed.
  int RemoveDuplicates();

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

protected:
  virtual void Changed();
  bool Equal(std::string_view a, std::string_view b) const;
  std::vector<TItem> items_;

private:
  void Grow();
  int updateCount_ = 0;
};

// Three-way "natural" comparison used by SortLogical.
int CompareLogical(std::string_view a, std::string_view b);
