/*
 * Holds XML as an owned tree of named nodes with attributes and a text value, and moves it to and
 * from streams. Each node owns its children through unique_ptr and keeps a raw parent_ pointer
 * back, which Detach, AddNode and SetParent keep in step. LoadFromStream picks a loader by the
 * first four bytes; SaveToStream writes either text through the raw writer or the SXML binary
 * form. Every walk over the tree, destruction included, uses an explicit stack instead of
 * recursion.
 */
#include "QEL.FileFormats.XML.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <typeinfo>
#include <unordered_map>

#include "QEL.FileFormats.XML.Reader.h"
#include "QEL.FileFormats.XML.Writer.h"
#include "QEL.Text.h"

// ---------------------------------------------------------------------------
// Attributes

TQELXMLAttribute& TQELXMLAttributes::Add() {
  // Attributes are held by pointer, so a reference returned here stays valid as more are added.
  items_.push_back(std::make_unique<TQELXMLAttribute>());
  return *items_.back();
}

TQELXMLAttribute& TQELXMLAttributes::Add(std::string_view name, std::string_view value) {
  auto& a = Add();
  a.Name = name;
  a.Value = value;
  return a;
}

void TQELXMLAttributes::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

// Returns the first attribute whose name matches under SameTextAscii; on a miss the out pointer is
// set to null.
bool TQELXMLAttributes::Find(std::string_view name, TQELXMLAttribute*& attribute) const {
  for (const auto& a : items_) {
    if (SameTextAscii(a->Name, name)) {
      attribute = a.get();
      return true;
    }
  }
  attribute = nullptr;
  return false;
}

std::string TQELXMLAttributes::GetValue(std::string_view name) const {
  TQELXMLAttribute* a;
  return Find(name, a) ? a->Value : std::string();
}

bool TQELXMLAttributes::TryGetValue(std::string_view name, std::string& value) const {
  value.clear();
  TQELXMLAttribute* a;
  if (!Find(name, a)) return false;
  value = a->Value;
  return true;
}

void TQELXMLAttributes::Assign(const TQELXMLAttributes& source) {
  if (&source == this) return;
  Clear();
  for (const auto& a : source.items_) Add(a->Name, a->Value);
}

// Containment is checked both ways because Find sees only the first match of a name: {x=1,x=1} is
// contained in {x=1,y=3}, but not the reverse. Order does not matter.
bool TQELXMLAttributes::operator==(const TQELXMLAttributes& other) const {
  if (Count() != other.Count()) return false;
  auto contained = [](const TQELXMLAttributes& from, const TQELXMLAttributes& in) {
    for (const auto& a : from.items_) {
      TQELXMLAttribute* b;
      if (!in.Find(a->Name, b) || b->Value != a->Value) return false;
    }
    return true;
  };
  return contained(*this, other) && contained(other, *this);
}

// ---------------------------------------------------------------------------
// Nodes

TQELXMLNode::~TQELXMLNode() {
  // A child being destroyed takes itself out of its parent's list; Detach hands back an owning
  // pointer to this, which is released so that the node is not deleted a second time.
  if (parent_) {
    auto own = parent_->Detach(this);
    own.release();  // already being destroyed
  }
  // Free the subtree without recursing once per level, so that a very deep
  // tree cannot exhaust the stack.
  if (!children_) return;
  // Each child's parent_ is cleared and its list moved out first, so its own destructor neither
  // calls back into a parent nor finds children left to free.
  std::vector<std::unique_ptr<TQELXMLNode>> work;
  for (auto& c : *children_) {
    c->parent_ = nullptr;
    work.push_back(std::move(c));
  }
  children_.reset();
  while (!work.empty()) {
    std::unique_ptr<TQELXMLNode> n = std::move(work.back());
    work.pop_back();
    if (n->children_) {
      for (auto& c : *n->children_) {
        c->parent_ = nullptr;
        work.push_back(std::move(c));
      }
      n->children_.reset();
    }
  }
}

