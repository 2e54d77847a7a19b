#include "Setup.UI.Application.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "MainThreadQueue.h"
#include "Platform.h"
#include "Platform.Log.h"
#include "QEL.Skins.Apply.h"
#include "QEL.UI.Dialogs.h"
#include "QEL.UI.Style.h"
#include "QEL.Utils.Shell.h"
#include "Setup.Core.Extract.h"
#include "Setup.Core.h"
#include "Setup.Core.Spawn.h"
#include "Setup.UI.Dialogs.Main.h"

namespace {

QApplication* application = nullptr;
QEventLoop* wizardLoop = nullptr;
std::exception_ptr runError;

// Qt's own diagnostics (a missing XDG_RUNTIME_DIR, font fallbacks) are no
// concern of the person running Setup and would mix into the error output
// that scripts read; only Qt's critical and fatal messages get through.
bool connecting = false;  // the application is being created: Qt connects to the display

void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "Setup: %s\n", message.toLocal8Bit().constData());
  // Qt ends the process with an abort when it cannot use the display after
  // all (the server went away, or turned the connection down, after it was
  // asked): nothing has been changed yet, and the run ends as every start
  // without a window does.
  if (type == QtFatalMsg && connecting) {
    std::fputs("Setup: Setup cannot show its window: the display refused the connection.\n"
               "Run it unattended with /AUTO /SILENT instead.\n",
               stderr);
    std::fflush(stderr);
    platform::CloseLog();
    ::_exit(1);
  }
}

bool Offscreen() {
  const char* p = std::getenv("QT_QPA_PLATFORM");
  return p && std::string(p).rfind("offscreen", 0) == 0;
}

// Notes the moment the first window of the run is shown, for measuring how
// long start-up takes: with SETUP_FIRST_WINDOW set, the line "Setup: first
// window shown" goes to standard error, and with the value "exit" the process
// then ends at once with exit code 0 (nothing has been written by then).
class TFirstWindowMark : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      std::fputs("Setup: first window shown\n", stderr);
      std::fflush(stderr);
      const char* mode = std::getenv("SETUP_FIRST_WINDOW");
      if (mode && std::string(mode) == "exit") ::_exit(0);
      qApp->removeEventFilter(this);
    }
    return false;
  }
};

}  // namespace

bool InitializeUserInterface(std::string& error) {
  if (application || QApplication::instance()) return true;
  // Qt ends the process when it cannot reach its display: ask first, and
  // keep that connection until Qt has its own, so that the server has a
  // client all along and does not reset in between (a resetting server
  // turns connections away).
  if (!Offscreen() && !platform::HoldDisplay()) {
    error = "no display can be reached";
    return false;
  }
  qInstallMessageHandler(QtMessage);
  static int argc = 1;
  static char name[] = "ORVO Setup";
  static char* argv[] = {name, nullptr};
  connecting = true;
  application = new QApplication(argc, argv);
  connecting = false;
  platform::ReleaseDisplay();
  // Links open as the user who started Setup, through the parent Setup when
  // this one runs elevated.
  qeURLOpener = [](const std::string& address) { TSetupSpawnService::Execute(address); };
  QApplication::setStyle(qeCreateStyle());
  // The skin of the desktop's mode, and again at each change of the mode.
  qeApplyModeSkin();
  QApplication::setQuitOnLastWindowClosed(false);
  if (const char* mark = std::getenv("SETUP_FIRST_WINDOW"); mark && *mark)
    application->installEventFilter(new TFirstWindowMark(application));
  // Calls queued for the main thread run from the event loop, modal loops
  // included.
  platform::SetMainThreadWakeupHook([] {
    QMetaObject::invokeMethod(qApp, [] { platform::DrainMainThreadQueue(); }, Qt::QueuedConnection);
  });
  return true;
}

TSetupWizardResult RunWizard(TSetup& setup) {
  // A file that cannot be written is asked about in a box.
  setup.ExtractHelper().Prompt = [](const std::string& text) {
    return qeMessageBox(QApplication::activeWindow(), text, "Setup", MB_ABORTRETRYIGNORE | MB_ICONWARNING);
  };
  QEventLoop loop;
  QPointer<TWizardForm> form;
  {
    auto* created = new TWizardForm();
    form = created;
    created->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(created, &QObject::destroyed, &loop, &QEventLoop::quit);
    created->show();
  }
  wizardLoop = &loop;
  if (form && !runError) loop.exec();
  wizardLoop = nullptr;
  if (runError) {
    delete form.data();
    RaiseRunError();
  }
  return setup.State() == ssIdle ? swrCancelled : swrClosed;
}

void EndRunWithError(std::exception_ptr error) {
  if (runError) return;
  runError = error;
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  if (wizardLoop) wizardLoop->exit(1);
}

void RaiseRunError() {
  if (runError) std::rethrow_exception(runError);
}

void ShowSetupError(const std::string& message) {
  std::string why;
  if (!InitializeUserInterface(why)) return;
  qeMessageBox(nullptr, message, "Setup", MB_ICONERROR);
}
