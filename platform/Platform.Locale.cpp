/*
 * Maps the user's locale environment variables to Windows language identifiers. LangIdFromLocale
 * reduces a POSIX locale name to a language and a country, then scans kLangs for the first
 * matching entry. UserDefaultUILanguage and UserCollationLocale read the environment through
 * FirstSet, and the former falls back to 1033.
 */
#include "Platform.Locale.h"

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace platform {

namespace {

struct LangEntry {
  const char* language;  // ISO 639-1
  const char* country;   // ISO 3166 or "" for the language's default
  int langId;
};

// Primary language with its usual sub-language; a few countries that have
// their own identifier come first.
const LangEntry kLangs[] = {
    {"en", "GB", 2057}, {"pt", "BR", 1046}, {"zh", "TW", 1028}, {"fr", "CA", 3084}, {"es", "MX", 2058},
    {"de", "AT", 3079}, {"de", "CH", 2055}, {"en", "", 1033},   {"ru", "", 1049},   {"de", "", 1031},
    {"fr", "", 1036},   {"es", "", 3082},   {"it", "", 1040},   {"pt", "", 2070},   {"nl", "", 1043},
    {"pl", "", 1045},   {"uk", "", 1058},   {"be", "", 1059},   {"cs", "", 1029},   {"sk", "", 1051},
    {"hu", "", 1038},   {"ro", "", 1048},   {"bg", "", 1026},   {"sr", "", 3098},   {"hr", "", 1050},
    {"sl", "", 1060},   {"el", "", 1032},   {"tr", "", 1055},   {"he", "", 1037},   {"ar", "", 1025},
    {"fa", "", 1065},   {"ja", "", 1041},   {"ko", "", 1042},   {"zh", "", 2052},   {"sv", "", 1053},
    {"da", "", 1030},   {"nb", "", 1044},   {"no", "", 1044},   {"fi", "", 1035},   {"et", "", 1061},
    {"lv", "", 1062},   {"lt", "", 1063},   {"ka", "", 1079},   {"hy", "", 1067},   {"kk", "", 1087},
    {"vi", "", 1066},   {"th", "", 1054},   {"id", "", 1057},   {"hi", "", 1081},
};

// The value of the first variable that is set and not empty.
std::string FirstSet(std::initializer_list<const char*> variables) {
  // A variable set to "" is skipped, so LC_ALL="" does not hide LANG.
  for (const char* var : variables)
    if (const char* v = std::getenv(var); v && *v) return v;
  return std::string();
}

}  // namespace

int LangIdFromLocale(std::string_view locale) {
  // Encoding and modifier are dropped first: "sr_RS.UTF-8@latin" becomes "sr_RS", giving language
  // "sr" and country "RS".
  std::string name(locale.substr(0, locale.find_first_of(".@")));
  std::string language = name.substr(0, name.find('_'));
  std::string country = name.find('_') == std::string::npos ? "" : name.substr(name.find('_') + 1);
  for (auto& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : country) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The first match wins, so country entries must precede the language default: "de_CH" gives
  // 2055, while "de_BE" falls through to {"de", "", 1031}.
  for (const auto& e : kLangs)
    if (language == e.language && (*e.country == '\0' || country == e.country)) return e.langId;
  return 0;
}

int UserDefaultUILanguage() {
  std::string name = FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
  // "C" and "POSIX" match no entry, so LangIdFromLocale gives 0 and the fallback below applies.
  if (name.empty()) return 1033;
  int id = LangIdFromLocale(name);
  return id ? id : 1033;
}

std::string UserCollationLocale() { return FirstSet({"LC_ALL", "LC_COLLATE", "LANG"}); }

}  // namespace platform
