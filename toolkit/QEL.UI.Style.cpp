/*
 * Builds the toolkit style as a proxy over Fusion. It draws check and radio indicators and the
 * focus rectangle itself, and it keeps mnemonic underlines always on. Colours come from the skin
 * through qeSkinColor with fallbacks, so a skin lacking a key still gets a visible outline or
 * ring. The luminance helpers serve qeContrastRatio, apart from drawing.
 */
#include "QEL.UI.Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

#include "QEL.Skins.Apply.h"

namespace {

// Linearises one sRGB channel given in 0..1, the step taken before the luminance weights are
// applied.
double Channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double Luminance(const QColor& c) {
  return 0.2126 * Channel(c.redF()) + 0.7152 * Channel(c.greenF()) + 0.0722 * Channel(c.blueF());
}

// The outline of a check or radio box: the skin's item, else a grey far
// enough from the box's own colour.
QColor BoxOutline(bool radio, const QColor& box) {
  // The fallback grey depends on whether the box is dark or light. A radio box falls back to the
  // check-box border, which in turn falls back to that grey.
  const QColor fallback = box.lightness() < 128 ? QColor(0x8a, 0x8a, 0x8a) : QColor(0x76, 0x76, 0x76);
  const QColor checkBox = qeSkinColor("CheckBoxes.Colors.Border", fallback);
  return radio ? qeSkinColor("RadioBoxes.Colors.Border", checkBox) : checkBox;
}

class TQELStyle : public QProxyStyle {
public:
  // The proxy takes ownership of the Fusion style created here.
  TQELStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    switch (element) {
      case PE_IndicatorCheckBox:
      case PE_IndicatorRadioButton: DrawBox(element == PE_IndicatorRadioButton, option, painter); return;
      case PE_FrameFocusRect: {
        // A push button shows the focus in its frame (the skin's style sheet).
        if (widget && widget->inherits("QPushButton")) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(qeFocusRingColor(), 1));
        painter->setBrush(Qt::NoBrush);
        // adjusted(0, 0, -1, -1) keeps the one-pixel line inside the option rectangle.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
      }
      default: QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // Alt+letter works at once, and the letters are underlined from the
    // start, so a keyboard user sees them without pressing Alt first.
    if (hint == SH_UnderlineShortcut) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }

private:
  // Disabled boxes use the palette's Disabled group and a 55% opaque outline. Checked radios get a
  // dot inset 28% on each side, and checked boxes a tick whose pen is a seventh of the box width
  // but at least 1.5. The partial state gets a bar over the middle half of the width and the
  // middle 16% of the height. For a 14-pixel box, r is 13 wide and the tick pen is about 1.86.
  static void DrawBox(bool radio, const QStyleOption* option, QPainter* painter) {
    const bool enabled = option->state & State_Enabled;
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    const QColor box = option->palette.color(group, QPalette::Base);
    QColor outline = BoxOutline(radio, box);
    if (!enabled) outline.setAlphaF(0.55);
    const QColor mark = option->palette.color(group, QPalette::Text);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The box lies on whole logical pixels, its one-pixel outline inside.
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(box);
    if (radio) painter->drawEllipse(r);
    else painter->drawRoundedRect(r, 2, 2);
    if (option->state & State_On) {
      if (radio) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(mark);
        const double inset = r.width() * 0.28;
        painter->drawEllipse(r.adjusted(inset, inset, -inset, -inset));
      } else {
        QPen pen(mark, std::max(1.5, r.width() / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
        check.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.72);
        check.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
        painter->drawPath(check);
      }
    } else if (option->state & State_NoChange) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(mark);
      painter->drawRect(r.adjusted(r.width() * 0.25, r.height() * 0.42, -r.width() * 0.25, -r.height() * 0.42));
    }
    painter->restore();
  }
};

}  // namespace

QStyle* qeCreateStyle() { return new TQELStyle(); }

double qeContrastRatio(const QColor& a, const QColor& b) {
  double la = Luminance(a), lb = Luminance(b);
  // Puts the lighter colour first, so the ratio is never below 1; black on white gives (1 + 0.05)
  // / (0 + 0.05) = 21.
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

QColor qeFocusRingColor() {
  // A skin without a FocusRing colour uses its text colour, and one without either uses the fixed
  // dark grey.
  const QColor text = qeSkinColor("Common.Colors.Text", QColor(0x1e, 0x1e, 0x1e));
  return qeSkinColor("Common.Colors.FocusRing", text);
}
