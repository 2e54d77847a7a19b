/*
 * Shows a caption with inline markup as formatted text and lets the user follow the links in it.
 * Parse turns the caption into styled runs with qeParseMarkup; Layout writes those runs into a
 * private QTextDocument, with colours and the font fixed at that moment; paintEvent draws the
 * document. Links are anchor fragments: the mouse opens one when press and release both fall on
 * the same link, and the keyboard moves a focus frame from link to link and opens the framed one.
 * ExecuteLink offers each link to OnLinkExecute first and opens URLs only when the handler leaves
 * it unhandled.
 */
#include "QEL.UI.FormattedLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cmath>

#include "QEL.UI.Style.h"
#include "QEL.Utils.Shell.h"

TQELFormattedLabel::TQELFormattedLabel(QWidget* parent)
    : TQELCustomControl(parent), document_(std::make_unique<QTextDocument>()) {
  setMouseTracking(true);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  resize(75, 15);
  Layout();
}

TQELFormattedLabel::~TQELFormattedLabel() = default;

void TQELFormattedLabel::SetCaption(const std::string& caption) {
  // parsed_ forces the first call to parse even when the caption matches the initial one.
  if (parsed_ && caption == caption_) return;
  caption_ = caption;
  Parse();
}

void TQELFormattedLabel::SetOptions(TQELFormattedLabelOptions options) {
  if (options == options_) return;
  options_ = options;
  Parse();
}

void TQELFormattedLabel::SetAlignment(Qt::Alignment horizontal) {
  // Only the horizontal bits are kept; vertical placement is not applied.
  horizontal &= Qt::AlignHorizontal_Mask;
  if (horizontal == alignment_) return;
  alignment_ = horizontal;
  Layout();
}

void TQELFormattedLabel::SetWordWrap(bool on) {
  if (on == wordWrap_) return;
  wordWrap_ = on;
  Layout();
  // Wrapping changes the size hint, so the parent's layout is told to ask again.
  updateGeometry();
}

void TQELFormattedLabel::SetTransparent(bool on) {
  // Without auto-fill, the parent shows through behind the text.
  setAutoFillBackground(!on);
  update();
}

void TQELFormattedLabel::Parse() {
  TQELMarkupSettings s;
  s.DetectEmails = options_ & floAutoDetectEmails;
  s.DetectURLs = options_ & floAutoDetectURLs;
  s.DetectTimeCodes = options_ & floAutoDetectTimeCodes;
  s.EscapedLineBreaks = true;
  s.Tags = true;
  runs_ = qeParseMarkup(caption_, s);
  parsed_ = true;
  // The old focus position may not exist in the new caption, so focus starts again at the first
  // link.
  focusedLink_ = 0;
  // A label without links never takes keyboard focus.
  setFocusPolicy(Links().empty() ? Qt::NoFocus : Qt::StrongFocus);
  Layout();
}

std::vector<std::string> TQELFormattedLabel::Links() const {
  std::vector<std::string> links;
  for (const TQELMarkupRun& run : runs_)
    if (!run.Link.empty() && (links.empty() || links.back() != run.Link)) links.push_back(run.Link);
  return links;
}

namespace {

// Where a link's first piece stands in the document: its block, its span in
// the block and the line that span starts on, with the block's top left.
struct TLinkPlace {
  int from = 0, to = 0;
  QTextLine line;
  QTextLine last;  // the line the span ends on
  QPointF origin;
};

bool FindLink(QTextDocument& document, const std::string& link, TLinkPlace& place) {
  const QString href = QString::fromStdString(link);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href) continue;
      place.from = fragment.position() - block.position();
      place.to = place.from + fragment.length();
      // from and to are offsets inside the block; a block whose layout has no line there gives no
      // place.
      place.line = block.layout()->lineForTextPosition(place.from);
      if (!place.line.isValid()) return false;
      place.last = block.layout()->lineForTextPosition(place.to);
      place.origin = document.documentLayout()->blockBoundingRect(block).topLeft();
      return true;
    }
  return false;
}

}  // namespace

