/*
 * Tests the XML document model, the text reader, loading and both saved forms. A TQELXMLDocument
 * holds one root of TQELXMLNode elements, whose names and attribute names compare with ASCII case
 * folding. Loading goes through TQELXMLTextReader, which throws exceptions whose messages carry a
 * line and a position. A document load keeps the tree it built before the error. Saving writes
 * text, optionally indented, or a binary form with interned names, and an older binary form still
 * loads. A cap on nesting depth stops deep input without exhausting the stack.
 */
#include "QEL.FileFormats.XML.h"

#include <gtest/gtest.h>

#include <sstream>

#include "QEL.FileFormats.XML.Reader.h"
#include "QEL.FileFormats.XML.Writer.h"

namespace {

// Loads through the constructor that takes a stream. The broken-input tests rely on it never
// throwing once reading has started.
std::unique_ptr<TQELXMLDocument> Load(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  return std::make_unique<TQELXMLDocument>(in);
}

// Spreads each ASCII byte into a little-endian UTF-16 unit, with no mark.
std::string Utf16LE(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The error the reader raises for text, or "" when it reads to the end.
std::string ReadError(std::string_view text, bool fragment = false, bool checkCharacters = false) {
  std::istringstream in{std::string(text)};
  TQELXMLReaderSettings s;
  s.CheckCharacters = checkCharacters;
  // Namespace checks are off here; the namespace test turns them on by using default settings.
  s.Namespaces = false;
  // ConformanceLevel 1 reads a fragment, which allows several top-level elements and text.
  if (fragment) s.ConformanceLevel = 1;
  try {
    TQELXMLTextReader r(&in, s);
    while (r.Read()) {
    }
  } catch (const Exception& e) {
    // Only the message matters, so any Exception subclass is caught.
    return e.Message();
  }
  return "";
}

TEST(XmlModel, NodeOperations) {
  TQELXMLDocument doc;
  TQELXMLNode* root = doc.Add("Install");
  // A document holds only one root, so a second Add throws.
  EXPECT_THROW(doc.Add("Second"), EQELXMLDocument);
  TQELXMLNode* file = root->Add("File");
  file->Attributes().Add("Name", "a.txt");
  root->Add("\xC3\xA4x");
  EXPECT_EQ(root->FindNode("FILE"), file);
  EXPECT_EQ(root->FindNode("\xC3\x84X"), nullptr);  // only a-z fold
  // An index past the end returns null rather than throwing.
  EXPECT_EQ(root->Nodes(5), nullptr);
  EXPECT_EQ(file->Attributes().GetValue("NAME"), "a.txt");
  std::string v = "stale";
  EXPECT_FALSE(file->Attributes().TryGetValue("none", v));
  // TryGetValue clears its output even when the name is missing.
  EXPECT_EQ(v, "");

  TQELXMLNode* deep;
  // An empty path finds nothing.
  EXPECT_FALSE(doc.FindNode({}, true, deep));
  EXPECT_FALSE(root->FindNode({"Group", "Item"}, false, deep));
  // With create set, each missing step along the path is added.
  ASSERT_TRUE(root->FindNode({"Group", "Item"}, true, deep));
  EXPECT_EQ(deep->Parent()->NodeName, "Group");
  EXPECT_TRUE(root->IsChild(deep));
  EXPECT_FALSE(deep->IsChild(root));

  // Reparenting into its own subtree, to itself or to its parent changes nothing.
  TQELXMLNode* group = deep->Parent();
  group->SetParent(deep);
  group->SetParent(group);
  group->SetParent(root);
  EXPECT_EQ(root->Count(), 3);
  EXPECT_EQ(root->Nodes(2), group);
  // Moving File out of root appends it to Group after Item.
  file->SetParent(group);
  EXPECT_EQ(root->Count(), 2);
  EXPECT_EQ(group->Nodes(1), file);

  TQELXMLDocument copy;
  copy.Assign(doc);
  EXPECT_TRUE(copy == doc);
  // Assign copies deeply, so editing the copy leaves doc unchanged.
  copy.Nodes(0)->FindNode("Group")->FindNode("File")->Attributes()[0].Value = "b.txt";
  EXPECT_FALSE(copy == doc);
  TQELXMLNode plain;
  plain.Assign(doc);
  EXPECT_FALSE(plain == doc);  // a node is never equal to a document

  // Attribute lists compare by name (case-folded) and exact value, in any order.
  TQELXMLAttributes a, b;
  a.Add("x", "1");
  a.Add("y", "2");
  b.Add("Y", "2");
  b.Add("X", "1");
  EXPECT_TRUE(a == b);
  b[0].Value = "3";
  EXPECT_FALSE(a == b);

  delete file;  // detaches itself from its parent
  EXPECT_EQ(group->Count(), 1);
  // Clear removes children but keeps the node's own name.
  root->Clear();
  EXPECT_EQ(root->Count(), 0);
  EXPECT_EQ(root->NodeName, "Install");
}

TEST(XmlLoad, ContentRules) {
  auto doc = Load(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY foo \"]>\">]>\n<!-- c -->\n"
      "<r a=\"x&foo;y\" b=\"&amp;lt;\" c=\"1\r\n2\t3\" d=\"&#xDFFF;\" p:q=\"1\" xmlns:p=\"urn:p\">"
      "<mixed>x<e/>y</mixed><ws>  </ws><keep xml:space=\"preserve\">  </keep>"
      "<refs>&#x41;&#66;&#x1F600;&#xD800;&#56320;&lt;&unknown;</refs><lines>a\r\nb\rc</lines><cd><![CDATA[<&>]]></cd>"
      "<p:tag/><?pi data?></r>");
  ASSERT_EQ(doc->Count(), 1);
  TQELXMLNode* r = doc->Nodes(0);
  // Entities declared in the DOCTYPE are not expanded, so &foo; stays as text, while the
  // predefined &amp; is.
  EXPECT_EQ(r->Attributes().GetValue("a"), "x&foo;y");
  EXPECT_EQ(r->Attributes().GetValue("b"), "&lt;");
  // Attribute values turn CR LF, tab and newline into spaces: "1\r\n2\t3" becomes "1 2 3".
  EXPECT_EQ(r->Attributes().GetValue("c"), "1 2 3");
  EXPECT_EQ(r->Attributes().GetValue("xmlns:p"), "urn:p");
  // With mixed content, NodeValue keeps the text after the last child.
  EXPECT_EQ(r->FindNode("mixed")->NodeValue, "y");
  EXPECT_EQ(r->FindNode("mixed")->Count(), 1);
  // Whitespace-only text is dropped unless xml:space="preserve" is set.
  EXPECT_EQ(r->FindNode("ws")->NodeValue, "");
  EXPECT_EQ(r->FindNode("keep")->NodeValue, "  ");
  // A reference to a surrogate names no character: U+FFFD, and the load goes on.
  EXPECT_EQ(r->Attributes().GetValue("d"), "\xEF\xBF\xBD");
  // A reference above U+FFFF gives four UTF-8 bytes. Each surrogate reference gives U+FFFD, and an
  // undeclared entity stays literal.
  EXPECT_EQ(r->FindNode("refs")->NodeValue, "AB\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD<&unknown;");
  // CR LF and a lone CR both become LF.
  EXPECT_EQ(r->FindNode("lines")->NodeValue, "a\nb\nc");
  EXPECT_EQ(r->FindNode("cd")->NodeValue, "<&>");
  EXPECT_NE(r->FindNode("P:TAG"), nullptr);
  // The processing instruction is not a child: mixed, ws, keep, refs, lines, cd and p:tag make
  // seven.
  EXPECT_EQ(r->Count(), 7);
}

TEST(XmlLoad, EncodingsWithAndWithoutMarks) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"utf-16le mark", "\xFF\xFE" + Utf16LE("<r>t</r>"), "t"},
      {"utf-16le no mark", Utf16LE("<r>t</r>"), "t"},
      {"utf-16be mark", std::string("\xFE\xFF\0<\0r\0>\0t\0<\0/\0r\0>", 18), "t"},
      {"utf-8 mark", "\xEF\xBB\xBF<r>\xC3\xA9</r>", "\xC3\xA9"},
      {"plain utf-8", "<r>\xC3\xA9</r>", "\xC3\xA9"},
      {"declared cp1251", "<?xml version='1.0' encoding='windows-1251'?><r>\xCF</r>", "\xD0\x9F"},
      {"declared utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r>\xC3\xA9</r>", "\xC3\xA9"},
      {"marked utf-8, declared koi8-r", "\xEF\xBB\xBF<?xml version='1.0' encoding='KOI8-R'?><r>\xF0</r>", "\xD0\x9F"},
  };
  for (const auto& c : cases) {
    // Each case loads one encoding, with or without a mark, and compares the root's text after
    // decoding to UTF-8.
    auto doc = Load(c.bytes);
    ASSERT_EQ(doc->Count(), 1) << c.name;
    EXPECT_EQ(doc->Nodes(0)->NodeValue, c.text) << c.name;
  }
}

