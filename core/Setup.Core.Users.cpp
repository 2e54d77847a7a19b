/*
 * Reports each user account once with its config folder, the invoking user first, and collects the
 * files below a folder, skipping an excluded subtree.
 */
#include "Setup.Core.Users.h"

#include <set>

#include "Platform.h"
#include "QEL.Text.h"
#include "QEL.Utils.FileSystem.h"

void TSetupUsers::Populate(const TCallback& callback) {
  std::set<std::string> names, folders;
  auto report = [&](const platform::Account& account) {
    if (account.name.empty() || account.home.empty()) return;
    const std::string appData = platform::ConfigFolderOf(account);
    // Both name and folder must be new; the name is recorded even when the folder then proves a
    // duplicate, so that account is skipped.
    if (!names.insert(account.name).second || !folders.insert(appData).second) return;
    callback(account.name, appData);
  };
  report(platform::InvokingUser());
  for (const platform::Account& account : platform::UserAccounts()) {
    // An account whose home is gone has no profile to look after.
    if (!qeDirectoryExists(account.home)) continue;
    report(account);
  }
}

void TFileSearchHelper::Search(const std::string& folder, const std::string& excluded, std::vector<std::string>& list) {
  TQELSearch search(list);
  if (!excluded.empty()) {
    search.OnFolder = [&excluded](TQELSearch&, const std::string& f, bool& allow) {
      // Clearing allow keeps the search out of this folder; the added trailing delimiter lets the
      // excluded folder itself match.
      if (StartsText(excluded, qeIncludeTrailingPathDelimiter(f))) allow = false;
    };
  }
  search.SetRoot(folder);
  search.Start(true);
}
