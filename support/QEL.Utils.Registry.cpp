/*
 * Maps the qeReg helpers onto platform::RegOpen, RegCreate and RegDelete and the methods of
 * platform::RegKey. Each public entry first checks the root against the three predefined keys. It
 * then turns the access word into a view (ViewOf) and a write flag (WantsWrite). Keys are owned
 * through TQELRegKey, so resetting or dropping the pointer closes them. Tree deletion reopens each
 * subkey for reading on the way down and deletes keys on the way back up.
 */
#include "QEL.Utils.Registry.h"

#include <cerrno>
#include <vector>

#include "QEL.Text.h"

namespace {

// In every caller here the root has already passed ValidRoot, so the default branch serves
// HKEY_LOCAL_MACHINE.
platform::RegRoot RootOf(TQELRegRoot root) {
  switch (root) {
    case HKEY_CURRENT_USER: return platform::RegRoot::CurrentUser;
    case HKEY_USERS: return platform::RegRoot::Users;
    default: return platform::RegRoot::LocalMachine;
  }
}

bool ValidRoot(TQELRegRoot root) {
  return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE || root == HKEY_USERS;
}

// Only KEY_WOW64_64KEY selects the 64-bit view; any other word, KEY_WOW64_32KEY included, gives
// the 32-bit one.
platform::RegView ViewOf(unsigned access) {
  return (access & KEY_WOW64_64KEY) ? platform::RegView::View64 : platform::RegView::View32;
}

// KEY_READ (0x20019) has neither bit, so it opens the key read-only; KEY_WRITE (0x20006) has both
// bits and asks for write access.
bool WantsWrite(unsigned access) { return access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY); }

// Deletes the subkeys of key (last first), then the key itself.
bool DeleteTree(TQELRegRoot root, unsigned access, const std::string& path) {
  TQELRegKey key = qeRegOpenKey(root, path, KEY_READ | (access & KEY_WOW64_64KEY));
  if (!key) return false;
  std::vector<std::string> names;
  key->SubKeys(names);
  // Counting down from size() visits the last name first and never enters the loop for an empty
  // list. The results of the subkey deletions go unchecked: a leftover subkey makes the final
  // delete fail anyway.
  for (size_t i = names.size(); i-- > 0;) {
    // The name is read into a buffer of 64 characters: longer names do not fit.
    if (Utf16Length(names[i]) >= 64) continue;
    DeleteTree(root, access, path + "\\" + names[i]);
  }
  // The handle opened for listing is closed before the key itself is deleted.
  key.reset();
  return platform::RegDelete(RootOf(root), ViewOf(access), path);
}

}  // namespace

TQELRegKey qeRegOpenKey(TQELRegRoot root, std::string_view path, unsigned access) {
  if (!ValidRoot(root)) {
    errno = EINVAL;
    return nullptr;
  }
  return platform::RegOpen(RootOf(root), ViewOf(access), path, WantsWrite(access));
}

TQELRegKey qeRegOpenKeyForRead(TQELRegRoot root, std::string_view path, unsigned extraAccess) {
  return qeRegOpenKey(root, path, KEY_READ | extraAccess);
}

TQELRegKey qeRegOpenKeyForWrite(TQELRegRoot root, std::string_view path, bool create, unsigned extraAccess) {
  TQELRegKey key = qeRegOpenKey(root, path, KEY_READ | KEY_WRITE | extraAccess);
  // Creation is tried only after opening fails, and only extraAccess chooses the view.
  if (!key && create) key = qeRegCreateKey(root, path, extraAccess);
  return key;
}

TQELRegKey qeRegCreateKey(TQELRegRoot root, std::string_view path, unsigned extraAccess) {
  if (!ValidRoot(root)) {
    errno = EINVAL;
    return nullptr;
  }
  return platform::RegCreate(RootOf(root), ViewOf(extraAccess), path);
}

void qeRegCloseKey(TQELRegKey& key) { key.reset(); }

std::string qeRegReadStr(const TQELRegKey& key, std::string_view name) {
  platform::RegValue v;
  if (!key || !key->Read(name, v)) return std::string();
  if (v.type != platform::RegType::String && v.type != platform::RegType::ExpandString) return std::string();
  // Stored text may carry its terminating NUL: "abc\0" comes back as "abc".
  size_t nul = v.text.find('\0');
  if (nul != std::string::npos) v.text.resize(nul);
  return v.text;
}

std::string qeRegReadStr(TQELRegRoot root, std::string_view path, std::string_view name, unsigned extraAccess) {
  TQELRegKey key = qeRegOpenKeyForRead(root, path, extraAccess);
  return qeRegReadStr(key, name);
}

int qeRegReadInt(const TQELRegKey& key, std::string_view name, int def) {
  platform::RegValue v;
  if (!key || !key->Read(name, v) || v.type != platform::RegType::DWord) return def;
  // The 32-bit pattern is reinterpreted as int: 0xFFFFFFFF reads as -1, which matches what
  // qeRegWriteInt stores for -1.
  return static_cast<int>(v.dword);
}

bool qeRegWriteStr(const TQELRegKey& key, std::string_view name, std::string_view text) {
  if (!key) return false;
  platform::RegValue v;
  v.type = platform::RegType::String;
  v.text = std::string(text);
  return key->Write(name, v);
}

bool qeRegWriteInt(const TQELRegKey& key, std::string_view name, int value) {
  if (!key) return false;
  platform::RegValue v;
  v.type = platform::RegType::DWord;
  v.dword = static_cast<std::uint32_t>(value);
  return key->Write(name, v);
}

bool qeRegDeleteValue(const TQELRegKey& key, std::string_view name) { return key && key->DeleteValue(name); }

bool qeRegDeleteKey(TQELRegRoot root, std::string_view path, unsigned extraAccess) {
  // Unlike the open helpers, an invalid root gives false here without setting errno.
  if (!ValidRoot(root)) return false;
  return platform::RegDelete(RootOf(root), ViewOf(extraAccess), path);
}

bool qeRegDeleteKeyTree(TQELRegRoot root, std::string_view path, unsigned extraAccess) {
  // An empty path is refused, so the root key itself is never the target of a tree deletion.
  if (!ValidRoot(root) || path.empty()) return false;
  return DeleteTree(root, extraAccess, std::string(path));
}

bool qeRegEnumKeys(TQELRegRoot root, std::string_view path, const std::function<void(const std::string&)>& callback,
                   unsigned extraAccess) {
  TQELRegKey key = qeRegOpenKeyForRead(root, path, extraAccess);
  if (!key) return false;
  std::vector<std::string> names;
  key->SubKeys(names);
  for (const auto& n : names) callback(n);
  return true;
}
