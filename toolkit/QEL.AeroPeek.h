// Placeholder until the taskbar unit lands.
#pragma once
#include <QWidget>
class TQELAeroPeek {
public:
  enum class TState { None, Normal, Error };
  explicit TQELAeroPeek(QWidget* form) { (void)form; }
  void SetProgress(int value, int total) { (void)value; (void)total; }
  void SetState(TState state) { (void)state; }
};
