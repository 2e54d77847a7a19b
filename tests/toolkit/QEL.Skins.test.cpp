// The skin reader: a table of texts and the value or error each gives, then
// inheritance at the limits.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "QEL.Skins.h"

namespace {

// A table row's text as one printable line, for the test's name.
std::string Shown(std::string_view text) {
  // Keeps the first 60 characters. Newlines become '|', and control characters, bytes outside
  // ASCII and ';' become '?'. "..." marks a cut. Example: "A\t#01" is shown as "A?#01".
  std::string out;
  for (char c : text.substr(0, 60)) out += c == '\n' ? '|' : (c >= 0x20 && c < 0x7f && c != ';') ? c : '?';
  return out + (text.size() > 60 ? "..." : "");
}

// One row: a skin text, the identifier to look up, and the value it must hold. The value can be
// built from a colour, font, margins, integer or texture.
struct TValueCase {
  const char* Text;
  const char* Id;
  TQELSkinValue Expected;
  // Makes gtest print the row as its text in one line rather than as bytes.
  friend void PrintTo(const TValueCase& c, std::ostream* out) { *out << Shown(c.Text); }
};

class SkinValues : public testing::TestWithParam<TValueCase> {};

TEST_P(SkinValues, ReadsTheValue) {
  TQELSkin skin;
  std::string error;
  ASSERT_TRUE(skin.Load(GetParam().Text, error)) << error;
  // Find gives null for an absent identifier, so the pointer is checked before it is read.
  const TQELSkinValue* v = skin.Find(GetParam().Id);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, GetParam().Expected);
}

// A colour holds alpha first: #rrggbb gives alpha 255, while #aarrggbb takes it from the first
// pair, so #80112233 gives {0x80, 0x11, 0x22, 0x33}. Hex digits may be of either case. A font
// family is trimmed inside its quotes ("  Sans " becomes "Sans") and may hold commas. Margins
// accept + and - signs. Integers reach 2147483647. Inherited items may appear later in the text
// than the items inheriting them.
INSTANTIATE_TEST_SUITE_P(Table, SkinValues, testing::Values(
  TValueCase{"A #112233", "A", TQELSkinColor{255, 0x11, 0x22, 0x33}},
  TValueCase{"A #80112233", "A", TQELSkinColor{0x80, 0x11, 0x22, 0x33}},
  TValueCase{"A #AbCdEf", "A", TQELSkinColor{255, 0xab, 0xcd, 0xef}},
  TValueCase{"A \"DejaVu Sans\" 10 bold italic", "A", TQELSkinFont{"DejaVu Sans", 10, true, true}},
  TValueCase{"A \"Noto Sans, Sans Serif\" 9 italic", "A", TQELSkinFont{"Noto Sans, Sans Serif", 9, false, true}},
  TValueCase{"A \"  Sans \"   12", "A", TQELSkinFont{"Sans", 12, false, false}},
  TValueCase{"A 1 -2 +3 4", "A", TQELSkinMargins{1, -2, 3, 4}},
  TValueCase{"A -17", "A", -17},
  TValueCase{"A 2147483647", "A", 2147483647},
  TValueCase{"A texture wizard_dark.png", "A", TQELSkinTexture{"wizard_dark.png"}},
  // Inheritance, also of items further down, along chains, of every kind.
  TValueCase{"C = B\nB = A\nA #010203", "C", TQELSkinColor{255, 1, 2, 3}},
  TValueCase{"F = Common.Font\nCommon.Font \"Sans\" 9 bold", "F", TQELSkinFont{"Sans", 9, true, false}},
  TValueCase{"M=N\nN 1 2 3 4", "M", TQELSkinMargins{1, 2, 3, 4}},
  TValueCase{"T = U\nU texture a.png", "T", TQELSkinTexture{"a.png"}},
  // Layout: a byte-order mark, CRLF, comments, tabs, blank lines.
  TValueCase{"\xEF\xBB\xBF# light\r\n\r\n; note\r\n// note\r\n\tA\t#010203\t\r\n", "A", TQELSkinColor{255, 1, 2, 3}},
  TValueCase{"Buttons_2.Colors.Face1 #000000", "Buttons_2.Colors.Face1", TQELSkinColor{255, 0, 0, 0}},
  TValueCase{"A #000000", "A", TQELSkinColor{255, 0, 0, 0}}));

struct TErrorCase {
  std::string Text;
  std::string Error;  // the whole message
  // Every expected message begins "Skin, ", six characters, so the printed name starts after it.
  friend void PrintTo(const TErrorCase& c, std::ostream* out) { *out << Shown(c.Error.substr(6)); }
};