TEST(XmlLoad, FailuresBeforeTheFirstNodeReachTheCaller) {
  for (std::string bytes : {std::string("\0\0\0<", 4), std::string("<\0\0\0", 4), std::string("\0<\0\0", 4)}) {
    std::istringstream in(bytes);
    TQELXMLDocument doc;
    // These four-byte orders raise ENotImplemented through LoadFromStream instead of leaving an
    // empty document.
    EXPECT_THROW(doc.LoadFromStream(in), ENotImplemented);
  }
  std::istringstream ebcdic("\x4C\x6F\xA7\x94xx");
  TQELXMLDocument doc;
  // Unsupported input found before the first node reaches the caller as an exception.
  EXPECT_THROW(doc.LoadFromStream(ebcdic), EQELXMLException);
  EXPECT_THROW(doc.LoadFromStream(nullptr), EQELXMLArgumentNullException);
  std::istringstream tiny("<r/");
  // A root tag cut short does not throw, and the document simply stays empty.
  doc.LoadFromStream(tiny);
  EXPECT_EQ(doc.Count(), 0);
}

TEST(XmlLoad, BrokenInputKeepsThePartialTree) {
  const std::string full =
      "<Install><Files><File Name=\"a\"/><File Name=\"b\"/></Files><Actions><Run Path=\"x\"/></Actions></Install>";
  // Every prefix, from empty to complete, loads without throwing, and any root that was kept is
  // Install.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    auto doc = Load(full.substr(0, cut));  // never throws
    if (doc->Count()) {
      EXPECT_EQ(doc->Nodes(0)->NodeName, "Install");
    }
  }
  // Cut inside <Run, the elements read so far remain: Files with both File children, and Actions.
  auto doc = Load(full.substr(0, full.find("<Run")) + "<Ru");
  TQELXMLNode* install = doc->Nodes(0);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->FindNode("Files")->Count(), 2);
  EXPECT_NE(install->FindNode("Actions"), nullptr);

  // The second root ends the load, but the first root and its child are kept.
  auto two = Load("<a><b/></a><c/>");
  ASSERT_EQ(two->Count(), 1);
  EXPECT_EQ(two->Nodes(0)->Count(), 1);

  // Undecodable bytes end the load where they start.
  auto bad = Load("<?xml version='1.0' encoding='utf-8'?><r><ok/><x>\xFF</x></r>");
  ASSERT_EQ(bad->Count(), 1);
  // Both ok and x are kept, since x was opened before the bad byte.
  EXPECT_EQ(bad->Nodes(0)->Count(), 2);
}

