// Skins from arbitrary bytes: loading never fails other than with a line's
// error, a failed load keeps the skin it had, every item a loaded skin lists
// resolves, and loading is deterministic.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QEL.Skins.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TQELSkin skin;
  std::string error;
  if (!skin.Load("Kept #010203\nAlias = Kept", error)) std::abort();
  if (!skin.Load(text, error)) {
    if (error.rfind("Skin, line ", 0) != 0) std::abort();
    if (skin.Count() != 2 || !(skin.Color("Alias", {}) == TQELSkinColor{255, 1, 2, 3})) std::abort();
    return 0;
  }
  if (skin.Count() > TQELSkin::MaxItems) std::abort();
  TQELSkin again;
  if (!again.Load(text, error) || again.Identifiers() != skin.Identifiers()) std::abort();
  for (const std::string& id : skin.Identifiers()) {
    const TQELSkinValue* v = skin.Find(id);
    if (!v || !(*v == *again.Find(id))) std::abort();
    skin.Color(id, {});
    skin.Font(id, {});
    skin.Margins(id, {});
    skin.Integer(id, 0);
    skin.Texture(id, "");
  }
  return 0;
}