std::unique_ptr<TQELXMLNode> TQELXMLNode::Detach(TQELXMLNode* child) {
  if (!children_) return nullptr;
  for (auto it = children_->begin(); it != children_->end(); ++it) {
    if (it->get() == child) {
      std::unique_ptr<TQELXMLNode> own = std::move(*it);
      children_->erase(it);
      own->parent_ = nullptr;
      return own;
    }
  }
  return nullptr;
}

TQELXMLNode* TQELXMLNode::AddNode(std::unique_ptr<TQELXMLNode> node) {
  if (!children_) children_ = std::make_unique<std::vector<std::unique_ptr<TQELXMLNode>>>();
  node->parent_ = this;
  children_->push_back(std::move(node));
  return children_->back().get();
}

TQELXMLNode* TQELXMLNode::Add(std::string_view name) { return AddNode(std::make_unique<TQELXMLNode>(name)); }

void TQELXMLNode::Clear() {
  if (!children_) return;
  // The list is moved out and each child's parent_ is cleared before freeing, so the child
  // destructors do not call Detach on a list that is being torn down.
  auto list = std::move(children_);
  for (auto& c : *list) c->parent_ = nullptr;
  list.reset();
}

void TQELXMLNode::Assign(const TQELXMLNode& source) {
  if (&source == this) return;
  // If either node lies inside the other, Clear would free or change the source while it is being
  // copied.
  if (IsChild(&source) || source.IsChild(this)) {
    // Copy through a detached snapshot so that overlapping trees stay intact.
    TQELXMLNode copy;
    copy.Assign(source);
    Assign(copy);
    return;
  }
  Clear();
  attributes_.Assign(source.attributes_);
  // Copies children depth-first: each new child is added empty and then assigned from its
  // counterpart.
  for (int i = 0; i < source.Count(); ++i) Add({})->Assign(*source.Nodes(i));
  NodeName = source.NodeName;
  NodeValue = source.NodeValue;
  Line = source.Line;
}

TQELXMLNode* TQELXMLNode::Nodes(int index) const {
  if (!children_ || index < 0 || index >= Count()) return nullptr;
  return (*children_)[static_cast<size_t>(index)].get();
}

bool TQELXMLNode::FindNode(std::string_view name, TQELXMLNode*& node) const {
  if (children_) {
    for (const auto& c : *children_) {
      if (SameTextAscii(c->NodeName, name)) {
        node = c.get();
        return true;
      }
    }
  }
  node = nullptr;
  return false;
}

TQELXMLNode* TQELXMLNode::FindNode(std::string_view name) const {
  TQELXMLNode* n;
  return FindNode(name, n) ? n : nullptr;
}

// Walks one path step per level; for example, {"a","b"} finds child "a" and then its child "b".
// With canCreate a missing step is added and the walk goes on; otherwise it stops with node null.
// An empty path always fails.
bool TQELXMLNode::FindNode(const std::vector<std::string>& path, bool canCreate, TQELXMLNode*& node) {
  node = nullptr;
  if (path.empty()) return false;
  TQELXMLNode* current = this;
  for (const auto& name : path) {
    TQELXMLNode* next = current->FindNode(name);
    if (!next) {
      if (!canCreate) return false;
      next = current->Add(name);
    }
    current = next;
  }
  node = current;
  return true;
}

bool TQELXMLNode::IsChild(const TQELXMLNode* node) const {
  for (const TQELXMLNode* p = node ? node->parent_ : nullptr; p; p = p->parent_)
    if (p == this) return true;
  return false;
}

void TQELXMLNode::SetParent(TQELXMLNode* newParent) {
  // Moving a node under itself or under one of its descendants would form a cycle, so these cases
  // change nothing, as does a move to its current parent.
  if (newParent == this || (newParent && newParent == parent_) || IsChild(newParent)) return;
  std::unique_ptr<TQELXMLNode> own;
  if (parent_) own = parent_->Detach(this);
  if (!newParent) {
    // Detached from its owner: nobody frees it but the caller now.
    own.release();
    return;
  }
  // A node without a parent is held in no list, so the new parent takes ownership of this object
  // directly.
  if (!own) own.reset(this);
  newParent->AddNode(std::move(own));
}