TEST(XmlReader, MessagesWithPositions) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "Root element is missing. Line 1, position 1."},
      {"<a>", "Unexpected end of file has occurred. The following elements are not closed: a Line 1, position 4."},
      {"<a>\n  <b></a>", "The 'b' start tag on line '2' position '4' does not match the end tag of 'a'. Line 2, position 8."},
      {"<a/></a>", "Unexpected end tag. Line 1, position 7."},
      {"<a x='1' x='2'/>", "x is a duplicate attribute name Line 1, position 10."},
      {"<1a/>", "Name cannot begin with the '1' character, hexadecimal value 0x31. Line 1, position 2."},
      {"<a x='<'/>", "'<', hexadecimal value 0x3C, is an invalid attribute character. Line 1, position 7."},
      {"<a>]]></a>", "']]&gt;' is not allowed in character data. Line 1, position 4."},
      {"<a x='1/>", "There is an unclosed literal string. Line 1, position 6."},
      {"<a>&#xZ;</a>", "Invalid syntax for a hexadecimal numeric entity reference. Line 1, position 7."},
      {"<a>&#1x;</a>", "Invalid syntax for a decimal numeric entity reference. Line 1, position 7."},
      {"<a>&#x110000;</a>", "Invalid value of a character entity reference. Line 1, position 4."},
      {"<a b='&#xDC00;'>&#xD800;&#55296;</a>", ""},  // unchecked: read as U+FFFD
      {" <?xml version='1.0'?><a/>",
       "Unexpected XML declaration. The XML declaration must be the first node in the document, and no white space "
       "characters are allowed to appear before it. Line 1, position 4."},
      {"<?xml encoding='utf-8'?><a/>", "Syntax for an XML declaration is invalid. Line 1, position 7."},
      {"<?xml version='1.0' bogus='1'?><a/>", "Syntax for an XML declaration is invalid. Line 1, position 21."},
      {"<a x='1'y='2'/>", "'y' is an unexpected token. Expecting white space. Line 1, position 9."},
      {"<a x 1/>", "'1' is an unexpected token. The expected token is '='. Line 1, position 6."},
      {"<a x=1/>", "'1' is an unexpected token. The expected token is '\"' or '''. Line 1, position 6."},
      {"<a><!-- x -- y --></a>", "An XML comment cannot contain '--', and '-' cannot be the last character. Line 1, position 13."},
      {"<a><!-- x", "Unexpected end of file while parsing Comment has occurred. Line 1, position 4."},
      {"<a><![CDATA[x", "Unexpected end of file while parsing CDATA has occurred. Line 1, position 4."},
      {"<!DOCTYPE a [", "Unexpected end of file while parsing DOCTYPE has occurred. Line 1, position 1."},
      {"<!DOCTYPE a x>", "Expecting external ID, '[' or '&gt;'. Line 1, position 13."},
      {"<!DOCTYPE a [] x><a/>", "Expecting an internal subset or the end of the DOCTYPE declaration. Line 1, position 16."},
      {"<a/><!DOCTYPE a>", "Unexpected DTD declaration. Line 1, position 5."},
      {"<a/><b/>", "There are multiple root elements. Line 1, position 6."},
      {"text", "Data at the root level is invalid. Line 1, position 1."},
      {"<a xml:space='keep'/>", "'keep' is an invalid xml:space value. Line 1, position 4."},
      {"<?xml version='1.0' encoding='no-such'?><a/>", "System does not support 'no-such' encoding. Line 1, position 21."},
      {"<a>\xC3(</a>", "Invalid character in the given encoding. Line 1, position 4."},
  };
  // Positions are 1-based, and these reads run with namespace and character checks off.
  for (const auto& c : cases) EXPECT_EQ(ReadError(c.text), c.message) << c.text;
  // A fragment allows several top-level elements and text at the top level.
  EXPECT_EQ(ReadError("<a/><b/>text", true), "");
  EXPECT_EQ(ReadError("<a><b/></a>"), "");
  // With CheckCharacters on, the surrogate reference that read as U+FFFD above becomes an error.
  EXPECT_EQ(ReadError("<a>&#xD800;</a>", false, true),
            "Invalid value of a character entity reference. Line 1, position 4.");
}

