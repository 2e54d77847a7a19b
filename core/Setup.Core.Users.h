// The machine's user accounts as the engine sees them, and the file search
// the backup and clean-up use.
//
// A user report is the user's name and the user's application-data folder
// (complete): here the account's XDG config folder, where the product keeps
// one profile folder per user.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TSetupUsers {
public:
  using TCallback = std::function<void(const std::string& name, const std::string& appDataFolder)>;
  // The user who started Setup first, then every other account of the passwd
  // database that has a home folder, in file order. Each account is reported
  // once: an account whose name or application-data folder was already
  // reported is passed over.
  static void Populate(const TCallback& callback);
};

class TFileSearchHelper {
public:
  // Appends the full path of every file below folder (depth first: a folder's
  // files in find order, then its subfolders in logical name order), leaving
  // out everything under excluded (a complete folder path, compared without
  // regard to case; "" excludes nothing). A folder that lies inside the
  // excluded one gives nothing at all.
  static void Search(const std::string& folder, const std::string& excluded, std::vector<std::string>& list);
};
