// INI files and string lists from arbitrary bytes: parsing never fails, and a
// saved model reloads to the same model.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "QEL.Classes.StringList.h"
#include "QEL.FileFormats.INI.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TQELIniFile ini;
  std::istringstream in(bytes);
  ini.LoadFromStream(in);
  for (int i = 0; i < ini.SectionCount() && i < 8; ++i) {
    std::string section = ini.SectionNames(i);
    TQELStringList keys;
    ini.ReadKeys(section, keys);
    for (int k = 0; k < keys.Count() && k < 8; ++k) {
      ini.ReadInteger(section, keys.Strings(k), 0);
      ini.ReadRect(section, keys.Strings(k), {});
      std::stringstream s;
      ini.ReadStream(section, keys.Strings(k), s);
    }
  }
  // Round trip through each saved form. Text saved in an ANSI code page may
  // read back as UTF-8 when its bytes happen to be valid UTF-8 (unmarked text
  // is tried as UTF-8 first), so that form only has to load.
  for (TEncoding enc : {TEncoding::Unicode(), TEncoding::UTF8(), TEncoding::UTF8NoMark(), ini.Encoding}) {
    std::string saved = ini.SaveToBytes(&enc);
    TQELIniFile back;
    std::istringstream again(saved);
    back.LoadFromStream(again);
    if (enc.GetKind() != TEncoding::Kind::CodePage && !(back == ini)) std::abort();
  }
  TQELIniFile merged;
  merged.Merge(ini, false);
  merged.Merge(ini, true);

  TQELStringList list;
  std::istringstream lin(bytes);
  list.LoadFromStream(lin);
  list.SortLogical();
  list.RemoveDuplicates();
  return 0;
}
