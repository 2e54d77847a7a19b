// The toolkit's style: Fusion, with the parts Fusion draws from colours that
// are too faint on the skins' backgrounds drawn from the skin instead:
//  - check and radio boxes: the box in the palette's Base, an outline of its
//    own (CheckBoxes.Colors.Border, RadioBoxes.Colors.Border) and the mark in
//    the palette's Text;
//  - the focus frame: a solid line in Common.Colors.FocusRing around the
//    focused control's text, whenever the control has the focus (Fusion draws
//    it only after a key moved the focus, and in a colour close to the
//    background).
// Images are scaled smoothly.
#pragma once

#include <QColor>

class QStyle;

// A new instance of the toolkit's style (the caller owns it).
QStyle* qeCreateStyle();

// The contrast ratio of two opaque colours as the web's accessibility
// guidelines define it: (L1 + 0.05) / (L2 + 0.05) of their relative
// luminances, the lighter first; 1 to 21.
double qeContrastRatio(const QColor& a, const QColor& b);

// The colour of focus frames and rings: the skin's Common.Colors.FocusRing,
// else its text colour.
QColor qeFocusRingColor();
