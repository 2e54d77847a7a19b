// The user's interface language as a Windows language identifier (LANGID),
// the form language files record in their "LangId".
#pragma once

#include <string_view>

namespace platform {

// From the first non-empty of LC_ALL, LC_MESSAGES, LANG ("ru_RU.UTF-8" gives
// 1049). "C", "POSIX", unset or an unknown language give 1033 (English, US).
int UserDefaultUILanguage();

// The LANGID of a POSIX locale name ("de_DE.UTF-8", "pt_BR", "fr"); 0 when
// the language is unknown.
int LangIdFromLocale(std::string_view locale);

}  // namespace platform