TEST(XmlReader, NamespaceChecksWhenEnabled) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"<a xmlns:xmlns='u'/>", "Prefix 'xmlns' is reserved for use by XML. Line 1, position 4."},
      {"<a xmlns:xml='u'/>",
       "Prefix 'xml' is reserved for use by XML and can be mapped only to namespace name "
       "'http://www.w3.org/XML/1998/namespace'. Line 1, position 4."},
      {"<a xmlns:p=''/>", "Invalid namespace declaration. Line 1, position 4."},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    // Default settings keep namespace checks on.
    TQELXMLTextReader r(&in, TQELXMLReaderSettings{});
    try {
      while (r.Read()) {
      }
      // Reaching the end without an exception fails the case.
      ADD_FAILURE() << c.text;
    } catch (const EQELXMLException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// Builds a tree with characters that need escaping in attributes and text, a non-ASCII value,
// mixed content and empty elements.
std::unique_ptr<TQELXMLDocument> Sample() {
  auto doc = std::make_unique<TQELXMLDocument>();
  TQELXMLNode* root = doc->Add("Install");
  root->Attributes().Add("Version", "5.40");
  root->Attributes().Add("Title", "<\"ORVO\" & more>\t\n");
  TQELXMLNode* files = root->Add("Files");
  files->Add("File")->Attributes().Add("Name", "\xD0\x9F.txt");
  TQELXMLNode* text = files->Add("Note");
  text->NodeValue = "line1\nline2 & <x>";
  text->Add("Empty");
  root->Add("Empty");
  return doc;
}

TEST(XmlSave, BothFormsRoundTrip) {
  auto doc = Sample();
  // Every form must load back into an equal tree, tab and newline in attribute values included.
  for (std::uint32_t settings : {std::uint32_t(xsFormatBinary), std::uint32_t(xsFormatText),
                                 std::uint32_t(xsFormatText | xsIndent), std::uint32_t(xsFormatText | xsIndent | xsNewLineOnAttributes)}) {
    std::stringstream s;
    doc->SaveToStream(s, settings);
    TQELXMLDocument back;
    back.LoadFromStream(s);
    EXPECT_TRUE(back == *doc) << settings << "\n" << s.str();
  }
}

TEST(XmlSave, TextLayout) {
  TQELXMLDocument doc;
  TQELXMLNode* root = doc.Add("r");
  root->Attributes().Add("a", "1");
  root->Add("c")->NodeValue = "t";
  root->Add("d")->Attributes().Add("b", "2");
  std::stringstream plain, indented, attrs;
  doc.SaveToStream(plain, xsFormatText);
  EXPECT_EQ(plain.str(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><r a=\"1\"><c>t</c><d b=\"2\"/></r>");
  doc.SaveToStream(indented, xsFormatText | xsIndent);
  // Indenting uses CR LF and one tab per level, and an element holding only text stays on one
  // line.
  EXPECT_EQ(indented.str(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r a=\"1\">\r\n\t<c>t</c>\r\n\t<d b=\"2\"/>\r\n</r>");
  doc.SaveToStream(attrs, xsFormatText | xsIndent | xsNewLineOnAttributes);
  // Each attribute goes on its own line, one level deeper than its element.
  EXPECT_EQ(attrs.str(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r\r\n\ta=\"1\">\r\n\t<c>t</c>\r\n\t<d\r\n\t\tb=\"2\"/>\r\n</r>");
}

TEST(XmlSave, RawWriterRefusesTokensOutOfOrder) {
  std::stringstream s;
  TQELXMLRawWriter w(s, TQELXMLWriterSettings{});
  // An attribute before any start element is refused.
  EXPECT_THROW(w.WriteAttribute("a", "b"), EQELXMLException);
  try {
    w.WriteEndElement();
  } catch (const EQELXMLException& e) {
    // The message reports the writer's state and token numbers.
    EXPECT_EQ(e.Message(), "Invalid state (FState = 0, AToken = 4)");
  }
  w.WriteStartElement("a");
  // An empty element name is refused.
  EXPECT_THROW(w.WriteStartElement(""), EQELXMLException);
}

TEST(XmlBinary, LayoutAndLegacyForm) {
  TQELXMLDocument doc;
  TQELXMLNode* r = doc.Add("r");
  r->Attributes().Add("a", "v");
  r->Add("r")->NodeValue = "t";
  std::stringstream s;
  doc.SaveToStream(s, xsFormatBinary);
  // Names are interned in order of first use: r=0, a=1.
  const std::string block("\x01\x00\x03\x01\x01\x01v\x00\x01\x00\x04\x01t\x00", 14);
  // The 12-byte header starts with SXML and the block's length, 0x0E = 14. The name table follows
  // the block: a count of 2, then each name behind its length.
  EXPECT_EQ(s.str(), std::string("SXML\x0E\0\0\0\0\0\0\0", 12) + block + std::string("\x02\x01r\x01" "a", 5));

  // The older BXML form still loads.
  std::string legacy("BXML\x01\0\0\0\x01\0r\x07\x01\0\0\0t\0\x01\0\0\0\x01\0a\x01\0v\0\x01\0\0\0\x01\0c\x00", 37);
  auto old = Load(legacy);
  ASSERT_EQ(old->Count(), 1);
  EXPECT_EQ(old->Nodes(0)->NodeValue, "t");
  EXPECT_EQ(old->Nodes(0)->Attributes().GetValue("a"), "v");
  EXPECT_EQ(old->Nodes(0)->Nodes(0)->NodeName, "c");

  for (std::string damaged : {std::string("SXML\xFF\0\0\0\0\0\0\0", 12), std::string("SXML\x01\0\0\0\0\0\0\0\x05", 13),
                              std::string("BXML\x7F\0\0\0", 8), s.str().substr(0, 20)}) {
    std::istringstream in(damaged);
    TQELXMLDocument d;
    // Damaged binary input throws instead of keeping a partial tree as broken text does.
    EXPECT_THROW(d.LoadFromStream(in), EQELXMLException);
  }
  TQELXMLDocument cyr;
  cyr.Add("\xD0\x9F");
  std::stringstream out;
  // The binary form cannot store this non-ASCII name, so saving throws.
  EXPECT_THROW(cyr.SaveToStream(out, xsFormatBinary), EQELXMLException);
}

TEST(XmlLoad, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  auto doc = Load(deep);
  ASSERT_EQ(doc->Count(), 1);
  int depth = 0;
  for (TQELXMLNode* n = doc->Nodes(0); n; n = n->Nodes(0)) ++depth;
  // Nesting stops at 4096 levels. Deeper start tags are not added, and no error reaches the
  // caller.
  EXPECT_EQ(depth, 4096);
}

}  // namespace
