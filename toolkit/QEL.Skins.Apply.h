// Puts a skin on the application: the palette, the default font, and the
// look of the controls the style does not take from the palette. The skin of
// the current mode comes from the resources "QELDEFAULTSKIN" (light) and
// "QELDEFAULTSKIN_DARK" (dark); docs/skins.md lists the identifiers read here.
#pragma once

#include <QColor>
#include <QFont>

#include <string_view>

#include "QEL.Skins.h"

// Applies skin: QApplication's palette (every colour role in the active,
// inactive and disabled groups, and the check/radio box and label classes),
// its default font and a style sheet for buttons, edits, memos, progress bars
// and scroll bars. From then on qeSkin() is a copy of skin. Needs a
// QApplication.
void qeApplySkin(const TQELSkin& skin);

// The skin applied last; an empty skin before the first qeApplySkin.
const TQELSkin& qeSkin();
// A colour of the current skin (fallback when it has none).
QColor qeSkinColor(std::string_view id, const QColor& fallback);
QColor qeToQColor(const TQELSkinColor& color);
QFont qeToQFont(const TQELSkinFont& font);

// The minimal skin the toolkit falls back to when a skin resource is missing
// or bad; it always loads.
std::string_view qeBuiltinSkinText(bool dark);

// Applies the skin of the current mode (qeDarkMode()): the resource
// "QELDEFAULTSKIN_DARK" or "QELDEFAULTSKIN" read by qeReadResource, or the
// built-in skin when that cannot be read or loaded (the reason goes to
// stderr). The first call also hooks mode changes: from then on the skin of
// the new mode is applied before any form's ColorSchemeChanged runs.
// Returns false when the built-in skin was used.
bool qeApplyModeSkin();