QRect TQELFormattedLabel::LinkRect(const std::string& link) const {
  TLinkPlace p;
  if (!FindLink(*document_, link, p)) return {};
  // A link broken over lines is framed on its first line, to that line's end.
  const qreal left = p.line.cursorToX(p.from);
  const qreal right =
      p.last.isValid() && p.last.lineNumber() == p.line.lineNumber() ? p.line.cursorToX(p.to) : p.line.naturalTextWidth();
  // The frame is widened by a pixel on each side and clipped to the widget.
  return QRectF(p.origin.x() + left, p.origin.y() + p.line.y(), right - left, p.line.height())
      .toAlignedRect()
      .adjusted(-1, 0, 1, 0)
      .intersected(rect());
}

void TQELFormattedLabel::focusInEvent(QFocusEvent* event) {
  const int count = int(Links().size());
  // Entering with Shift+Tab frames the last link, and any other entry frames the first, so the
  // order reads the same in both directions.
  focusedLink_ = event->reason() == Qt::BacktabFocusReason && count > 0 ? count - 1 : 0;
  TQELCustomControl::focusInEvent(event);
  update();
}

bool TQELFormattedLabel::focusNextPrevChild(bool next) {
  const int count = int(Links().size());
  // Tab walks through the links before leaving the label: with three links, focus moves 0→1→2,
  // then on to the next widget.
  if (hasFocus() && next && focusedLink_ + 1 < count) {
    ++focusedLink_;
    update();
    return true;
  }
  if (hasFocus() && !next && focusedLink_ > 0) {
    --focusedLink_;
    update();
    return true;
  }
  return TQELCustomControl::focusNextPrevChild(next);
}

void TQELFormattedLabel::keyPressEvent(QKeyEvent* event) {
  const std::vector<std::string> links = Links();
  const bool open = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
  // Only plain Return, Enter or Space opens the link; with a modifier the key goes to the base
  // class.
  if (open && event->modifiers() == Qt::NoModifier && focusedLink_ >= 0 && focusedLink_ < int(links.size())) {
    event->accept();
    ExecuteLink(links[size_t(focusedLink_)]);
    return;
  }
  TQELCustomControl::keyPressEvent(event);
}

