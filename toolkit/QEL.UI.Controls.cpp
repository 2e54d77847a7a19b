#include "QEL.UI.Controls.h"

#include "QEL.UI.FormattedLabel.h"
#include "QEL.UI.Style.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdint>

int qeMulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) return 0;
  const std::int64_t product = std::int64_t(value) * numerator;
  const std::int64_t d = denominator < 0 ? -std::int64_t(denominator) : denominator;
  const std::int64_t p = denominator < 0 ? -product : product;
  const std::int64_t q = (p >= 0 ? p + d / 2 : p - d / 2) / d;
  // d / 2 rounds halves away from zero only for even d; odd d has no halves.
  return int(q);
}

QRect qeScaleRect(const QRect& rect, int dpi) {
  const int left = qeMulDiv(rect.x(), dpi, 96), top = qeMulDiv(rect.y(), dpi, 96);
  const int right = qeMulDiv(rect.x() + rect.width(), dpi, 96);
  const int bottom = qeMulDiv(rect.y() + rect.height(), dpi, 96);
  return QRect(left, top, right - left, bottom - top);
}

// The name is kept as a property of its own: Qt gives some of its inner
// widgets object names, which are no component names.
std::string qeComponentName(const QObject* control) {
  return control->property("qelName").toString().toStdString();
}

void qeSetComponentName(QObject* control, const std::string& name) {
  control->setProperty("qelName", QString::fromStdString(name));
  control->setObjectName(QString::fromStdString(name));
}

bool qeHasCaption(const QObject* control) {
  return qobject_cast<const QAbstractButton*>(control) || qobject_cast<const QLabel*>(control) ||
         qobject_cast<const TQELFormattedLabel*>(control);
}

bool qeSetCaption(QObject* control, const std::string& caption) {
  const QString text = QString::fromStdString(caption);
  if (auto* b = qobject_cast<QAbstractButton*>(control)) {
    b->setText(text);
    return true;
  }
  if (auto* l = qobject_cast<QLabel*>(control)) {
    l->setText(text);
    return true;
  }
  if (auto* f = qobject_cast<TQELFormattedLabel*>(control)) {
    f->SetCaption(caption);
    return true;
  }
  return false;
}

TQELCustomControl::TQELCustomControl(QWidget* parent) : QWidget(parent) {}

TQELButton::TQELButton(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

TQELLabel::TQELLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(this, &QLabel::linkActivated, this, [this](const QString& link) {
    if (OnLinkClick) OnLinkClick(link.toStdString());
  });
}

void TQELLabel::SetWordWrap(bool on) { setWordWrap(on); }

void TQELLabel::SetVerticalAlignTop(bool on) {
  setAlignment((alignment() & Qt::AlignHorizontal_Mask) | (on ? Qt::AlignTop : Qt::AlignVCenter));
}

void TQELLabel::SetTransparent(bool on) {
  setAutoFillBackground(!on);
  setAttribute(Qt::WA_TranslucentBackground, on);
}

void TQELLabel::SetFontColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  setPalette(p);
  // A style sheet from the skin would win over the palette.
  setStyleSheet(QString("color: %1;").arg(color.name(QColor::HexArgb)));
}

void TQELLabel::SetFontSize(int points, bool bold) {
  QFont f = hasOwnFont_ ? ownFont_ : QFont();
  f.setPointSize(points);
  f.setBold(bold);
  SetOwnFont(f);
}

void TQELLabel::SetOwnFont(const QFont& font) {
  ownFont_ = font;
  hasOwnFont_ = true;
  applyingFont_ = true;
  setFont(ownFont_.resolve(this->font()));
  applyingFont_ = false;
}

bool TQELLabel::event(QEvent* e) {
  const bool result = QLabel::event(e);
  // Polishing under a style sheet, and a new parent, give a widget the font
  // it would inherit: the label's own is put back.
  if (hasOwnFont_ && !applyingFont_ &&
      (e->type() == QEvent::Polish || e->type() == QEvent::FontChange || e->type() == QEvent::ParentChange ||
       e->type() == QEvent::StyleChange || e->type() == QEvent::Show)) {
    const QFont wanted = ownFont_.resolve(font());
    if (!(font() == wanted) || font().pointSizeF() != wanted.pointSizeF()) {
      applyingFont_ = true;
      setFont(wanted);
      applyingFont_ = false;
    }
  }
  return result;
}

