/*
 * Shows the toolkit's own dialogs: the message box, the folder browser with its new-folder prompt,
 * and the base of the language dialog. Each of them pushes itself on a stack of open dialogs while
 * it runs, through a scoped TOpenDialog, so qeOpenToolkitDialog can report the innermost one. The
 * message box and the folder browser each defer to a hook when one is set, and both take their
 * button and title texts from the one shared qeToolkitTexts() object. The language dialog runs its
 * own event loop until closeEvent sets closed_ or the window is hidden.
 */
#include "QEL.UI.Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeView>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform.h"
#include "Platform.Locale.h"
#include "QEL.SysUtils.h"

// Empty until set; qeMessageBox calls it instead of showing a box whenever it holds a function.
std::function<int(const std::string&, const std::string&, unsigned)> qeMessageBoxHook;

// One instance for the process, created on first use; every dialog here reads its texts from it
// when the dialog is built.
TQELToolkitTexts& qeToolkitTexts() {
  static TQELToolkitTexts texts;
  return texts;
}

namespace {

// The toolkit's dialogs open now, innermost last.
std::vector<QPointer<QWidget>>& OpenDialogs() {
  // QPointer entries become null when their widget is destroyed, so a stale entry reads as absent
  // rather than as a dangling pointer.
  static std::vector<QPointer<QWidget>> open;
  return open;
}

// Scoped registration: the constructor pushes and the destructor pops, so the stack stays strictly
// nested. It must be declared after the dialog it names so that it pops before that dialog is
// destroyed.
class TOpenDialog {
public:
  explicit TOpenDialog(QWidget* dialog) { OpenDialogs().push_back(dialog); }
  ~TOpenDialog() { OpenDialogs().pop_back(); }
  TOpenDialog(const TOpenDialog&) = delete;
  TOpenDialog& operator=(const TOpenDialog&) = delete;
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QWidget* qeOpenToolkitDialog() {
  // Walks from the innermost entry outward and skips entries whose widget is already gone.
  for (auto it = OpenDialogs().rbegin(); it != OpenDialogs().rend(); ++it)
    if (*it) return it->data();
  return nullptr;
}

int qeMessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags) {
  // With a hook set, no box is built and whatever ID the hook returns is passed straight back.
  if (qeMessageBoxHook) return qeMessageBoxHook(text, caption, flags);
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromStdString(caption));
  // Line ends as the texts carry them (CR LF) shown as plain lines.
  QString body = QString::fromStdString(text);
  body.replace("\r\n", "\n");
  box.setText(body);
  box.setTextFormat(Qt::PlainText);
  // The low nibble of flags picks the buttons, the next nibble the icon, and bits 8–11 the default
  // button. For example, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 (0x124) gives a question icon,
  // Yes and No, and No as the default.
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
  const TQELToolkitTexts& texts = qeToolkitTexts();
  // Standard buttons come with Qt's own captions; each one is relabelled so the box speaks the
  // program's language.
  for (const TButton& b : buttons) {
    QPushButton* pb = box.addButton(b.button);
    switch (b.id) {
      case IDOK: pb->setText(Q(texts.Ok)); break;
      case IDCANCEL: pb->setText(Q(texts.Cancel)); break;
      case IDYES: pb->setText(Q(texts.Yes)); break;
      case IDNO: pb->setText(Q(texts.No)); break;
      case IDABORT: pb->setText(Q(texts.Abort)); break;
      case IDRETRY: pb->setText(Q(texts.Retry)); break;
      case IDIGNORE: pb->setText(Q(texts.Ignore)); break;
      default: break;
    }
  }
  // A default index past the last button falls back to the first, so MB_DEFBUTTON3 on an OK/Cancel
  // box makes OK the default.
  const size_t def = (flags >> 8) & 0xF;
  box.setDefaultButton(buttons[def < buttons.size() ? def : 0].button);
  // Escape and the title bar's close both resolve to Cancel when the box has one, otherwise to the
  // last button: No for Yes/No, Ignore for Abort/Retry/Ignore.
  const TButton* escape = &buttons.back();
  for (const TButton& b : buttons)
    if (b.id == IDCANCEL) escape = &b;
  box.setEscapeButton(escape->button);
  TOpenDialog open(&box);
  box.exec();
  // Maps the standard button that was clicked back to its ID; if no listed button matches, the
  // escape button's ID is returned.
  const auto clicked = box.standardButton(box.clickedButton());
  for (const TButton& b : buttons)
    if (b.button == clicked) return b.id;
  return escape->id;
}

