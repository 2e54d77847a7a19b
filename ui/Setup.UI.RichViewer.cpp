/*
 * Loads RTF or plain text into a TQELRtfDocument and draws it into the text browser's document,
 * rebuilding everything on each Render. LoadFromStream, LoadFromBytes and SetText replace content_
 * and then go through ApplyStyle and SetZoom, which fixes scale_ and calls Render. Render turns
 * paragraphs into blocks and runs into formatted text, splitting runs at URL boundaries so links
 * become anchors that anchorClicked hands to qeOpenURL. The rendering_ flag stops palette changes
 * from calling Render again while a render is under way.
 */
#include "Setup.UI.RichViewer.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <set>

#include "QEL.Classes.Stream.h"
#include "QEL.Text.Markup.h"
#include "QEL.Utils.Shell.h"

namespace {

// More than any licence or summary; a larger stream is read this far.
constexpr std::int64_t kMaxStream = 32 << 20;

Qt::Alignment AlignmentOf(TQELRtfAlignment a) {
  switch (a) {
    case TQELRtfAlignment::Center: return Qt::AlignHCenter;
    case TQELRtfAlignment::Right: return Qt::AlignRight;
    case TQELRtfAlignment::Justify: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
  }
}

// Breaks inside a paragraph are the text view's line separators.
QString ViewText(std::string_view text) {
  QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
  s.replace(QChar('\n'), QChar::LineSeparator);
  return s;
}

}  // namespace

TQELRichViewer::TQELRichViewer(QWidget* parent) : QTextBrowser(parent), baseFont_(font()) {
  setReadOnly(true);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);  // shown disabled when nothing scrolls
  // Links never navigate the browser itself; only targets longer than one character are opened.
  connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    const std::string link = url.toString().toStdString();
    if (link.size() > 1) qeOpenURL(link);
  });
}

void TQELRichViewer::LoadFromStream(TStream* stream) {
  if (!stream) return;
  std::string bytes;
  char buffer[65536];
  try {
    // Reads 64 KiB chunks until end of stream, a read of zero or less, or the 32 MiB cap. The last
    // chunk is cut so bytes never grows past kMaxStream.
    while (std::int64_t(bytes.size()) < kMaxStream) {
      const std::int64_t n = stream->Read(buffer, std::min<std::int64_t>(sizeof buffer, kMaxStream - bytes.size()));
      if (n <= 0) break;
      bytes.append(buffer, std::size_t(n));
    }
  } catch (...) {
    // A stream that fails shows what was read before.
  }
  LoadFromBytes(bytes);
}

void TQELRichViewer::LoadFromBytes(std::string_view bytes) {
  content_ = qeReadRtf(bytes);
  ApplyStyle();
}

void TQELRichViewer::SetText(const std::string& text) {
  content_ = {};
  std::size_t start = 0;
  // Each \r, \n or \r\n ends one paragraph. For example, "a\n\nb" gives "a", an empty paragraph,
  // and "b". A final break adds no empty paragraph after it, and an empty text gives no
  // paragraphs.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    TQELRtfParagraph p;
    if (i > start) p.Runs.push_back({text.substr(start, i - start), {}});
    if (i < text.size() || i > start) content_.Paragraphs.push_back(std::move(p));
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  ApplyStyle();
}

void TQELRichViewer::ApplyStyle() { SetZoom(zoom_); }

long long TQELRichViewer::ZoomNumerator(int percent) {
  // n = numerator / 100, rounded half to even, in whole numbers.
  const long long numerator = percent > 100 ? 64LL * percent : 63LL * percent + 100;
  // This is floor division. For -530, q = -5 and r = -30 become q = -6 and r = 70, which then
  // rounds back to -5.
  long long q = numerator / 100, r = numerator % 100;
  if (r < 0) {
    r += 100;
    --q;
  }
  // At 100% the numerator is 6400, so q = 64 and the scale is 1.0. At 50% it is 3250: q is 32 with
  // a remainder of 50, and 32 is even, so it stays 32, a scale of 0.5.
  if (r > 50 || (r == 50 && (q & 1))) ++q;
  return q;
}

