// In-memory INI model: a file is parsed completely into sections of raw lines
// (comments and key-less lines kept), edited in memory and written back whole.
//
// Names of sections and keys compare without regard to case and are never
// trimmed; the first occurrence of a key wins; repeated section headers merge.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QEL.Classes.StringList.h"
#include "QEL.Encoding.h"
#include "QEL.SysUtils.h"

// ELF hash over the UTF-16 code units of the upper-cased name. Each code point
// is folded as name comparison folds it (SameText) before it is upper-cased,
// so names that compare equal always hash equal, in any locale.
std::uint32_t IniNameHash(std::string_view name);

class TQELIniFile;

// One section: its lines exactly as read. Each line's tag caches the hash of
// its name (top bit set once computed).
class TQELIniFileSection : public TQELStringList {
public:
  explicit TQELIniFileSection(std::string_view name);

  const std::string& Name() const { return name_; }
  std::uint32_t NameHash() const { return nameHash_; }

  // Index of the first line whose name is key, or -1.
  int IndexOfKey(std::string_view key) const;
  bool ExistsKey(std::string_view key) const { return IndexOfKey(key) >= 0; }

  virtual int ReadInteger(std::string_view key, int def) const;
  virtual bool TryReadString(std::string_view key, std::string& value) const;
  std::string ReadString(std::string_view key, std::string_view def) const;
  virtual void WriteString(std::string_view key, std::string_view value);
  // Deletes the key instead when value equals def.
  void WriteString(std::string_view key, std::string_view value, std::string_view def);
  bool DeleteKey(std::string_view key);

  void Put(int index, std::string_view s) override;

  // Where changes are reported (the owning file).
  std::function<void()> OnSectionChanged;

protected:
  void Changed() override;

private:
  std::uint32_t LineHash(int index) const;
  std::string name_;
  std::uint32_t nameHash_;
};

class TQELIniFile {
public:
  TQELIniFile();
  explicit TQELIniFile(const std::string& fileName, bool autoSave = false);
  TQELIniFile(const TQELIniFile&) = delete;
  TQELIniFile& operator=(const TQELIniFile&) = delete;
  // Runs UpdateFile first when AutoSave is set.
  virtual ~TQELIniFile();

  bool AutoSave = false;
  // The encoding used when saving: UTF-16 little-endian until a load detects another.
  TEncoding Encoding = TEncoding::Unicode();
  std::function<void(TQELIniFile&)> OnChanged;

  const std::string& FileName() const { return fileName_; }
  // Ignored when equal to the current name without regard to case.
  void SetFileName(const std::string& name);
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  // Files. A missing or unreadable file loads as an empty model; failing writes give false.
  virtual void LoadFromFile(const std::string& fileName);
  virtual void LoadFromStream(std::istream& stream);
  virtual void LoadFromString(std::string_view text);
  virtual void SaveToStream(std::ostream& stream, const TEncoding* encoding) const;
  void SaveToStream(std::ostream& stream) const { SaveToStream(stream, nullptr); }
  bool SaveToFile(const std::string& fileName, const TEncoding* encoding = nullptr) const;
  virtual bool UpdateFile();
  // The file as saved with the given encoding (UTF-16 LE when none), mark included.
  std::string SaveToBytes(const TEncoding* encoding = nullptr) const;

  // Reading.
  virtual bool ExistsSection(std::string_view section) const;
  virtual bool ExistsKey(std::string_view section, std::string_view key) const;
  virtual bool IsEmpty() const { return sections_.empty(); }
  virtual bool TryReadString(std::string_view section, std::string_view key, std::string& value) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
  virtual int ReadInteger(std::string_view section, std::string_view key, int def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  TRect ReadRect(std::string_view section, std::string_view key, const TRect& def) const;
  // Hexadecimal byte pairs written into stream at its position; the stream is
  // rewound to 0 on success. False, with the stream untouched, when the key is
  // missing or the value is not an even run of hexadecimal digits.
  bool ReadStream(std::string_view section, std::string_view key, std::iostream& stream) const;
  // Hands the decoded bytes to proc only when there are some; any exception
  // becomes false.
  bool ReadStream(std::string_view section, std::string_view key,
                  const std::function<void(std::istream&)>& proc) const;
  void ReadKeys(std::string_view section, TQELStringList& list) const;
  std::string ReadSectionText(std::string_view section) const;
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  std::string SectionNames(int index) const;
  // The section object, or nullptr.
  TQELIniFileSection* FindSection(std::string_view section) const;

  // Writing: each holds updates for its duration and ends with one Changed.
  virtual void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteString(std::string_view section, std::string_view key, std::string_view value, std::string_view def);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteInteger(std::string_view section, std::string_view key, int value, int def);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteRect(std::string_view section, std::string_view key, const TRect& value);
  // The whole stream, from its start, as lowercase hexadecimal pairs.
  void WriteStream(std::string_view section, std::string_view key, std::istream& stream);
  void WriteSectionText(std::string_view section, std::string_view text);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool EraseSection(std::string_view section);
  void Clear();
  void Assign(const TQELIniFile* source);
  void Merge(const TQELIniFile& source, bool overwrite);
  void Merge(const std::string& fileName, bool overwrite);

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  virtual void Changed();

  // Equal when the UTF-16 serialisations are byte-for-byte equal.
  bool operator==(const TQELIniFile& other) const;

protected:
  TQELIniFileSection* GetSection(std::string_view section, bool canCreate);

private:
  struct UpdateScope {
    explicit UpdateScope(TQELIniFile& f) : file(f) { file.BeginUpdate(); }
    ~UpdateScope() { file.EndUpdate(); }
    TQELIniFile& file;
  };
  void ClearSections();

  int updateCount_ = 0;
  std::string fileName_;
  mutable TQELIniFileSection* lastFound_ = nullptr;
  bool modified_ = false;
  std::vector<std::unique_ptr<TQELIniFileSection>> sections_;
};
