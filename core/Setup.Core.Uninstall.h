// The uninstaller an installation leaves in its destination folder D:
//
//   D + "Uninstall.exe"  a byte copy of the running setup program, bundle
//                        included (its SETUP package drives the uninstall
//                        wizard; its PRODUCT package is never read, because a
//                        program named "Uninstall.exe" takes its product
//                        package from the ".dat" file beside it)
//   D + "Uninstall.dat"  a setup package (key "8416093527", LZMA level 4)
//                        with one entry, "Uninstall.ini": the installed-file log
//
// "Uninstall.ini" (UTF-16LE with byte-order mark) holds every section of the
// run's options except "Uninstall", then section "Uninstall" rebuilt from
// nothing: one key per installed path and "Count". Keys are appended and
// updated in place, so they stand as "0", "Count", "1", "2", ... Entries are
// the extracted files (in extraction-list order), then "Uninstall.dat", then
// "Uninstall.exe"; a path inside D is stored relative to D, any other path
// in full.
#pragma once

#include <string>

class TQELIniFile;

inline constexpr char kUninstallerName[] = "Uninstall.exe";
inline constexpr char kUninstallDataName[] = "Uninstall.dat";
inline constexpr char kUninstallLogName[] = "Uninstall.ini";
inline constexpr char kUninstallSection[] = "Uninstall";
inline constexpr int kUninstallPackageLevel = 4;

// Appends one path (already expanded and cleaned) to the log's "Uninstall"
// section: relative to destPath when it lies inside it.
void AddUninstallEntry(TQELIniFile& log, const std::string& destPath, const std::string& path);