bool TQELXMLNode::operator==(const TQELXMLNode& other) const {
  if (this == &other) return true;
  // A document never equals a plain node even with the same content; Line is not compared.
  if (typeid(*this) != typeid(other)) return false;
  if (!(attributes_ == other.attributes_) || NodeName != other.NodeName || NodeValue != other.NodeValue ||
      Count() != other.Count())
    return false;
  for (int i = 0; i < Count(); ++i)
    if (!(*Nodes(i) == *other.Nodes(i))) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Document

TQELXMLDocument::TQELXMLDocument(std::istream& stream) { LoadFromStream(&stream, nullptr); }

TQELXMLNode* TQELXMLDocument::Add(std::string_view name) {
  if (Count() > 0 && !FragmentMode) throw EQELXMLDocument("Only one Root available");
  return TQELXMLNode::Add(name);
}

void TQELXMLDocument::LoadFromStream(std::istream* stream, const TEncoding* encoding) {
  Clear();
  if (!stream) throw EQELXMLArgumentNullException("input");
  // Fewer than 4 bytes left: an empty document.
  std::istream::pos_type start = stream->tellg();
  char magic[4];
  stream->read(magic, 4);
  if (stream->gcount() < 4) {
    // clear() drops the failbit left by the short read, so the stream stays usable.
    stream->clear();
    return;
  }
  if (std::memcmp(magic, "SXML", 4) == 0) {
    QELReadBinaryXML(*this, *stream);
    return;
  }
  if (std::memcmp(magic, "BXML", 4) == 0) {
    QELReadLegacyBinaryXML(*this, *stream);
    return;
  }
  stream->clear();
  if (start != std::istream::pos_type(-1)) stream->seekg(start);
  else stream->seekg(-4, std::ios::cur);

  // Comments and ignorable whitespace are skipped, names are taken as written, and characters are
  // not checked.
  TQELXMLReaderSettings settings;
  settings.CheckCharacters = false;
  settings.IgnoreComments = true;
  settings.IgnoreWhitespace = true;
  settings.Namespaces = false;
  if (encoding) settings.Encoding = *encoding;
  if (FragmentMode) settings.ConformanceLevel = 1;
  TQELXMLTextReader reader(stream, settings);  // detection failures reach the caller

  // cursor is the node that new elements go under: it moves down into each non-empty element and
  // back to the parent on its end tag.
  TQELXMLNode* cursor = this;
  try {
    while (reader.Read()) {
      switch (reader.NodeType()) {
        case TQELXMLNodeType::Element: {
          if (!cursor) break;
          TQELXMLNode* child = cursor->Add(reader.Name());
          child->Line = reader.LineNumber();
          for (int i = 0; i < reader.AttributeCount(); ++i)
            child->Attributes().Add(reader.AttributeName(i), reader.AttributeValue(i));
          // The cursor moves only into an element that can hold content; <a/> is added as a leaf.
          cursor = reader.IsEmptyElement() ? cursor : child;
          break;
        }
        case TQELXMLNodeType::Text:
        case TQELXMLNodeType::CDATA:
        case TQELXMLNodeType::SignificantWhitespace:
          // The value is assigned, not appended: when text comes before and after a child element,
          // only the last part is kept.
          if (cursor) cursor->NodeValue = reader.Value();
          break;
        case TQELXMLNodeType::EndElement:
          // If Parent() is null, the cursor becomes null and every following node is dropped.
          if (cursor) cursor = cursor->Parent();
          break;
        default: break;
      }
    }
  } catch (...) {
    // A reading failure ends the load; every node built so far stays.
  }
}

void TQELXMLDocument::SaveToStream(std::ostream& stream, std::uint32_t settings) const {
  // Settings pack three bytes: bits 0-7 turn on new lines before attributes, bits 8-15 turn on
  // indentation, and bits 16-23 give the format. For example, 0x010100 writes indented text; any
  // format other than 1 writes the binary form.
  bool newLineOnAttributes = (settings & 0xFF) != 0;
  bool indent = ((settings >> 8) & 0xFF) != 0;
  int format = static_cast<int>((settings >> 16) & 0xFF);
  if (format == 1) QELWriteTextXML(*this, stream, indent, newLineOnAttributes);
  else QELWriteBinaryXML(*this, stream);
}

// ---------------------------------------------------------------------------
// Text output

namespace {

void WriteTextNode(TQELXMLRawWriter& w, const TQELXMLNode& node) {
  // Iterative walk: (node, next child index).
  std::vector<std::pair<const TQELXMLNode*, int>> stack;
  auto open = [&](const TQELXMLNode& n) {
    w.WriteStartElement(n.NodeName);
    for (int i = 0; i < n.Attributes().Count(); ++i) w.WriteAttribute(n.Attributes()[i].Name, n.Attributes()[i].Value);
    // The value is written before any child, so in text output the text comes ahead of the child
    // elements.
    if (!n.NodeValue.empty()) w.WriteString(n.NodeValue);
    stack.emplace_back(&n, 0);
  };
  open(node);
  while (!stack.empty()) {
    auto& [n, next] = stack.back();
    if (next < n->Count()) {
      const TQELXMLNode* child = n->Nodes(next++);
      open(*child);
    } else {
      w.WriteEndElement();
      stack.pop_back();
    }
  }
}

}  // namespace

void QELWriteTextXML(const TQELXMLDocument& document, std::ostream& stream, bool indent, bool newLineOnAttributes) {
  TQELXMLWriterSettings s;
  s.CheckCharacters = false;
  s.UseWellFormedWriter = false;
  s.Indent = indent;
  s.NewLineOnAttributes = newLineOnAttributes;
  TQELXMLRawWriter w(stream, s);
  w.WriteStartDocument("utf-8");
  // Each top-level node is written in turn, so a fragment with several roots comes out as sibling
  // elements.
  for (int i = 0; i < document.Count(); ++i) WriteTextNode(w, *document.Nodes(i));
  w.WriteEndDocument();
}

// ---------------------------------------------------------------------------
// Binary forms

namespace {

// Caps the node-list frames, the document list included, so damaged data cannot grow the stack
// without limit.
constexpr size_t kMaxBinaryDepth = 4096;

[[noreturn]] void Damaged(const char* what) {
  throw EQELXMLException(Format("The binary XML data is damaged (%s).", what));
}

class ByteReader {
public:
  explicit ByteReader(std::string data) : data_(std::move(data)) {}
  size_t Pos() const { return pos_; }
  size_t Size() const { return data_.size(); }
  size_t Left() const { return data_.size() - pos_; }
  void Seek(size_t p) {
    if (p > data_.size()) Damaged("offset");
    pos_ = p;
  }
  std::string_view Bytes(size_t n) {
    if (n > Left()) Damaged("unexpected end");
    std::string_view v(data_.data() + pos_, n);
    pos_ += n;
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Bytes(1)[0]); }
  // Little-endian: bytes 01 02 read with LE(2) give 0x0201.
  std::uint64_t LE(int bytes) {
    std::string_view b = Bytes(static_cast<size_t>(bytes));
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[static_cast<size_t>(i)]);
    return v;
  }
  // Seven bits per byte, lowest group first, with the high bit set while more bytes follow: AC 02
  // gives 0x2C + (2 << 7) = 300. More than ten bytes is damaged data.
  std::uint64_t VarUInt() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = U8();
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    Damaged("number");
  }
  // A count of items each at least minBytes long must fit in what is left.
  size_t Count(std::uint64_t n, size_t minBytes) {
    // With 10 bytes left and minBytes 2, at most 5 items can fit; a larger count counts as
    // damaged, which keeps a bad count from sizing a large allocation.
    if (n > Left() / std::max<size_t>(minBytes, 1)) Damaged("count");
    return static_cast<size_t>(n);
  }
  std::string Utf16(std::uint64_t units) {
    // The count is in UTF-16 code units, each stored as two little-endian bytes.
    size_t n = Count(units, 2);
    std::string_view b = Bytes(n * 2);
    std::u16string u(n, u'\0');
    for (size_t i = 0; i < n; ++i)
      u[i] = static_cast<char16_t>(static_cast<std::uint8_t>(b[2 * i]) | static_cast<std::uint8_t>(b[2 * i + 1]) << 8);
    return Utf16ToUtf8(u);
  }
  std::string Ansi(size_t n) { return TEncoding::ANSI().DecodeLenient(Bytes(n)); }

