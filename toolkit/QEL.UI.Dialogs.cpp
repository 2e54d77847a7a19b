#include "QEL.UI.Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform.h"
#include "Platform.Locale.h"

std::function<int(const std::string&, const std::string&, unsigned)> qeMessageBoxHook;

TQELToolkitTexts& qeToolkitTexts() {
  static TQELToolkitTexts texts;
  return texts;
}

int qeMessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) {
  if (qeMessageBoxHook) return qeMessageBoxHook(text, caption, flags);
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromStdString(caption));
  // Line ends as the texts carry them (CR LF) shown as plain lines.
  QString body = QString::fromStdString(text);
  body.replace("\r\n", "\n");
  box.setText(body);
  box.setTextFormat(Qt::PlainText);
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct TButton {
    QMessageBox::StandardButton button;
    int id;
  };
  std::vector<TButton> buttons;
  switch (flags & 0xF) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  for (const TButton& b : buttons) {
    QPushButton* pb = box.addButton(b.button);
    if (b.id == IDOK) pb->setText(QString::fromStdString(qeToolkitTexts().Ok));
    if (b.id == IDCANCEL) pb->setText(QString::fromStdString(qeToolkitTexts().Cancel));
  }
  const size_t def = (flags >> 8) & 0xF;
  box.setDefaultButton(buttons[def < buttons.size() ? def : 0].button);
  const TButton* escape = &buttons.back();
  for (const TButton& b : buttons)
    if (b.id == IDCANCEL) escape = &b;
  box.setEscapeButton(escape->button);
  box.exec();
  const auto clicked = box.standardButton(box.clickedButton());
  for (const TButton& b : buttons)
    if (b.button == clicked) return b.id;
  return escape->id;
}

std::function<bool(std::string& folder)> qeSelectFolderHook;

bool qeSelectFolder(QWidget* owner, std::string& folder) {
  if (qeSelectFolderHook) {
    std::string chosen = folder;
    if (!qeSelectFolderHook(chosen)) return false;
    folder = chosen;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return true;
  }
  QFileDialog dialog(owner, QString::fromStdString(qeToolkitTexts().Browse), QString::fromStdString(folder));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  // The program runs with raised rights: its own dialog, never a desktop
  // service acting for it.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(qeToolkitTexts().Ok));
  dialog.setLabelText(QFileDialog::Reject, QString::fromStdString(qeToolkitTexts().Cancel));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  folder = dialog.selectedFiles().first().toStdString();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return true;
}

TQELCustomLanguageDialog::TQELCustomLanguageDialog(QWidget* parent) : TQELForm(parent) {
  setWindowTitle("Select Language");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  SetFixedClientSize(220, 75);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  combo_ = new TQELImageComboBox(this);
  layout->addWidget(combo_);
  layout->addStretch(1);
  ok_ = new TQELButton(this);
  ok_->setText("OK");
  ok_->setDefault(true);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(52, 0, 52, 0);  // with the form's 8: 60 from each side
  row->addWidget(ok_);
  layout->addLayout(row);
  ok_->OnClick = [this] { close(); };
}

void TQELCustomLanguageDialog::Populate() {
  list_ = TQELLanguageList();
  combo_->clear();
  EnumLanguages([this](const TQELIniFile& file, int listIndex) { list_.Add(file, listIndex); });
  const auto& items = list_.Items();
  for (size_t i = 0; i < items.size(); ++i) {
    QPixmap icon;
    // An icon that cannot be read shows no image.
    if (!items[i].Icon.empty())
      icon.loadFromData(reinterpret_cast<const uchar*>(items[i].Icon.data()), uint(items[i].Icon.size()));
    combo_->InsertItem(int(i), items[i].Name, icon.isNull() ? QIcon() : QIcon(icon), items[i].ListIndex);
  }
  SelectDefault();
}

void TQELCustomLanguageDialog::SelectDefault() {
  combo_->setCurrentIndex(list_.DefaultIndex(platform::UserDefaultUILanguage()));
}

int TQELCustomLanguageDialog::SelectedIndex() const {
  const int i = combo_->currentIndex();
  return i < 0 ? -1 : combo_->ItemData(i);
}

void TQELCustomLanguageDialog::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  CenterOnScreen();
  show();
  raise();
  activateWindow();
  closed_ = false;
  QEventLoop loop;
  while (!closed_ && isVisible()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

void TQELCustomLanguageDialog::closeEvent(QCloseEvent* e) {
  closed_ = true;
  e->accept();
}