std::function<bool(std::string& folder)> qeSelectFolderHook;

std::string qeBrowseStartFolder(const std::string& folder) {
  // A relative path gives "/". Otherwise the path is cut back one component at a time until it
  // names an existing folder: "/home/u/new/sub", with new missing, becomes "/home/u". The size
  // check stops the loop at "/".
  QString path = QDir::cleanPath(Q(folder));
  if (!QDir::isAbsolutePath(path)) return "/";
  while (path.size() > 1 && !QFileInfo(path).isDir()) path = QFileInfo(path).path();
  return path.toStdString();
}

namespace {

// The folder browser: the folders of the file system as a tree, the chosen
// one's path below it, a button that makes a new folder in the chosen one,
// OK and Cancel.
class TFolderBrowser : public QDialog {
public:
  TFolderBrowser(QWidget* owner, const std::string& start) : QDialog(owner) {
    const TQELToolkitTexts& texts = qeToolkitTexts();
    setWindowTitle(Q(texts.Browse));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(420, 400);
    model_ = new QFileSystemModel(this);
    // Only folders and drives are listed, so files never appear in the tree and can never be
    // chosen.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setReadOnly(true);
    model_->setRootPath("/");
    tree_ = new QTreeView(this);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    // Column 0 holds the names; the size, type and date columns are hidden.
    for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
    tree_->setUniformRowHeights(true);
    auto* prompt = new QLabel(Q(texts.BrowsePrompt), this);
    prompt->setWordWrap(true);
    prompt->setBuddy(tree_);
    auto* folderLabel = new QLabel(Q(texts.BrowseFolder), this);
    path_ = new QLineEdit(this);
    path_->setReadOnly(true);
    folderLabel->setBuddy(path_);
    auto* newFolder = new QPushButton(Q(texts.NewFolder), this);
    newFolder->setAutoDefault(false);
    auto* ok = new QPushButton(Q(texts.Ok), this);
    auto* cancel = new QPushButton(Q(texts.Cancel), this);
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(tree_, 1);
    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(folderLabel);
    pathRow->addWidget(path_, 1);
    layout->addLayout(pathRow);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(newFolder);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Each move of the current item rewrites the path field, and Chosen reads its result from that
    // field.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { path_->setText(model_->filePath(current)); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(newFolder, &QPushButton::clicked, this, [this] { MakeFolder(); });
    // When the start folder has no index in the model, nothing is selected and the path stays
    // empty, so pressing OK then makes qeSelectFolder return false.
    Select(Q(qeBrowseStartFolder(start)));
    tree_->setFocus();
  }

  std::string Chosen() const { return path_->text().toStdString(); }

private:
  void Select(const QString& path) {
    const QModelIndex index = model_->index(path);
    if (!index.isValid()) return;
    // Every ancestor is expanded so the selected item is visible in the tree.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    path_->setText(model_->filePath(index));
  }