void TQELLabel::paintEvent(QPaintEvent* e) {
  QLabel::paintEvent(e);
  // A label that takes the focus (one with a link) shows it.
  if (hasFocus()) {
    QPainter p(this);
    p.setPen(QPen(qeFocusRingColor(), 1));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

TQELCheckBox::TQELCheckBox(QWidget* parent) : QCheckBox(parent) {
  // clicked is raised by the user only, never by setChecked.
  connect(this, &QCheckBox::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

void TQELCheckBox::SetChecked(bool on) { setChecked(on); }

namespace {

// A box whose caption is wider than the box grows to the right, as far as
// its parent has room (10 pixels kept free at the edge): a translation
// longer than the text the layout was made for stays whole.
void FitCaption(QAbstractButton& box) {
  QWidget* parent = box.parentWidget();
  const int needed = box.sizeHint().width();
  if (!parent || needed <= box.width()) return;
  const int room = parent->width() - box.x() - 10;
  if (room > box.width()) box.resize(std::min(needed, room), box.height());
}

}  // namespace

void TQELCheckBox::showEvent(QShowEvent* e) {
  QCheckBox::showEvent(e);
  FitCaption(*this);
}

void TQELRadioBox::showEvent(QShowEvent* e) {
  QRadioButton::showEvent(e);
  FitCaption(*this);
}

TQELRadioBox::TQELRadioBox(QWidget* parent) : QRadioButton(parent) {
  connect(this, &QRadioButton::clicked, this, [this] {
    if (OnClick) OnClick();
  });
}

void TQELRadioBox::SetChecked(bool on) { setChecked(on); }

namespace {

// The button inside an edit. It is the edit's child, and Qt hands the keys a
// widget leaves to its parent: without this, letters and Backspace typed
// while the button has the focus would edit the text. Space and Enter press
// it; Tab moves on (Qt handles it before this); every other key stops here.
class TQELEditButton : public TQELButton {
public:
  using TQELButton::TQELButton;

protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier)) {
      click();
      e->accept();
      return;
    }
    TQELButton::keyPressEvent(e);
    e->accept();
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    TQELButton::keyReleaseEvent(e);
    e->accept();
  }
};

}  // namespace

TQELEdit::TQELEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange();
  });
}

std::string TQELEdit::Text() const { return text().toStdString(); }
void TQELEdit::SetText(const std::string& text) { setText(QString::fromStdString(text)); }

TQELButton* TQELEdit::SetButton(const std::string& caption, int width) {
  if (!button_) {
    button_ = new TQELEditButton(this);
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::TabFocus);
    button_->OnClick = [this] {
      if (OnButtonClick) OnButtonClick();
    };
  }
  button_->setText(QString::fromStdString(caption));
  // At least the width asked for, wider when the caption needs it.
  const int needed = button_->sizeHint().width();
  button_->setFixedWidth(std::max(width, needed));
  PlaceButton();
  button_->show();
  return button_;
}

void TQELEdit::keyPressEvent(QKeyEvent* e) {
  // Alt with a letter is a shortcut of the window (a mnemonic), never text:
  // one that names no control must not end up in the edit.
  if ((e->modifiers() & Qt::AltModifier) && !(e->modifiers() & Qt::ControlModifier)) {
    e->ignore();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void TQELEdit::resizeEvent(QResizeEvent* e) {
  QLineEdit::resizeEvent(e);
  PlaceButton();
}

void TQELEdit::PlaceButton() {
  if (!button_) return;
  // Inside the frame, full height less one pixel each side.
  button_->setGeometry(width() - button_->width() - 1, 1, button_->width(), height() - 2);
  setTextMargins(0, 0, button_->width() + 1, 0);
}

TQELValidationLabel::TQELValidationLabel(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setFixedSize(16, 16);
  icon_->setScaledContents(true);
  // Drawn for the screen's scale, not scaled up from 16 pixels.
  icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(QSize(16, 16), 2.0));
  icon_->setAlignment(Qt::AlignTop);
  text_ = new QLabel(this);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont f = text_->font();
  f.setBold(true);
  text_->setFont(f);
  layout->addWidget(icon_, 0, Qt::AlignTop);
  layout->addWidget(text_, 1);
}

void TQELValidationLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  // A long path has no spaces to wrap at: it may wrap after each "/".
  QString shown = QString::fromStdString(caption);
  shown.replace('/', QString("/") + QChar(0x200B));
  text_->setText(shown);
}
std::string TQELValidationLabel::Caption() const { return caption_; }

int TQELValidationLabel::HeightForWidth(int width) const {
  return std::max(16, text_->heightForWidth(std::max(1, width - 16 - 6)));
}

TQELMemo::TQELMemo(QWidget* parent) : QPlainTextEdit(parent) { setReadOnly(true); }
void TQELMemo::SetText(const std::string& text) { setPlainText(QString::fromStdString(text)); }

TQELProgressBar::TQELProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  setTextVisible(false);
}

void TQELProgressBar::SetPosition(int percent) { setValue(percent < 0 ? 0 : percent > 100 ? 100 : percent); }

TQELImageComboBox::TQELImageComboBox(QWidget* parent) : QComboBox(parent) { setIconSize(QSize(16, 16)); }

void TQELImageComboBox::InsertItem(int index, const std::string& text, const QIcon& icon, int data) {
  insertItem(index, icon, QString::fromStdString(text), data);
}

int TQELImageComboBox::ItemData(int index) const {
  const QVariant v = itemData(index);
  return v.isValid() ? v.toInt() : -1;
}

QWidget* qeCreateControl(const std::string& className, QWidget* parent) {
  if (className == "TQELLabel") return new TQELLabel(parent);
  if (className == "TQELFormattedLabel") return new TQELFormattedLabel(parent);
  if (className == "TQELButton") return new TQELButton(parent);
  if (className == "TQELCheckBox") return new TQELCheckBox(parent);
  if (className == "TQELRadioBox") return new TQELRadioBox(parent);
  if (className == "TQELEdit") return new TQELEdit(parent);
  if (className == "TQELValidationLabel") return new TQELValidationLabel(parent);
  if (className == "TQELMemo") return new TQELMemo(parent);
  if (className == "TQELProgressBar") return new TQELProgressBar(parent);
  if (className == "TQELImageComboBox") return new TQELImageComboBox(parent);
  return nullptr;
}