class SkinErrors : public testing::TestWithParam<TErrorCase> {};

TEST_P(SkinErrors, RefusesTheText) {
  TQELSkin skin;
  std::string error;
  // A refused text makes Load return false and leaves the whole message in error.
  EXPECT_FALSE(skin.Load(GetParam().Text, error));
  EXPECT_EQ(error, GetParam().Error);
}

std::string Long(std::size_t n, char c) { return std::string(n, c); }

INSTANTIATE_TEST_SUITE_P(Table, SkinErrors, testing::Values(
  TErrorCase{"A #12345", "Skin, line 1: bad colour \"#12345\" (#rrggbb or #aarrggbb)"},
  TErrorCase{"A #1234567", "Skin, line 1: bad colour \"#1234567\" (#rrggbb or #aarrggbb)"},
  TErrorCase{"# ok\nA #gg0000", "Skin, line 2: bad colour \"#gg0000\" (#rrggbb or #aarrggbb)"},
  TErrorCase{"A #112233 #445566", "Skin, line 1: bad colour \"#112233 #445566\" (#rrggbb or #aarrggbb)"},
  TErrorCase{"A blue", "Skin, line 1: unknown value form \"blue\""},
  TErrorCase{"A 1 2", "Skin, line 1: unknown value form \"1 2\""},
  TErrorCase{"A 1 2 3 x", "Skin, line 1: unknown value form \"1 2 3 x\""},
  TErrorCase{"A 2147483648", "Skin, line 1: integer out of range \"2147483648\""},
  TErrorCase{"A 1 2 3 10001", "Skin, line 1: margin out of range \"10001\""},
  TErrorCase{"A", "Skin, line 1: \"A\" has no value"},
  TErrorCase{"\n\nA   ", "Skin, line 3: \"A\" has no value"},
  TErrorCase{"1A #000000", "Skin, line 1: bad identifier \"1A\""},
  TErrorCase{"A..B #000000", "Skin, line 1: bad identifier \"A..B\""},
  TErrorCase{"A. #000000", "Skin, line 1: bad identifier \"A.\""},
  TErrorCase{"A-B #000000", "Skin, line 1: bad identifier \"A-B\""},
  TErrorCase{"= B", "Skin, line 1: bad identifier \"\""},
  TErrorCase{Long(129, 'a') + " 1", "Skin, line 1: bad identifier \"" + Long(40, 'a') + "...\""},
  TErrorCase{"A = 1B", "Skin, line 1: bad identifier to inherit from \"1B\""},
  TErrorCase{"A = B C", "Skin, line 1: bad identifier to inherit from \"B C\""},
  TErrorCase{"A \"Sans 9", "Skin, line 1: bad font \"\"Sans 9\": the family has no closing quote"},
  TErrorCase{"A \" \" 9", "Skin, line 1: bad font \"\" \" 9\": empty family"},
  TErrorCase{"A \"Sans\"", "Skin, line 1: bad font \"\"Sans\"\": missing size"},
  TErrorCase{"A \"Sans\" 0", "Skin, line 1: bad font \"\"Sans\" 0\": the size must be 1 to 200 points"},
  TErrorCase{"A \"Sans\" big", "Skin, line 1: bad font \"\"Sans\" big\": the size must be 1 to 200 points"},
  TErrorCase{"A \"Sans\" 9 heavy", "Skin, line 1: bad font \"\"Sans\" 9 heavy\": unknown style \"heavy\" (bold, italic)"},
  TErrorCase{"A \"Sans\" 9 bold bold", "Skin, line 1: bad font \"\"Sans\" 9 bold bold\": style \"bold\" given twice"},
  TErrorCase{"A \"Sa\tns\" 9", "Skin, line 1: bad font \"\"Sa?ns\" 9\": control character in the family"},
  TErrorCase{"A texture", "Skin, line 1: bad texture \"texture\" (texture <resource name>)"},
  TErrorCase{"A texture a/b.png", "Skin, line 1: bad texture \"texture a/b.png\" (texture <resource name>)"},
  TErrorCase{"A texture a b", "Skin, line 1: bad texture \"texture a b\" (texture <resource name>)"},
  TErrorCase{"A #000000\nB 1\nA #ffffff", "Skin, line 3: duplicate identifier \"A\" (first at line 1)"},
  TErrorCase{"A = B", "Skin, line 1: \"A\" inherits \"B\", which the skin does not have"},
  TErrorCase{"A = B\nB = C", "Skin, line 2: \"B\" inherits \"C\", which the skin does not have"},
  TErrorCase{"A = A", "Skin, line 1: inheritance cycle A -> A"},
  TErrorCase{"X 1\nA = B\nB = C\nC = A", "Skin, line 4: inheritance cycle A -> B -> C -> A"},
  TErrorCase{"X = A\nA = B\nB = A", "Skin, line 3: inheritance cycle A -> B -> A"},
  TErrorCase{"# " + Long(1023, 'x'), "Skin, line 1: line longer than 1024 characters"},
  TErrorCase{"A #000000\r\n" + Long(1025, ' '), "Skin, line 2: line longer than 1024 characters"},
  TErrorCase{Long(TQELSkin::MaxTextSize + 1, '\n'), "Skin, line 1: the skin is larger than 1048576 bytes"}));