void TQELFormattedLabel::Layout() {
  QTextDocument& doc = *document_;
  doc.clear();
  doc.setDocumentMargin(0);
  doc.setDefaultFont(font());
  QTextOption option(alignment_);
  option.setWrapMode(wordWrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  doc.setDefaultTextOption(option);

  // Disabled labels draw links in the disabled text colour and ignore the colours given in the
  // markup.
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QColor text = palette().color(group, QPalette::WindowText);
  const QColor link = isEnabled() ? palette().color(QPalette::Active, QPalette::Link)
                                  : palette().color(QPalette::Disabled, QPalette::WindowText);
  // A font set in pixels reports no point size; 9 points is used as the base then.
  const double basePoints = font().pointSizeF() > 0 ? font().pointSizeF() : 9;
  QTextCursor cursor(&doc);
  for (const TQELMarkupRun& run : runs_) {
    if (run.LineBreak) {
      // A line separator keeps the whole caption in one block while still breaking the line.
      cursor.insertText(QString(QChar::LineSeparator));
      continue;
    }
    QTextCharFormat f;
    f.setFontWeight(run.Style.Bold ? QFont::Bold : font().weight());
    f.setFontItalic(run.Style.Italic);
    f.setFontUnderline(run.Style.Underline);
    f.setFontStrikeOut(run.Style.Strike);
    const double points = run.Style.FontSize(basePoints);
    // A size is set only where it differs from the base, so unsized runs follow the document's
    // default font.
    if (points != basePoints) f.setFontPointSize(points);
    if (!run.Link.empty()) {
      f.setForeground(link);
      f.setAnchor(true);
      f.setAnchorHref(QString::fromStdString(run.Link));
    } else if (run.Style.HasColor && isEnabled()) {
      f.setForeground(QColor::fromRgb(run.Style.Color));
    } else {
      f.setForeground(text);
    }
    if (run.Style.HasBackColor) f.setBackground(QColor::fromRgb(run.Style.BackColor));
    cursor.insertText(QString::fromStdString(run.Text), f);
  }
  // Without wrapping the width is -1, and the document takes its natural width.
  doc.setTextWidth(wordWrap_ ? width() : -1);
  update();
}

QSize TQELFormattedLabel::sizeHint() const {
  const QSizeF size = document_->size();
  return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

// Relayouts the document at the asked width, then restores the old width. The pointer allows this
// from a const method.
int TQELFormattedLabel::heightForWidth(int width) const {
  const qreal old = document_->textWidth();
  document_->setTextWidth(width);
  const int height = int(std::ceil(document_->size().height()));
  document_->setTextWidth(old);
  return height;
}

void TQELFormattedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  // The document draws plain text in the Text role, which is mapped to WindowText here to match
  // the label's colours.
  context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  context.clip = QRectF(rect());
  painter.setClipRect(rect());
  document_->documentLayout()->draw(&painter, context);
  if (hasFocus()) {
    const std::vector<std::string> links = Links();
    if (focusedLink_ >= 0 && focusedLink_ < int(links.size())) {
      const QRect r = LinkRect(links[size_t(focusedLink_)]);
      painter.setPen(QPen(qeFocusRingColor(), 1));
      painter.setBrush(Qt::NoBrush);
      // The rectangle is shrunk by one pixel so the 1-pixel pen stays inside the frame.
      if (!r.isEmpty()) painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
  }
}

void TQELFormattedLabel::resizeEvent(QResizeEvent* event) {
  TQELCustomControl::resizeEvent(event);
  // Rewraps at the new width; without wrapping the width does not affect the text.
  if (wordWrap_) document_->setTextWidth(width());
}

void TQELFormattedLabel::changeEvent(QEvent* event) {
  TQELCustomControl::changeEvent(event);
  switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    // Colours and the font are fixed into each character format at Layout time, so any of these
    // changes needs a rebuild.
    case QEvent::StyleChange: Layout(); break;
    default: break;
  }
}

std::string TQELFormattedLabel::LinkAt(const QPoint& pos) const {
  // Returns the href of the anchor under the point, or an empty string.
  return document_->documentLayout()->anchorAt(QPointF(pos)).toStdString();
}

QPoint TQELFormattedLabel::LinkPosition(const std::string& link) const {
  TLinkPlace p;
  if (!FindLink(*document_, link, p)) return {};
  // A point 2 pixels right of the link's first character, at the middle of its first line.
  return QPoint(int(p.origin.x() + p.line.cursorToX(p.from)) + 2, int(p.origin.y() + p.line.y() + p.line.height() / 2));
}

void TQELFormattedLabel::mouseMoveEvent(QMouseEvent* event) {
  setCursor(LinkAt(event->position().toPoint()).empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  TQELCustomControl::mouseMoveEvent(event);
}

void TQELFormattedLabel::mousePressEvent(QMouseEvent* event) {
  pressedLink_ = event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint()) : std::string();
  TQELCustomControl::mousePressEvent(event);
}

void TQELFormattedLabel::mouseReleaseEvent(QMouseEvent* event) {
  std::string link;
  if (event->button() == Qt::LeftButton) link = LinkAt(event->position().toPoint());
  // A click counts only when press and release are both on the same link; dragging off the link,
  // or onto another one, opens nothing.
  const bool same = !link.empty() && link == pressedLink_;
  pressedLink_.clear();
  TQELCustomControl::mouseReleaseEvent(event);
  // The base handler runs first; the link is opened last.
  if (same) ExecuteLink(link);
}

void TQELFormattedLabel::ExecuteLink(const std::string& link) {
  bool handled = false;
  // The handler can claim the link by setting handled. Otherwise only links that look like URLs
  // are opened.
  if (OnLinkExecute) OnLinkExecute(link, handled);
  if (!handled && qeLooksLikeURL(link)) qeOpenURL(link);
}
