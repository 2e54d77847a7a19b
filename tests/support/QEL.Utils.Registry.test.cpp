#include "QEL.Utils.Registry.h"

#include <gtest/gtest.h>

#include "TestSandbox.h"

namespace {

class RegistryTest : public TestSandbox {};

constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MyPlayer";

TEST_F(RegistryTest, WriteAndReadValues) {
  EXPECT_FALSE(qeRegOpenKeyForRead(HKEY_LOCAL_MACHINE, kUninstall));
  TQELRegKey key = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, kUninstall, false);
  EXPECT_FALSE(key);
  key = qeRegOpenKeyForWrite(HKEY_LOCAL_MACHINE, kUninstall, true);
  ASSERT_TRUE(key);
  EXPECT_TRUE(qeRegWriteInt(key, "NoModify", 1));
  EXPECT_TRUE(qeRegWriteInt(key, "Negative", -2));
  EXPECT_TRUE(qeRegWriteStr(key, "DisplayName", "My Player"));
  EXPECT_TRUE(qeRegWriteStr(key, "Cut", std::string("before\0after", 12)));
  EXPECT_TRUE(qeRegWriteStr(key, "Expand", "%USERPROFILE%\\AppData"));
  qeRegCloseKey(key);
  EXPECT_FALSE(key);
  EXPECT_FALSE(qeRegWriteStr(key, "x", "y"));
  EXPECT_FALSE(qeRegWriteInt(key, "x", 1));

  TQELRegKey ro = qeRegOpenKeyForRead(HKEY_LOCAL_MACHINE, "SOFTWARE/microsoft/Windows/CurrentVersion/Uninstall/myplayer");
  ASSERT_TRUE(ro);
  EXPECT_EQ(qeRegReadStr(ro, "displayname"), "My Player");
  EXPECT_EQ(qeRegReadStr(ro, "Cut"), "before");
  EXPECT_EQ(qeRegReadStr(ro, "Expand"), "%USERPROFILE%\\AppData");
  EXPECT_EQ(qeRegReadStr(ro, "NoModify"), "");  // not a text
  EXPECT_EQ(qeRegReadStr(ro, "Missing"), "");
  EXPECT_EQ(qeRegReadInt(ro, "NoModify", 7), 1);
  EXPECT_EQ(qeRegReadInt(ro, "Negative", 7), -2);
  EXPECT_EQ(qeRegReadInt(ro, "DisplayName", 7), 7);  // not a number
  EXPECT_EQ(qeRegReadInt(nullptr, "x", 3), 3);
  EXPECT_FALSE(qeRegWriteStr(ro, "x", "y"));  // opened for reading
  EXPECT_EQ(qeRegReadStr(HKEY_LOCAL_MACHINE, kUninstall, "DisplayName"), "My Player");
  // The 64-bit view is another tree.
  EXPECT_EQ(qeRegReadStr(HKEY_LOCAL_MACHINE, kUninstall, "DisplayName", KEY_WOW64_64KEY), "");
  TQELRegKey k64 = qeRegCreateKey(HKEY_LOCAL_MACHINE, kUninstall, KEY_WOW64_64KEY);
  ASSERT_TRUE(k64);
  EXPECT_TRUE(qeRegWriteStr(k64, "DisplayName", "64"));
  EXPECT_EQ(qeRegReadStr(HKEY_LOCAL_MACHINE, kUninstall, "DisplayName", KEY_WOW64_64KEY), "64");
  EXPECT_EQ(qeRegReadStr(HKEY_LOCAL_MACHINE, kUninstall, "DisplayName"), "My Player");
  EXPECT_FALSE(qeRegOpenKey(TQELRegRoot(99), "x", KEY_READ));
}

TEST_F(RegistryTest, DeleteKeyTreeRemovesAnyDepthButNotLongNames) {
  for (const char* path : {"Tree\\a\\b\\c\\d", "Tree\\a\\x", "Tree\\z"}) ASSERT_TRUE(qeRegCreateKey(HKEY_USERS, path));
  qeRegWriteStr(qeRegOpenKeyForWrite(HKEY_USERS, "Tree\\a\\b", false), "v", "w");
  EXPECT_FALSE(qeRegDeleteKey(HKEY_USERS, "Tree"));  // has subkeys
  EXPECT_TRUE(qeRegDeleteKeyTree(HKEY_USERS, "tree"));
  EXPECT_FALSE(qeRegOpenKeyForRead(HKEY_USERS, "Tree"));
  EXPECT_FALSE(qeRegDeleteKeyTree(HKEY_USERS, "Tree"));
  EXPECT_FALSE(qeRegDeleteKeyTree(HKEY_USERS, ""));

  std::string name63(63, 'n'), name64(64, 'm');
  ASSERT_TRUE(qeRegCreateKey(HKEY_USERS, "Long\\" + name63 + "\\inner"));
  ASSERT_TRUE(qeRegCreateKey(HKEY_USERS, "Long\\" + name64 + "\\inner"));
  ASSERT_TRUE(qeRegCreateKey(HKEY_USERS, "Long\\short"));
  EXPECT_FALSE(qeRegDeleteKeyTree(HKEY_USERS, "Long"));
  std::vector<std::string> left;
  EXPECT_TRUE(qeRegEnumKeys(HKEY_USERS, "Long", [&](const std::string& n) { left.push_back(n); }));
  EXPECT_EQ(left, std::vector<std::string>{name64});
  EXPECT_TRUE(qeRegOpenKeyForRead(HKEY_USERS, "Long\\" + name64 + "\\inner"));
}

TEST_F(RegistryTest, EnumKeys) {
  for (const char* sub : {"S-1-5-21-1001", "S-1-5-18", "s-1-5-21-1001.bak"})
    ASSERT_TRUE(qeRegCreateKey(HKEY_LOCAL_MACHINE, std::string("ProfileList\\") + sub));
  std::vector<std::string> names;
  EXPECT_TRUE(qeRegEnumKeys(HKEY_LOCAL_MACHINE, "ProfileList", [&](const std::string& n) { names.push_back(n); }));
  EXPECT_EQ(names, (std::vector<std::string>{"S-1-5-18", "S-1-5-21-1001", "s-1-5-21-1001.bak"}));
  EXPECT_FALSE(qeRegEnumKeys(HKEY_LOCAL_MACHINE, "Missing", [](const std::string&) {}));
  EXPECT_TRUE(qeRegDeleteKey(HKEY_LOCAL_MACHINE, "ProfileList\\S-1-5-18"));
  EXPECT_FALSE(qeRegDeleteKey(HKEY_LOCAL_MACHINE, "ProfileList\\S-1-5-18"));
}

}  // namespace
