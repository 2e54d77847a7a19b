// A label that shows short texts with inline markup (QEL.Text.Markup) and
// clickable links, wrapped to its width.
//
// Colours follow the palette the skin sets: text in WindowText, links in
// Link while the control is enabled and in the disabled WindowText
// otherwise, the background in Window unless the label is transparent.
#pragma once

#include <QTextDocument>

#include <functional>
#include <memory>
#include <string>

#include "QEL.Text.Markup.h"
#include "QEL.UI.Controls.h"

enum TQELFormattedLabelOption {
  floAutoDetectEmails = 0x1,
  floAutoDetectURLs = 0x2,
  floAutoDetectTimeCodes = 0x4,
};
using TQELFormattedLabelOptions = unsigned;

class TQELFormattedLabel : public TQELCustomControl {
  Q_OBJECT
public:
  explicit TQELFormattedLabel(QWidget* parent = nullptr);
  ~TQELFormattedLabel() override;

  const std::string& Caption() const { return caption_; }
  // Re-parses and lays the text out again only when it differs.
  void SetCaption(const std::string& caption);

  TQELFormattedLabelOptions Options() const { return options_; }
  void SetOptions(TQELFormattedLabelOptions options);
  Qt::Alignment Alignment() const { return alignment_; }
  void SetAlignment(Qt::Alignment horizontal);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool on);
  bool Transparent() const { return !autoFillBackground(); }
  void SetTransparent(bool on);

  // A click on a link: handled = true stops the default, which opens a link
  // that looks like a URL with qeOpenURL.
  std::function<void(const std::string& link, bool& handled)> OnLinkExecute;

  // The parsed runs and the link under a point (for tests and the pages).
  const std::vector<TQELMarkupRun>& Runs() const { return runs_; }
  std::string LinkAt(const QPoint& pos) const;
  // Where the text of the first link starts (an invalid point without one).
  QPoint LinkPosition(const std::string& link) const;

  // The distinct links of the text, in reading order. A label with links
  // takes the focus: Tab and Shift+Tab go from link to link, Enter or Space
  // opens the focused one, which shows a focus ring.
  std::vector<std::string> Links() const;
  int FocusedLink() const { return focusedLink_; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return wordWrap_; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

private:
  // Where the link's first piece of text is drawn.
  QRect LinkRect(const std::string& link) const;
  void Parse();
  void Layout();
  void ExecuteLink(const std::string& link);

  std::string caption_;
  bool parsed_ = false;
  TQELFormattedLabelOptions options_ = floAutoDetectEmails | floAutoDetectURLs;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  bool wordWrap_ = true;
  std::vector<TQELMarkupRun> runs_;
  std::unique_ptr<QTextDocument> document_;
  std::string pressedLink_;
  int focusedLink_ = 0;
};
