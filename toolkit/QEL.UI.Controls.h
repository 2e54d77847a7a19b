// The controls the wizard is built from: thin skins over Qt widgets that add
// what the pages rely on (a component name for their texts, click events
// that only the user raises, 96-DPI layout).
//
// Sizes: layout rectangles are given at 96 DPI and used as Qt's logical
// pixels; Qt scales them to the screen. qeScaleRect gives the device-pixel
// rectangle the rule "each edge times DPI / 96, halves away from zero" yields.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QWidget>

#include <functional>
#include <string>

// value × numerator / denominator, rounded to the nearest integer with halves
// away from zero (0 when denominator is 0).
int qeMulDiv(int value, int numerator, int denominator);
// The rectangle left, top, width, height at 96 DPI scaled to dpi: each of
// left, top, right and bottom on its own.
QRect qeScaleRect(const QRect& rect, int dpi);

// The component name a control is known by (its texts' key); also its Qt
// object name.
std::string qeComponentName(const QObject* control);
void qeSetComponentName(QObject* control, const std::string& name);

// Controls that have a caption, which Localize sets by component name.
// Returns false for a control without one.
bool qeSetCaption(QObject* control, const std::string& caption);
bool qeHasCaption(const QObject* control);

// A control that paints itself.
class TQELCustomControl : public QWidget {
  Q_OBJECT
public:
  explicit TQELCustomControl(QWidget* parent = nullptr);
};

class TQELButton : public QPushButton {
  Q_OBJECT
public:
  explicit TQELButton(QWidget* parent = nullptr);
  std::function<void()> OnClick;
};

// A label; with a link, a click opens it (OnLinkClick when set).
class TQELLabel : public QLabel {
  Q_OBJECT
public:
  explicit TQELLabel(QWidget* parent = nullptr);
  void SetWordWrap(bool on);
  void SetVerticalAlignTop(bool on);
  void SetTransparent(bool on);
  void SetFontColor(const QColor& color);
  // Font size in points (the screen's scaling applies).
  void SetFontSize(int points, bool bold = false);
  // A font of the label's own: what it sets (family, size, weight) stays,
  // also when the label moves to another parent or the application's skin
  // and style sheet polish it again (which would give it the inherited font).
  void SetOwnFont(const QFont& font);
  std::function<void(const std::string& link)> OnLinkClick;

protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  QFont ownFont_;
  bool hasOwnFont_ = false;
  bool applyingFont_ = false;
};

// Check and radio boxes: OnClick runs when the user changes the box, never
// when SetChecked does.
class TQELCheckBox : public QCheckBox {
  Q_OBJECT
public:
  explicit TQELCheckBox(QWidget* parent = nullptr);
  std::function<void()> OnClick;
  bool Checked() const { return isChecked(); }
  void SetChecked(bool on);

protected:
  // A caption wider than the box widens it as far as the parent has room.
  void showEvent(QShowEvent* e) override;
};

class TQELRadioBox : public QRadioButton {
  Q_OBJECT
public:
  explicit TQELRadioBox(QWidget* parent = nullptr);
  std::function<void()> OnClick;
  bool Checked() const { return isChecked(); }
  void SetChecked(bool on);

protected:
  void showEvent(QShowEvent* e) override;
};

// A one-line edit with an optional button inside its right edge; the text
// stops short of the button.
class TQELEdit : public QLineEdit {
  Q_OBJECT
public:
  explicit TQELEdit(QWidget* parent = nullptr);
  std::string Text() const;
  void SetText(const std::string& text);
  // Shows the embedded button with that caption and width (logical pixels;
  // wider when the caption needs it); OnButtonClick runs when it is pressed.
  // Keys typed while the button has the focus never reach the text. Returns
  // the button.
  TQELButton* SetButton(const std::string& caption, int width);
  TQELButton* Button() const { return button_; }
  std::function<void()> OnButtonClick;
  // Runs on every change of the text, by the user or by SetText.
  std::function<void()> OnChange;

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void PlaceButton();
  TQELButton* button_ = nullptr;
};

// A bold message with a warning icon in front, as tall as its wrapped text
// needs at its width.
class TQELValidationLabel : public QWidget {
  Q_OBJECT
public:
  explicit TQELValidationLabel(QWidget* parent = nullptr);
  void SetCaption(const std::string& caption);
  std::string Caption() const;
  // The height the text needs at the given width.
  int HeightForWidth(int width) const;

private:
  QLabel* icon_;
  QLabel* text_;
  std::string caption_;
};

class TQELMemo : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TQELMemo(QWidget* parent = nullptr);
  void SetText(const std::string& text);
};

class TQELProgressBar : public QProgressBar {
  Q_OBJECT
public:
  explicit TQELProgressBar(QWidget* parent = nullptr);
  void SetPosition(int percent);
};

// A combo box whose items carry an icon and a number.
class TQELImageComboBox : public QComboBox {
  Q_OBJECT
public:
  explicit TQELImageComboBox(QWidget* parent = nullptr);
  void InsertItem(int index, const std::string& text, const QIcon& icon, int data);
  int ItemData(int index) const;
};

// Creates a control of a toolkit class by its name ("TQELLabel", ...); null
// for a class the toolkit does not have.
QWidget* qeCreateControl(const std::string& className, QWidget* parent);