void TQELRichViewer::SetZoom(int percent) {
  const long long n = ZoomNumerator(percent);
  // Zoom 0 gives n = 1 and zoom 6400 gives n = 4096, so both are rejected and the zoom and scale
  // stay as they were.
  if (n <= 1 || n >= 4096) return;
  zoom_ = percent;
  scale_ = double(n) / 64;
  Render();
}

void TQELRichViewer::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !rendering_) Render();
}

void TQELRichViewer::Render() {
  rendering_ = true;

  QTextDocument* doc = document();
  doc->clear();
  const QColor text = palette().color(QPalette::Text);
  const QColor link = palette().color(QPalette::Link);
  // A font sized in pixels reports a point size of zero or less, so 9 points is used instead.
  const double basePoints = baseFont_.pointSizeF() > 0 ? baseFont_.pointSizeF() : 9;
  QTextCursor cursor(doc);
  bool first = true;
  for (const TQELRtfParagraph& paragraph : content_.Paragraphs) {
    QTextBlockFormat block;
    block.setAlignment(AlignmentOf(paragraph.Alignment));
    // Twips to points, at the zoom.
    block.setTopMargin(paragraph.SpaceBefore / 20.0 * scale_);
    block.setBottomMargin(paragraph.SpaceAfter / 20.0 * scale_);
    // After clear the document still holds one empty block. The first paragraph takes that block's
    // format so the view does not start with a blank line.
    if (first) {
      cursor.setBlockFormat(block);
      first = false;
    } else {
      cursor.insertBlock(block);
    }

    // Cut the runs where links begin and end.
    const std::string whole = paragraph.Text();
    const std::vector<TQELTextLink> links = qeFindTextLinks(whole);
    std::set<std::size_t> cuts;
    for (const TQELTextLink& l : links) {
      cuts.insert(l.Start);
      cuts.insert(l.Start + l.Length);
    }
    std::size_t offset = 0;
    for (const TQELRtfRun& run : paragraph.Runs) {
      QTextCharFormat f;
      if (content_.IsRtf) {
        QFont font = baseFont_;
        if (!run.Format.FontName.empty())
          font.setFamilies({QString::fromStdString(run.Format.FontName), baseFont_.family()});
        f.setFont(font, QTextCharFormat::FontPropertiesAll);
        // RTF runs keep their own point size, times the zoom. Plain text uses the base size
        // instead.
        f.setFontPointSize(run.Format.FontSize * scale_);
      } else {
        f.setFont(baseFont_, QTextCharFormat::FontPropertiesAll);
        f.setFontPointSize(basePoints * scale_);
      }
      f.setFontWeight(run.Format.Bold ? QFont::Bold : QFont::Normal);
      f.setFontItalic(run.Format.Italic);
      f.setFontUnderline(run.Format.Underline);
      f.setFontStrikeOut(run.Format.Strike);
      f.setForeground(run.Format.HasColor ? QColor::fromRgb(run.Format.Color) : text);

      std::size_t from = 0;
      while (from < run.Text.size()) {
        const std::size_t at = offset + from;
        // The piece runs from at to the next cut after it, or to the end of the run. Cuts are
        // offsets into paragraph.Text(), and offset is where this run starts there. For a link at
        // 4 with length 10, the cuts are 4 and 14, so the pieces are [0,4), [4,14) and [14,end).
        auto next = cuts.upper_bound(at);
        const std::size_t to = next == cuts.end() ? run.Text.size() : std::min(run.Text.size(), *next - offset);
        QTextCharFormat piece = f;
        for (const TQELTextLink& l : links)
          if (at >= l.Start && at < l.Start + l.Length) {
            piece.setAnchor(true);
            piece.setAnchorHref(QString::fromStdString(l.Target));
            piece.setForeground(link);
            piece.setFontUnderline(true);
          }
        cursor.insertText(ViewText(std::string_view(run.Text).substr(from, to - from)), piece);
        from = to;
      }
      offset += run.Text.size();
    }
  }
  // Moves the caret back to the start so each render shows the top of the text.
  cursor.movePosition(QTextCursor::Start);
  setTextCursor(cursor);
  rendering_ = false;
}
