/*
 * Checks that the language dialog lists the three demo languages sorted by their display names,
 * each with an icon. It also checks that the dialog preselects the file matching LC_ALL, falling
 * back to English for a locale with no file. SelectLanguage without asking returns that same file.
 */
#include "UiFixture.h"
#include "Setup.UI.Dialogs.Language.h"

class LanguageDialogTest : public UiTest {};

TEST_F(LanguageDialogTest, ListsTheDemoLanguagesSortedWithIconsAndPreselectsTheUsersOne) {
  MakeDemoSetup("");
  const TSetupResources& resources = setup_->Resources();
  struct Row {
    const char* lang;
    const char* chosen;
  } rows[] = {
      {"ru_RU.UTF-8", "Russian.lng"},
      {"de_DE.UTF-8", "German.lng"},
      {"fr_FR.UTF-8", "English.lng"},  // absent: English
  };
  for (const Row& r : rows) {
    // Set before each dialog is built, so that dialog's preselection and SelectLanguage both
    // follow this row's locale.
    setenv("LC_ALL", r.lang, 1);
    TSetupLanguageDialog dialog(resources);
    TQELImageComboBox& combo = dialog.ComboBox();
    ASSERT_EQ(combo.count(), 3);
    // Sorted by the names the files give, not by file name.
    EXPECT_EQ(combo.itemText(0).toStdString(), "Deutsch");
    EXPECT_EQ(combo.itemText(1).toStdString(), "English");
    EXPECT_EQ(combo.itemText(2).toStdString(), "Русский");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(combo.itemIcon(i).isNull()) << i;
    EXPECT_EQ(resources.Languages().Strings(dialog.SelectedIndex()), r.chosen) << r.lang;
    EXPECT_EQ(SelectLanguage(resources, false), r.chosen);
  }
  unsetenv("LC_ALL");
}
