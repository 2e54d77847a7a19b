// Saves a picture of the whole X screen ($DISPLAY) as a PNG file, for the
// tests that drive the real installer's windows: x11-grab OUT.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11-grab OUT.png\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "x11-grab: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
