// The read-only viewer of the licence (RTF from the setup package) and of
// the plain-text summary: a text view fed by the library's RTF reader, with
// the URLs in its text shown as links that open with qeOpenURL.
#pragma once

#include <QTextBrowser>

#include <string>
#include <string_view>

#include "QEL.FileFormats.RTF.h"

class TStream;

class TQELRichViewer : public QTextBrowser {
  Q_OBJECT
public:
  explicit TQELRichViewer(QWidget* parent = nullptr);

  // Replaces the content with the rest of stream (RTF, or plain text when it
  // does not start with "{\rtf"); nothing when stream is null. Then
  // ApplyStyle. What cannot be read as RTF shows as far as it could be read.
  void LoadFromStream(TStream* stream);
  void LoadFromBytes(std::string_view bytes);
  // Replaces the content with plain text; then ApplyStyle.
  void SetText(const std::string& text);
  // Text without a colour of its own in the palette's Text colour on its
  // Base colour; then SetZoom(Zoom()).
  void ApplyStyle();

  // The zoom in percent (100 at first); it survives content changes.
  int Zoom() const { return zoom_; }
  // Scales the text by n / 64 with n = ZoomNumerator(percent), and takes
  // percent as the zoom, only when 1 < n < 4096; otherwise nothing changes.
  void SetZoom(int percent);
  // percent x 0.64 above 100, percent x 0.63 + 1 otherwise, rounded to the
  // nearest integer with halves to the even neighbour.
  static long long ZoomNumerator(int percent);

  const TQELRtfDocument& Content() const { return content_; }

protected:
  void changeEvent(QEvent* event) override;

private:
  void Render();

  TQELRtfDocument content_;
  int zoom_ = 100;
  double scale_ = 1.0;
  QFont baseFont_;
  bool rendering_ = false;
};
