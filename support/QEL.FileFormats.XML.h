// XML document model: nodes with ordered attributes and children, the text
// load through the library's own reader, and the serialisers (text and the
// binary forms "SXML" and, read only, "BXML").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QEL.Encoding.h"
#include "QEL.FileFormats.XML.Types.h"

struct TQELXMLAttribute {
  std::string Name;
  std::string Value;
};

// Owning, ordered list of attributes; duplicates are not prevented.
class TQELXMLAttributes {
public:
  int Count() const { return static_cast<int>(items_.size()); }
  TQELXMLAttribute& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TQELXMLAttribute& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  TQELXMLAttribute& Add();
  TQELXMLAttribute& Add(std::string_view name, std::string_view value);
  void Clear() { items_.clear(); }
  void Delete(int index);
  // First attribute whose name matches with only a-z folded.
  bool Find(std::string_view name, TQELXMLAttribute*& attribute) const;
  std::string GetValue(std::string_view name) const;
  bool TryGetValue(std::string_view name, std::string& value) const;
  void Assign(const TQELXMLAttributes& source);
  // Same count, and every attribute of one list found in the other with exactly its value.
  bool operator==(const TQELXMLAttributes& other) const;

private:
  std::vector<std::unique_ptr<TQELXMLAttribute>> items_;
};

class TQELXMLNode {
public:
  TQELXMLNode() = default;
  explicit TQELXMLNode(std::string_view name) : NodeName(name) {}
  TQELXMLNode(const TQELXMLNode&) = delete;
  TQELXMLNode& operator=(const TQELXMLNode&) = delete;
  // Detaches from the parent first, then frees the attributes and children.
  virtual ~TQELXMLNode();

  std::string NodeName;
  std::string NodeValue;
  // The line of the element's start tag in the text it was read from (from
  // 1); 0 for a node made in memory or read from a binary form. Not compared
  // by operator==.
  int Line = 0;
  TQELXMLAttributes& Attributes() { return attributes_; }
  const TQELXMLAttributes& Attributes() const { return attributes_; }

  virtual TQELXMLNode* Add(std::string_view name);
  virtual void Assign(const TQELXMLNode& source);
  // Destroys the children; attributes, name and text stay.
  virtual void Clear();

  int Count() const { return children_ ? static_cast<int>(children_->size()) : 0; }
  TQELXMLNode* Nodes(int index) const;
  bool FindNode(std::string_view name, TQELXMLNode*& node) const;
  TQELXMLNode* FindNode(std::string_view name) const;
  bool FindNode(const std::vector<std::string>& path, bool canCreate, TQELXMLNode*& node);

  TQELXMLNode* Parent() const { return parent_; }
  // Moves the node under newParent; the node itself, its current parent and
  // its own descendants are refused silently; nullptr only detaches.
  void SetParent(TQELXMLNode* newParent);
  bool IsChild(const TQELXMLNode* node) const;

  bool operator==(const TQELXMLNode& other) const;
  bool operator!=(const TQELXMLNode& other) const { return !(*this == other); }

protected:
  TQELXMLNode* AddNode(std::unique_ptr<TQELXMLNode> node);

private:
  std::unique_ptr<TQELXMLNode> Detach(TQELXMLNode* child);
  std::unique_ptr<std::vector<std::unique_ptr<TQELXMLNode>>> children_;
  TQELXMLAttributes attributes_;
  TQELXMLNode* parent_ = nullptr;
};

// SaveToStream settings: byte 1 new line on attributes, byte 2 indent, byte 3 the format.
enum : std::uint32_t {
  xsNewLineOnAttributes = 0x000001,
  xsIndent = 0x000100,
  xsFormatBinary = 0x000000,
  xsFormatText = 0x010000,
};

class TQELXMLDocument : public TQELXMLNode {
public:
  TQELXMLDocument() = default;
  // Create followed by LoadFromStream(stream, no encoding).
  explicit TQELXMLDocument(std::istream& stream);

  // Several top-level elements allowed; off by default.
  bool FragmentMode = false;

  // Raises "Only one Root available" when the document has a child and is not a fragment.
  TQELXMLNode* Add(std::string_view name) override;
  // Text, "SXML" or "BXML". Text that fails to parse keeps every node built
  // before the failure and raises nothing; only encoding detection and a nil
  // stream fail. Damaged binary data raises EQELXMLException.
  void LoadFromStream(std::istream* stream, const TEncoding* encoding = nullptr);
  void LoadFromStream(std::istream& stream, const TEncoding* encoding = nullptr) { LoadFromStream(&stream, encoding); }
  void SaveToStream(std::ostream& stream, std::uint32_t settings) const;
};

// Serialisers and binary parsers.
void QELWriteBinaryXML(const TQELXMLDocument& document, std::ostream& stream);  // "SXML"
void QELWriteTextXML(const TQELXMLDocument& document, std::ostream& stream, bool indent, bool newLineOnAttributes);
// Read the body after the magic into document (children appended with Add).
void QELReadBinaryXML(TQELXMLDocument& document, std::istream& stream);        // "SXML"
void QELReadLegacyBinaryXML(TQELXMLDocument& document, std::istream& stream);  // "BXML"
