// A skin: the colours, fonts, margins, integers and textures the toolkit
// draws with, each under a dotted identifier ("Labels.Colors.Text"), read from
// a text of our own (docs/skins.md). Standard library only: the reader runs
// over untrusted resource bytes and is fuzzed without Qt.
//
// The text, one item per line:
//   # a comment (also "; ..." and "// ..."); blank lines are allowed
//   Common.Colors.Text        #202020           colour #rrggbb or #aarrggbb
//   Common.Font               "Sans Serif" 9 bold italic
//   Buttons.Margins.Content   8 3 8 3           margins: left top right bottom
//   ScrollBars.Size           12                integer
//   Header.Textures.Logo      texture logo.png  a resource name
//   Labels.Colors.Text        = Common.Colors.Text   inherits another item
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct TQELSkinColor {
  std::uint8_t A = 255, R = 0, G = 0, B = 0;
  friend bool operator==(const TQELSkinColor&, const TQELSkinColor&) = default;
};

struct TQELSkinFont {
  std::string Family;  // one family, or a comma-separated list tried in order
  int Size = 9;        // points
  bool Bold = false, Italic = false;
  friend bool operator==(const TQELSkinFont&, const TQELSkinFont&) = default;
};

struct TQELSkinMargins {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TQELSkinMargins&, const TQELSkinMargins&) = default;
};

struct TQELSkinTexture {
  std::string Resource;
  friend bool operator==(const TQELSkinTexture&, const TQELSkinTexture&) = default;
};

// One item's value after inheritance is resolved.
using TQELSkinValue = std::variant<TQELSkinColor, TQELSkinFont, TQELSkinMargins, int, TQELSkinTexture>;

class TQELSkin {
public:
  // Limits on the text, so that a hostile resource cannot make the reader
  // spend unbounded memory or time.
  static constexpr std::size_t MaxTextSize = 1 << 20;  // bytes
  static constexpr std::size_t MaxLineLength = 1024;   // bytes, without the line break
  static constexpr std::size_t MaxItems = 4096;
  static constexpr std::size_t MaxIdentifierLength = 128;
  static constexpr std::size_t MaxFamilyLength = 256;
  static constexpr int MaxFontSize = 200;              // points
  static constexpr int MaxMargin = 10000;               // each of the four, either sign

  // Replaces the skin's items with those of text. On bad text returns false,
  // sets error to "Skin, line N: <what>" and leaves the skin as it was.
  // An empty text gives an empty skin.
  bool Load(std::string_view text, std::string& error);

  // The item's value with inheritance resolved; null when the skin has none.
  const TQELSkinValue* Find(std::string_view id) const;
  bool Has(std::string_view id) const { return Find(id) != nullptr; }
  std::size_t Count() const { return items_.size(); }
  std::vector<std::string> Identifiers() const;  // sorted

  // Typed getters: the fallback when the skin has no such item or the item is
  // of another kind.
  TQELSkinColor Color(std::string_view id, TQELSkinColor fallback) const;
  TQELSkinFont Font(std::string_view id, const TQELSkinFont& fallback) const;
  TQELSkinMargins Margins(std::string_view id, TQELSkinMargins fallback) const;
  int Integer(std::string_view id, int fallback) const;
  std::string Texture(std::string_view id, const std::string& fallback) const;

private:
  std::map<std::string, TQELSkinValue, std::less<>> items_;
};
