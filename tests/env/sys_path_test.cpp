/*
 * Checks the folders derived from the installation path, which is read from a registry export file
 * that the VELMORA_REGISTRY variable names. The SysPath fixture points the variable at a file in a
 * temporary folder, and its tests write that file before asking for a path, or leave it out to get
 * the fallback. The remaining tests cover the helper that adds a separator and the reader beneath,
 * which also handles numbers and defaults.
 */
#include "env/sys_path.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

using test::ScopedVariable;
using test::TempDir;
using test::WriteFile;

class SysPath : public ::testing::Test {
 protected:
  void WriteRegistry(const std::string& body) {
    WriteFile(file_, "Windows Registry Editor Version 5.00\r\n\r\n" + body);
  }
  // The order of these three members matters: the file name is built from the folder, and the
  // variable is set from the file name.
  TempDir dir_;
  std::string file_ = dir_ / "velmora.reg";
  ScopedVariable env_{"VELMORA_REGISTRY", file_.c_str()};
};

TEST_F(SysPath, DerivesTheFoldersFromTheInstallationPath) {
  struct Case {
    // Escaped twice, once for C++ and once for the registry file: four backslashes here are two in
    // the file and one in the value read.
    const char* value;  // as written in the file
    const char* sys_path;
  };
  const Case cases[] = {
      {"/opt/fin", "/opt/fin/TWSystem"},
      {"/opt/fin/", "/opt/fin/TWSystem"},
      {"/opt/fin\\\\", "/opt/fin\\/TWSystem"},  // a backslash is no separator here
      {"/opt/fin ", "/opt/fin /TWSystem"},      // nor is the value trimmed
      {"", "/TWSystem"},
      {"/opt/\\\"q\\\"", "/opt/\"q\"/TWSystem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\r\n\"Path\"=\"" +
                  std::string(c.value) + "\"\r\n");
    EXPECT_EQ(GetSysPath(), c.sys_path);
    EXPECT_EQ(GetWebPath(), std::string(c.sys_path) + "/TWWEB");
    EXPECT_EQ(GetSubSystemPath(0), std::string(c.sys_path) + "/TWCOM");
    EXPECT_EQ(GetSubSystemPath(1), std::string(c.sys_path) + "/TWWEB");
    EXPECT_EQ(GetSubSystemPath(2), std::string(c.sys_path) + "/TWWareHouse");
    // An index outside 0 to 2 gives an empty string, not an error.
    EXPECT_EQ(GetSubSystemPath(3), "");
    EXPECT_EQ(GetSubSystemPath(-1), "");
  }
}

// A missing file, key or value is no failure: the path counts as empty, and the folder becomes
// "/TWSystem".
TEST_F(SysPath, MissingFileKeyOrValueGivesTheEmptyInstallationPath) {
  EXPECT_EQ(GetSysPath(), "/TWSystem");  // no file yet
  WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\OTHER]\r\n\"Path\"=\"/x\"\r\n");
  EXPECT_EQ(GetSysPath(), "/TWSystem");
  WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\r\n\"Other\"=\"/x\"\r\n");
  EXPECT_EQ(GetSysPath(), "/TWSystem");
  // The 64-bit view's key is never read here.
  WriteRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TARNWICK\\TWPRODUCT]\r\n\"Path\"=\"/w\"\r\n");
  EXPECT_FALSE(IsWow64System());
  EXPECT_EQ(GetSysPath(), "/TWSystem");
}

TEST_F(SysPath, EveryCallReadsTheFileAnew) {
  WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\r\n\"Path\"=\"/a\"\r\n");
  EXPECT_EQ(GetSysPath(), "/a/TWSystem");
  // Key and value names are matched ignoring case; the last of repeated values wins.
  WriteRegistry(
      "[hkey_local_machine\\software\\tarnwick\\twproduct]\r\n\"PATH\"=\"/b\"\r\n"
      "\"Path\"=\"/c\"\r\n");
  EXPECT_EQ(GetSysPath(), "/c/TWSystem");
}

TEST_F(SysPath, ARewriteOfTheSameSizeAtOnceIsSeenToo) {
  // The contents differ by one letter and follow each other at once, so a cache that trusted file
  // size and a coarse modification time would return the previous path. The second "/b" returns to
  // a value seen before.
  for (const char* path : {"/a", "/b", "/c", "/b"}) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\r\n\"Path\"=\"" +
                  std::string(path) + "\"\r\n");
    EXPECT_EQ(GetSysPath(), std::string(path) + "/TWSystem");
    EXPECT_EQ(GetSysPath(), std::string(path) + "/TWSystem");
  }
}

// Only "/" counts as a separator, so a trailing backslash still gets one added, and the empty path
// becomes the root.
TEST(AddBackslash, EnsuresOneTrailingSeparator) {
  EXPECT_EQ(AddBackslash(""), "/");
  EXPECT_EQ(AddBackslash("/a"), "/a/");
  EXPECT_EQ(AddBackslash("/a/"), "/a/");
  EXPECT_EQ(AddBackslash("a\\"), "a\\/");
}

// The older REGEDIT4 header and bare line feeds are accepted as well. A dword is hexadecimal, so
// 0000001e reads as 16 + 14 = 30. A semicolon starts a comment at the head of a line but is plain
// text inside a quoted value.
TEST(Registry, ReadsStringsNumbersAndDefaults) {
  TempDir dir;
  std::string file = dir / "r.reg";
  ScopedVariable env("VELMORA_REGISTRY", file.c_str());
  WriteFile(file,
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\n"
            "; a comment\n\"OfficeTimeout\"=dword:0000001e\n\"Name\"=\"a=b;c\"\n");
  RegistryReader reader;
  EXPECT_EQ(reader.Read(kProductKey, "OfficeTimeout", Variant(0)).ToLong(), 30);
  EXPECT_EQ(reader.Read(kProductKey, "Name", Variant("")).ToString(), "a=b;c");
  EXPECT_EQ(reader.Read(kProductKey, "Missing", Variant("dflt")).ToString(), "dflt");
  // The number comes back as decimal text, and the stored value wins over the default of "120";
  // the next name is not in the file, so its default is returned.
  EXPECT_EQ(ReadProductSetting("OfficeTimeout", "120"), "30");
  EXPECT_EQ(ReadProductSetting("OfficeMaxTasks", "200"), "200");
}

}  // namespace
}  // namespace velmora
