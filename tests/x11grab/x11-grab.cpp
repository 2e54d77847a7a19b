// Saves a picture of the whole X screen ($DISPLAY) as a PNG file, for the
// tests that drive the real installer's windows: x11-grab OUT.png; or of a
// rectangle of one window: x11-grab OUT.png WINDOW X Y WIDTH HEIGHT.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 7) {
    std::fprintf(stderr, "usage: x11-grab OUT.png [WINDOW X Y WIDTH HEIGHT]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  WId window = 0;
  int x = 0, y = 0, w = -1, h = -1;
  if (argc == 7) {
    window = WId(std::strtoull(argv[2], nullptr, 10));
    x = std::atoi(argv[3]);
    y = std::atoi(argv[4]);
    w = std::atoi(argv[5]);
    h = std::atoi(argv[6]);
  }
  if (!screen || !screen->grabWindow(window, x, y, w, h).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "x11-grab: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