  // Asks for the new folder's name (the default is the new-folder text) and
  // makes it in the chosen folder.
  void MakeFolder() {
    const TQELToolkitTexts& texts = qeToolkitTexts();
    // With nothing chosen yet, the new folder is made under "/".
    const QString parent = path_->text().isEmpty() ? QString("/") : path_->text();
    QDialog ask(this);
    ask.setWindowTitle(Q(texts.NewFolder));
    auto* layout = new QVBoxLayout(&ask);
    auto* label = new QLabel(Q(texts.NewFolder), &ask);
    auto* name = new QLineEdit(Q(texts.NewFolder), &ask);
    label->setBuddy(name);
    name->selectAll();
    auto* ok = new QPushButton(Q(texts.Ok), &ask);
    auto* cancel = new QPushButton(Q(texts.Cancel), &ask);
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, &ask, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &ask, &QDialog::reject);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addWidget(label);
    layout->addWidget(name);
    layout->addLayout(row);
    {
      TOpenDialog open(&ask);
      if (ask.exec() != QDialog::Accepted) return;
    }
    const QString n = name->text().trimmed();
    const QString full = QDir(parent).filePath(n);
    // Empty names, "." and "..", and names containing "/" are rejected before mkdir is tried. Any
    // of these, or a failed mkdir, shows NewFolderFailed with the full path filled in.
    if (n.isEmpty() || n == "." || n == ".." || n.contains('/') || !QDir(parent).mkdir(n)) {
      qeMessageBox(this, Format(texts.NewFolderFailed, full.toStdString()), texts.Browse, MB_ICONERROR);
      return;
    }
    // Moves the selection, and with it the path field, to the newly made folder.
    Select(full);
  }

  QFileSystemModel* model_;
  QTreeView* tree_;
  QLineEdit* path_;
};

}  // namespace

bool qeSelectFolder(QWidget* owner, std::string& folder) {
  if (qeSelectFolderHook) {
    // The hook works on a copy, so folder is left as it was when the hook declines.
    std::string chosen = folder;
    if (!qeSelectFolderHook(chosen)) return false;
    folder = chosen;
    // A trailing "/" is added: "/tmp" becomes "/tmp/", and an empty answer becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return true;
  }
  TFolderBrowser dialog(owner, folder);
  TOpenDialog open(&dialog);
  // Accepting with nothing chosen counts as a cancel and leaves folder unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.Chosen().empty()) return false;
  folder = dialog.Chosen();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return true;
}

TQELCustomLanguageDialog::TQELCustomLanguageDialog(QWidget* parent) : TQELForm(parent) {
  setWindowTitle("Select Language");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The dialog has a fixed client area of 220 by 75; the combo box sits at the top, the stretch
  // pushes the OK row to the bottom.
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
  // OK only closes the window; closeEvent then ends the loop in ShowModal.
  ok_->OnClick = [this] { close(); };
}

// The languages come from the subclass's EnumLanguages. Because of that this cannot run from the
// base constructor, where a virtual call would not reach the subclass.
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
    // Each item stores the language's list index, not its position, so SelectedIndex answers in
    // list indexes even when the two differ.
    combo_->InsertItem(int(i), items[i].Name, icon.isNull() ? QIcon() : QIcon(icon), items[i].ListIndex);
  }
  SelectDefault();
}

void TQELCustomLanguageDialog::SelectDefault() {
  combo_->setCurrentIndex(list_.DefaultIndex(platform::UserDefaultUILanguage()));
}

int TQELCustomLanguageDialog::SelectedIndex() const {
  const int i = combo_->currentIndex();
  // A current index of -1 means nothing is selected, and is passed on as -1.
  return i < 0 ? -1 : combo_->ItemData(i);
}

void TQELCustomLanguageDialog::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  CenterOnScreen();
  show();
  raise();
  activateWindow();
  // The flag is reset before the loop starts, so a close from an earlier showing does not end this
  // one at once.
  closed_ = false;
  QEventLoop loop;
  while (!closed_ && isVisible()) loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// Closing by any route — OK, the title bar, or close() — ends ShowModal's loop.
void TQELCustomLanguageDialog::closeEvent(QCloseEvent* e) {
  closed_ = true;
  e->accept();
}
