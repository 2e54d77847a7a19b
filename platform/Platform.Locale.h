// The user's interface language as a Windows language identifier (LANGID),
// the form language files record in their "LangId".
#pragma once

#include <string>
#include <string_view>

namespace platform {

// From the first non-empty of LC_ALL, LC_MESSAGES, LANG ("ru_RU.UTF-8" gives
// 1049). "C", "POSIX", unset or an unknown language give 1033 (English, US).
int UserDefaultUILanguage();

// The POSIX locale name that orders and case-maps text: the first non-empty
// of LC_ALL, LC_COLLATE, LANG, as it stands ("de_DE.UTF-8"); "" when none is set.
std::string UserCollationLocale();

// The LANGID of a POSIX locale name ("de_DE.UTF-8", "pt_BR", "fr"); 0 when
// the language is unknown.
int LangIdFromLocale(std::string_view locale);

}  // namespace platform
