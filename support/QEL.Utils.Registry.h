// The registry helpers over the platform's settings store.
//
// Roots are the predefined keys; the access word selects writing
// (KEY_WRITE bits) and the view (KEY_WOW64_64KEY for the 64-bit view, else
// the 32-bit one). Key paths may use "\" or "/". Names are found without
// regard to case. No helper raises; failures give nothing / false / the
// default.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform.h"

enum TQELRegRoot : unsigned { HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2, HKEY_USERS = 3 };

constexpr unsigned KEY_QUERY_VALUE = 0x0001;
constexpr unsigned KEY_SET_VALUE = 0x0002;
constexpr unsigned KEY_CREATE_SUB_KEY = 0x0004;
constexpr unsigned KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr unsigned KEY_WOW64_64KEY = 0x0100;
constexpr unsigned KEY_WOW64_32KEY = 0x0200;
constexpr unsigned KEY_READ = 0x20019;
constexpr unsigned KEY_WRITE = 0x20006;
constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

using TQELRegKey = std::unique_ptr<platform::RegKey>;

TQELRegKey qeRegOpenKey(TQELRegRoot root, std::string_view path, unsigned access);
TQELRegKey qeRegOpenKeyForRead(TQELRegRoot root, std::string_view path, unsigned extraAccess = 0);
// Read and write access; when that fails and create is set, the key is created.
TQELRegKey qeRegOpenKeyForWrite(TQELRegRoot root, std::string_view path, bool create, unsigned extraAccess = 0);
TQELRegKey qeRegCreateKey(TQELRegRoot root, std::string_view path, unsigned extraAccess = 0);
void qeRegCloseKey(TQELRegKey& key);

// "" unless the value exists as REG_SZ or REG_EXPAND_SZ; the text up to its
// first NUL, environment references left as they are.
std::string qeRegReadStr(const TQELRegKey& key, std::string_view name);
std::string qeRegReadStr(TQELRegRoot root, std::string_view path, std::string_view name, unsigned extraAccess = 0);
// def unless the value is a REG_DWORD.
int qeRegReadInt(const TQELRegKey& key, std::string_view name, int def);
bool qeRegWriteStr(const TQELRegKey& key, std::string_view name, std::string_view text);
bool qeRegWriteInt(const TQELRegKey& key, std::string_view name, int value);
bool qeRegDeleteValue(const TQELRegKey& key, std::string_view name);

// Deletes a key without subkeys.
bool qeRegDeleteKey(TQELRegRoot root, std::string_view path, unsigned extraAccess = 0);
// Deletes a key with all its subkeys, the last subkey first. A subkey whose
// name has 64 or more characters cannot be read and stays, so the key's own
// deletion then fails. False for an empty path or a key that cannot be opened.
bool qeRegDeleteKeyTree(TQELRegRoot root, std::string_view path, unsigned extraAccess = 0);
// Calls back with the name of every subkey (sorted without regard to case);
// true when the key opened.
bool qeRegEnumKeys(TQELRegRoot root, std::string_view path, const std::function<void(const std::string&)>& callback,
                   unsigned extraAccess = 0);