private:
  std::string data_;
  size_t pos_ = 0;
};

std::string ReadRest(std::istream& stream) {
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// The node lists are read with an explicit stack so that nesting costs no
// native stack.
struct ListFrame {
  TQELXMLNode* parent;
  size_t remaining;
};

TQELXMLNode* AddChild(TQELXMLNode* parent, const std::string& name) { return parent->Add(name); }

}  // namespace

void QELReadBinaryXML(TQELXMLDocument& document, std::istream& stream) {
  ByteReader r(ReadRest(stream));
  // After the magic comes an 8-byte little-endian length of the node block, then the block itself,
  // then the name table.
  std::uint64_t blockLength = r.LE(8);
  if (blockLength > r.Left()) Damaged("length");
  size_t blockStart = r.Pos();
  size_t blockEnd = blockStart + static_cast<size_t>(blockLength);
  // The name table follows the block, so it is read first and the reader then returns to the start
  // of the block.
  r.Seek(blockEnd);
  std::vector<std::string> names(r.Count(r.VarUInt(), 1));
  for (auto& n : names) n = r.Ansi(r.Count(r.VarUInt(), 1));
  r.Seek(blockStart);
  auto name = [&](std::uint64_t index) -> const std::string& {
    if (index >= names.size()) Damaged("name index");
    return names[static_cast<size_t>(index)];
  };

  std::vector<ListFrame> stack;
  // Each node record is at least a name-index byte and a flags byte, hence the 2-byte minimum per
  // counted item.
  stack.push_back({&document, r.Count(r.VarUInt(), 2)});
  while (!stack.empty()) {
    if (stack.back().remaining == 0) {
      stack.pop_back();
      continue;
    }
    --stack.back().remaining;
    // A node may not begin inside the name table, and after the walk the reader must stop exactly
    // at the end of the block.
    if (r.Pos() >= blockEnd) Damaged("node block");
    TQELXMLNode* node = AddChild(stack.back().parent, name(r.VarUInt()));
    // Flags: 4 means a text value follows, 1 an attribute list, and 2 a child node list, read in
    // that order.
    std::uint8_t flags = r.U8();
    if (flags & 4) node->NodeValue = r.Utf16(r.VarUInt());
    if (flags & 1) {
      size_t count = r.Count(r.VarUInt(), 2);
      for (size_t i = 0; i < count; ++i) {
        const std::string& an = name(r.VarUInt());
        node->Attributes().Add(an, r.Utf16(r.VarUInt()));
      }
    }
    if (flags & 2) {
      if (stack.size() >= kMaxBinaryDepth) Damaged("nesting");
      // The child list is read next, before this node's remaining siblings, which gives
      // depth-first order.
      stack.push_back({node, r.Count(r.VarUInt(), 2)});
    }
  }
  if (r.Pos() != blockEnd) Damaged("node block length");
}

