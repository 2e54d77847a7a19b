// The toolkit's dialogs: the message box, the folder browser and the generic
// language dialog, and the process-wide texts they show.
#pragma once

#include <functional>
#include <string>

#include "QEL.MUI.h"
#include "QEL.UI.Controls.h"
#include "QEL.UI.Forms.h"

class QWidget;
class TQELIniFile;

// Texts of the toolkit's dialogs. The program sets them once, from its
// language; until then they are English.
struct TQELToolkitTexts {
  // The folder browser: its title, the text above the folders, the label of
  // the chosen folder, the new-folder button (also the prompt and the
  // default name of a new folder) and the error when one cannot be made
  // (one %s: the folder).
  std::string Browse = "Browse for Folder";
  std::string BrowsePrompt = "Choose a folder:";
  std::string BrowseFolder = "Folder:";
  std::string NewFolder = "New Folder";
  std::string NewFolderFailed = "Cannot create the folder \"%s\".";
  // Buttons of the message box and the dialogs.
  std::string Cancel = "Cancel";
  std::string Ok = "OK";
  std::string Yes = "Yes";
  std::string No = "No";
  std::string Abort = "Abort";
  std::string Retry = "Retry";
  std::string Ignore = "Ignore";
};
TQELToolkitTexts& qeToolkitTexts();

// Message box flags and results, with the values the system's message boxes
// use.
enum : unsigned {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// A modal message box owned by owner (may be null); returns the pressed
// button's ID. Closing it with the title bar or Escape gives Cancel where
// there is one, otherwise the only or last button (OK, Ignore, No).
int qeMessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned flags);

// How qeMessageBox answers instead of showing a box, for tests; empty: show.
extern std::function<int(const std::string& text, const std::string& caption, unsigned flags)> qeMessageBoxHook;

// The folder browser: starts at folder, or at the nearest folder above it
// that exists when it does not (yet); true with the chosen folder (ending
// with "/") in it; false, folder unchanged, when the user cancels. Every
// text it shows is one of qeToolkitTexts().
bool qeSelectFolder(QWidget* owner, std::string& folder);
// The folder the browser starts at for folder: the folder itself when it
// exists, else the nearest one above it that does; "/" at the last.
std::string qeBrowseStartFolder(const std::string& folder);
// The message box or the folder browser open now (the innermost), or null.
QWidget* qeOpenToolkitDialog();
// When set, qeSelectFolder asks it instead of showing the dialog (tests).
extern std::function<bool(std::string& folder)> qeSelectFolderHook;

// A small modal dialog with one image combo box of languages and an OK
// button. Subclasses say where the languages come from.
class TQELCustomLanguageDialog : public TQELForm {
  Q_OBJECT
public:
  explicit TQELCustomLanguageDialog(QWidget* parent = nullptr);
  // Fills the list (EnumLanguages, then SelectDefault). Called by the
  // subclass's constructor, once its own state is ready.
  void Populate();
  // The list index of the selected item, -1 when none is selected.
  int SelectedIndex() const;
  // Shows the dialog until it is closed.
  void ShowModal();
  TQELImageComboBox& ComboBox() { return *combo_; }

protected:
  // Calls add once per language: the language file and its list index.
  virtual void EnumLanguages(const std::function<void(const TQELIniFile&, int)>& add) = 0;
  // Selects the user's UI language, else 1033, else the first item.
  virtual void SelectDefault();

private:
  TQELImageComboBox* combo_;
  TQELButton* ok_;
  TQELLanguageList list_;
  bool closed_ = false;
  void closeEvent(QCloseEvent* e) override;
};