// Load is all or nothing: the refused text leaves A and B in place. An empty text loads and leaves
// no items.
TEST(Skin, AFailedLoadKeepsTheSkinItHad) {
  TQELSkin skin;
  std::string error;
  ASSERT_TRUE(skin.Load("A #010203\nB 5", error)) << error;
  EXPECT_FALSE(skin.Load("A #010203\nC = D", error));
  EXPECT_EQ(skin.Identifiers(), (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(skin.Load("", error));
  EXPECT_EQ(skin.Count(), 0u);
}

// Each typed getter gives the fallback both for a missing identifier and for an item of another
// kind. Alias resolves through inheritance to Number's 7.
TEST(Skin, GettersGiveTheFallbackForMissingItemsAndOtherKinds) {
  TQELSkin skin;
  std::string error;
  ASSERT_TRUE(skin.Load("Color #010203\nNumber 7\nFont \"Sans\" 9\nMargins 1 2 3 4\nTexture texture a.png\nAlias = Number", error));
  const TQELSkinColor red{255, 255, 0, 0};
  EXPECT_EQ(skin.Color("Color", red), (TQELSkinColor{255, 1, 2, 3}));
  EXPECT_EQ(skin.Color("Number", red), red);
  EXPECT_EQ(skin.Color("Nothing", red), red);
  EXPECT_EQ(skin.Integer("Alias", 0), 7);
  EXPECT_EQ(skin.Integer("Color", -1), -1);
  EXPECT_EQ(skin.Font("Font", {}).Family, "Sans");
  EXPECT_EQ(skin.Font("Margins", {"Fallback", 8, false, false}).Family, "Fallback");
  EXPECT_EQ(skin.Margins("Margins", {}), (TQELSkinMargins{1, 2, 3, 4}));
  EXPECT_EQ(skin.Margins("Font", {9, 9, 9, 9}), (TQELSkinMargins{9, 9, 9, 9}));
  EXPECT_EQ(skin.Texture("Texture", ""), "a.png");
  EXPECT_EQ(skin.Texture("color", "none"), "none");  // identifiers are case-sensitive
}

// Chains and cycles as long as the item limit allows are resolved or refused
// in one pass each, without recursion.
TEST(Skin, LongestChainsAndCyclesAtTheItemLimit) {
  // The chain links I0 to I1 and so on up to I(n-1), which alone holds a colour, so it has exactly
  // n items.
  const std::size_t n = TQELSkin::MaxItems;
  std::string chain, cycle;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    chain += "I" + std::to_string(i) + " = I" + std::to_string(i + 1) + "\n";
    cycle += "I" + std::to_string(i) + " = I" + std::to_string(i + 1) + "\n";
  }
  chain += "I" + std::to_string(n - 1) + " #102030\n";
  // Closing I(n-1) back to I0 turns the same n lines into one cycle that spans every item,
  // reported at its last line.
  cycle += "I" + std::to_string(n - 1) + " = I0\n";
  TQELSkin skin;
  std::string error;
  ASSERT_TRUE(skin.Load(chain, error)) << error;
  EXPECT_EQ(skin.Count(), n);
  EXPECT_EQ(skin.Color("I0", {}), (TQELSkinColor{255, 0x10, 0x20, 0x30}));

  EXPECT_FALSE(skin.Load(cycle, error));
  // The cycle is printed as eight names, then "...", then the first name again.
  EXPECT_EQ(error, "Skin, line 4096: inheritance cycle I0 -> I1 -> I2 -> I3 -> I4 -> I5 -> I6 -> I7 -> ... -> I0");

  // One item beyond the limit is refused at the line that adds it.
  EXPECT_FALSE(skin.Load(chain + "One.Too.Many 1\n", error));
  EXPECT_EQ(error, "Skin, line 4097: more than 4096 items");
}

}  // namespace