void QELReadLegacyBinaryXML(TQELXMLDocument& document, std::istream& stream) {
  // The older form has no name table or block length: names are inline with a 2-byte length,
  // counts are 4-byte signed, and a count of zero or less means an empty list.
  ByteReader r(ReadRest(stream));
  auto count = [&]() -> size_t {
    auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.LE(4)));
    // A node needs at least 3 bytes: a 2-byte name length and the flags byte.
    return n <= 0 ? 0 : r.Count(static_cast<std::uint64_t>(n), 3);
  };
  std::vector<ListFrame> stack;
  stack.push_back({&document, count()});
  while (!stack.empty()) {
    if (stack.back().remaining == 0) {
      stack.pop_back();
      continue;
    }
    --stack.back().remaining;
    std::string nodeName = r.Ansi(static_cast<size_t>(r.LE(2)));
    TQELXMLNode* node = AddChild(stack.back().parent, nodeName);
    std::uint8_t flags = r.U8();
    // The value length takes 4 bytes, but an attribute value's length takes only 2; both count
    // UTF-16 units.
    if (flags & 4) node->NodeValue = r.Utf16(r.LE(4));
    if (flags & 1) {
      auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.LE(4)));
      size_t attrs = n <= 0 ? 0 : r.Count(static_cast<std::uint64_t>(n), 4);
      for (size_t i = 0; i < attrs; ++i) {
        std::string an = r.Ansi(static_cast<size_t>(r.LE(2)));
        node->Attributes().Add(an, r.Utf16(r.LE(2)));
      }
    }
    if (flags & 2) {
      if (stack.size() >= kMaxBinaryDepth) Damaged("nesting");
      stack.push_back({node, count()});
    }
  }
}

