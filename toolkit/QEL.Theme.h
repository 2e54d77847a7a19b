// Placeholder until the desktop colour-scheme unit lands.
#pragma once
#include <QObject>
class TQELTheme : public QObject {
  Q_OBJECT
public:
  static TQELTheme& Instance();
  bool DarkMode() const { return false; }
signals:
  void DarkModeChanged(bool dark);
};
