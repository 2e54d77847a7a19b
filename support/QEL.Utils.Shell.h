// Shell services: special folders, links (desktop entries), opening files
// and URLs, refreshing the desktop's caches.
#pragma once

#include "Platform.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The special folders the installer asks for.
constexpr int CSIDL_DESKTOP = 0;                   // the invoking user's desktop
constexpr int CSIDL_STARTMENU = 11;                // ~/.local/share/applications/
constexpr int CSIDL_COMMON_STARTMENU = 22;         // /usr/local/share/applications/
constexpr int CSIDL_COMMON_PROGRAMS = 23;          // /usr/local/share/applications/
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 25;  // the invoking user's desktop
constexpr int CSIDL_APPDATA = 26;                  // ~/.config/
constexpr int CSIDL_PROGRAM_FILES = 38;            // /opt/
constexpr int CSIDL_PROFILE = 40;                  // ~/

// Refreshes the desktop's file-type cache and the application caches of the
// given applications folders, then pauses 1000 ms.
void qeShellChangeNotify(const std::vector<std::string>& applicationFolders = {});
// Opens a file: a program (an executable file) is started with the
// parameters split into arguments; a URL or "mailto:" link, or any other
// document, goes to the desktop's opener without the parameters. Does not
// wait. True when something was started.
bool qeShellExecute(std::string_view file, std::string_view parameters = {},
                    const platform::SpawnOptions& options = {});
// The folder, complete (created under a sandbox root); the temporary folder
// for any other value or when the folder cannot be had.
std::string qeShellGetFolder(int csidl);
// As qeShellGetFolder without the fallback: false (errno set) when the folder
// cannot be had; folder is then the path it would have, or "".
bool qeShellTryGetFolder(int csidl, std::string& folder);
std::string qeShellGetSystemDir();
// The extension of links on this system (".desktop").
std::string qeShellLinkExtension();
// Writes a link (desktop entry) to target, with an icon when one is given;
// false unless the target exists as a file, and on any failure.
bool qeShellCreateLink(std::string_view link, std::string_view target, std::string_view icon = {});
// Reads a link's target; false unless the name has the link extension (any
// case) and the target can be read.
bool qeShellParseLink(std::string_view link, std::string& target);

// The address qeOpenURL opens for text: "" for an empty text; the text
// unchanged when it contains "//" or names an existing folder; otherwise the
// text with "https://" in front.
std::string qeURLAddress(std::string_view text);
// Opens text as an address (qeURLAddress) through qeURLOpener. Only a URL
// (a ":" followed by two equal path delimiters) or an existing folder is
// handed on: an address that could name a program is never opened, and
// neither is one that starts with "-" (the opener would read an option).
void qeOpenURL(std::string_view text);

// Options that start a program as the user who started Setup, never as root
// when Setup was raised through sudo or pkexec; output is discarded. user
// holds that account and must outlive the start.
platform::SpawnOptions qeInvokingUserSpawnOptions(platform::Account& user);
// What opens an address; the user interface installs the run's own way of
// starting things as the user who started Setup. When empty, the desktop's
// opener is started directly: as that user when running as root with a
// known invoking user, otherwise as this process.
extern std::function<void(const std::string& address)> qeURLOpener;