namespace {

class ByteWriter {
public:
  void U8(std::uint8_t b) { data.push_back(static_cast<char>(b)); }
  // Inverse of ByteReader::VarUInt: 300 is written as AC 02.
  void VarUInt(std::uint64_t v) {
    while (v >= 0x80) {
      U8(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    U8(static_cast<std::uint8_t>(v));
  }
  void Utf16(std::string_view utf8) {
    std::u16string u = Utf8ToUtf16(utf8);
    VarUInt(u.size());
    for (char16_t c : u) {
      U8(static_cast<std::uint8_t>(c & 0xFF));
      U8(static_cast<std::uint8_t>(c >> 8));
    }
  }
  std::string data;
};

}  // namespace

void QELWriteBinaryXML(const TQELXMLDocument& document, std::ostream& stream) {
  std::unordered_map<std::string, size_t> index;
  std::vector<const std::string*> order;
  // Gives each distinct name an index in order of first use; order points at the map's keys, which
  // stay valid as the map grows.
  auto intern = [&](const std::string& name) {
    auto [it, added] = index.emplace(name, order.size());
    if (added) order.push_back(&it->first);
    return it->second;
  };
  ByteWriter block;
  // Depth-first, with the node list counts written before each list.
  std::vector<std::pair<const TQELXMLNode*, int>> stack;
  // The block matches what QELReadBinaryXML reads: the document's count, then per node its name
  // index, flags, value and attributes and, for nodes with children, the child count followed
  // directly by the children.
  block.VarUInt(static_cast<std::uint64_t>(document.Count()));
  stack.emplace_back(&document, 0);
  while (!stack.empty()) {
    auto& [parent, next] = stack.back();
    if (next >= parent->Count()) {
      stack.pop_back();
      continue;
    }
    const TQELXMLNode* n = parent->Nodes(next++);
    block.VarUInt(intern(n->NodeName));
    // An empty value is not stored and so reads back empty.
    std::uint8_t flags = (n->Attributes().Count() ? 1 : 0) | (n->Count() ? 2 : 0) | (n->NodeValue.empty() ? 0 : 4);
    block.U8(flags);
    if (flags & 4) block.Utf16(n->NodeValue);
    if (flags & 1) {
      block.VarUInt(static_cast<std::uint64_t>(n->Attributes().Count()));
      for (int i = 0; i < n->Attributes().Count(); ++i) {
        block.VarUInt(intern(n->Attributes()[i].Name));
        block.Utf16(n->Attributes()[i].Value);
      }
    }
    if (flags & 2) {
      block.VarUInt(static_cast<std::uint64_t>(n->Count()));
      stack.emplace_back(n, 0);
    }
  }
  ByteWriter table;
  table.VarUInt(order.size());
  TEncoding ansi = TEncoding::ANSI();
  for (const std::string* name : order) {
    std::string bytes;
    // Names are stored in the ANSI code page; one it cannot hold would come
    // back changed, so it is refused rather than written.
    if (!ansi.Encode(*name, bytes))
      throw EQELXMLException(Format("The name \"%s\" cannot be stored in the binary XML form.", *name));
    table.VarUInt(bytes.size());
    table.data += bytes;
  }
  std::string header = "SXML";
  std::uint64_t len = block.data.size();
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
  stream.write(header.data(), static_cast<std::streamsize>(header.size()));
  stream.write(block.data.data(), static_cast<std::streamsize>(block.data.size()));
  stream.write(table.data.data(), static_cast<std::streamsize>(table.data.size()));
}
