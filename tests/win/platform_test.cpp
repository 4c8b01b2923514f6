// The Windows platform layer on the real system: the registry in both views, files with
// UTF-16 paths and the classic error numbers, the 64-bit test, random bytes, the module's
// folder and the clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "env/sys_path.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/file_system.h"
#include "platform/private_folder.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/win/utf16.h"
#include "service/leftovers.h"
#include "support/fault_injection_env.h"
#include "support/win_fixtures.h"
// After the project's headers: windows.h would rename their DeleteFile (a macro).
#include <windows.h>
#undef DeleteFile

namespace velmora {
namespace {

using test::CaptureError;
using test::TempDir;

// The full path of the product key inside the 32-bit view, so that a test can read that view
// through RegistryReader by naming it, next to kProductKey for the native one.
constexpr const char* kWowKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\TARNWICK\\TWPRODUCT";

// Asks Windows itself and not fs::FileExists, so a check does not lean on the calls under test.
// Files and folders both count as existing, and any failure to get the attributes counts as
// absent.
bool ExistsW(const std::string& path) {
  return GetFileAttributesW(win::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WinSystem, SixtyFourBitWindowsUnderWine) {
  // A 64-bit program on 64-bit Windows, as under Wine: the product key is read in the
  // 32-bit programs' view.
  EXPECT_TRUE(sys::Is64BitWindows());
  EXPECT_TRUE(IsWow64System());
}

TEST(WinSystem, SeparatorAndJoining) {
  EXPECT_EQ(sys::kPathSeparator, '\\');
  EXPECT_EQ(sys::JoinPath("D:\\Apps\\Fin\\TWSystem", "TWWEB"), "D:\\Apps\\Fin\\TWSystem\\TWWEB");
  EXPECT_EQ(sys::JoinFolder("D:\\x", "tmpDoc"), "D:\\x\\tmpDoc\\");
  // Only a backslash at the very end counts as a separator already there: "Fin\" stays as it is,
  // while "Fin/" gets one more character and an empty path becomes a lone backslash.
  EXPECT_EQ(AddBackslash("D:\\Apps\\Fin"), "D:\\Apps\\Fin\\");
  EXPECT_EQ(AddBackslash("D:\\Apps\\Fin\\"), "D:\\Apps\\Fin\\");
  EXPECT_EQ(AddBackslash("D:\\Apps\\Fin/"), "D:\\Apps\\Fin/\\");
  EXPECT_EQ(AddBackslash(""), "\\");
}

TEST(WinSystem, RandomBytesDiffer) {
  // The set drops equal draws, so eight entries mean that no two matched. A buffer left unfilled
  // would give the same sixteen zero bytes each time and a set of one.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string bytes(16, '\0');
    sys::RandomBytes(bytes.data(), bytes.size());
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// The owner line with one field replaced.
std::string OwnerWith(std::size_t field, const std::string& value) {
  // Splits at blanks and joins with single ones, counting fields from 0. The cases below rely on
  // field 0 being the process id, 1 its creation time and 4 the host.
  std::istringstream in(sys::ProcessOwner());
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // at() throws when the line has too few fields, so a changed owner format fails the test instead
  // of writing past the end.
  fields.at(field) = value;
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : " ") + f;
  return line;
}

TEST(WinSystem, AnOwnerLineTellsWhetherItsProcessRuns) {
  struct Case {
    std::string owner;
    sys::OwnerState state;
  };
  // The id 4294967280 still fits in 32 bits, so that line parses and fails only because no such
  // process runs. A line from another host is kElsewhere, as its id means nothing on this machine,
  // and a line with too few fields is unreadable, not gone.
  const Case cases[] = {
      {sys::ProcessOwner(), sys::OwnerState::kRunning},
      // This process's id with another creation time: one that ended, whose id came again.
      {OwnerWith(1, "1234"), sys::OwnerState::kGone},
      {OwnerWith(0, "4294967280"), sys::OwnerState::kGone},
      {OwnerWith(4, "another-host"), sys::OwnerState::kElsewhere},
      {"", sys::OwnerState::kUnreadable},
      {"12 34", sys::OwnerState::kUnreadable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sys::OwnerOf(c.owner), c.state) << c.owner;
  }
}

TEST(WinSystem, WhatAnEndedProcessLeftIsSweptAndALiveOnesStays) {
  TempDir dir;
  const std::string staging = dir / "staging";
  const std::string folders = dir / "folders";
  fs::CreateFolder(staging);
  fs::CreateFolder(folders);
  const std::string staged = "rpt20240131174502_0123456789abcdef_";
  const std::string random = "0123456789abcdef01234567";
  // deadbeef ended; this process still runs.
  for (const std::string& folder : {staging, folders}) {
    // The creation time 1234 does not match this process's, so the owner counts as ended although
    // its id is in use. The file name's tag, deadbeef, ties the owner file to the entries below
    // that carry the same tag.
    test::WriteFile(folder + "\\.velmora-run-deadbeef", OwnerWith(1, "1234") + "\n");
  }
  test::WriteFile(staging + "\\" + staged + "deadbeef.DOC", "x");
  // No owner file exists for 1badcafe, so nothing shows that its process ended, and the sweep has
  // to leave this file alone.
  test::WriteFile(staging + "\\" + staged + "1badcafe.DOC", "x");
  fs::CreateFolder(folders + "\\.velmora-deadbeef-" + random);
  fs::CreateFolder(folders + "\\.velmora-deadbeef-" + random + "\\page_files");
  // A file two levels down makes the sweep remove a whole tree, not just an empty folder.
  test::WriteFile(folders + "\\.velmora-deadbeef-" + random + "\\page_files\\p.png", "x");
  // Carries the ended tag, but is a plain file in a place swept for private folders only, so it
  // must stay.
  test::WriteFile(folders + "\\" + staged + "deadbeef.asp", "a page");
  {
    // The holds come before anything this process creates, and live is declared after both. Locals
    // are destroyed in reverse, so the private folder is gone before folder_hold ends and looks
    // for what is left.
    leftovers::Hold staging_hold(staging, leftovers::Kind::kStagingFiles);
    leftovers::Hold folder_hold(folders, leftovers::Kind::kPrivateFolders);
    fs::PrivateFolder live(folders, leftovers::Tag());
    const std::string own = staging + "\\" + staged + leftovers::Tag() + ".DOC";
    test::WriteFile(own, "x");
    leftovers::Sweep(staging, leftovers::Kind::kStagingFiles);
    leftovers::Sweep(folders, leftovers::Kind::kPrivateFolders);
    EXPECT_FALSE(ExistsW(staging + "\\" + staged + "deadbeef.DOC"));
    EXPECT_FALSE(ExistsW(folders + "\\.velmora-deadbeef-" + random));
    EXPECT_FALSE(ExistsW(staging + "\\.velmora-run-deadbeef"));
    EXPECT_FALSE(ExistsW(folders + "\\.velmora-run-deadbeef"));
    EXPECT_TRUE(ExistsW(staging + "\\" + staged + "1badcafe.DOC"));
    EXPECT_TRUE(ExistsW(folders + "\\" + staged + "deadbeef.asp"));
    EXPECT_TRUE(ExistsW(own));
    // An empty name gives the path of the private folder itself.
    EXPECT_TRUE(ExistsW(live.PathOf("")));
    EXPECT_TRUE(ExistsW(staging + "\\.velmora-run-" + leftovers::Tag()));
    // No object owns this file, so it is deleted by hand. It has to go before staging_hold ends,
    // because the owner file is expected to vanish only when nothing of this process is left.
    fs::DeleteFile(own);
  }
  // Its last hold gone with nothing of it left, this process's owner files go too.
  EXPECT_FALSE(ExistsW(staging + "\\.velmora-run-" + leftovers::Tag()));
  EXPECT_FALSE(ExistsW(folders + "\\.velmora-run-" + leftovers::Tag()));
}

// An owner file is read through the reparse point itself, only when it is a plain file of
// this user's, and never beyond the limit, whatever its size.
TEST(WinSystem, ASmallFileOfThisUsersIsReadOnlyUpToTheLimit) {
  TempDir dir;
  const std::string own = dir / "own";
  test::WriteFile(own, "1 2 - - host\n");
  const std::string large = dir / "large";
  test::WriteFile(large, std::string(4096, 'x'));
  const std::string folder = dir / "folder";
  fs::CreateFolder(folder);
  struct Case {
    std::string path;
    bool read;
    std::uint64_t size;
    std::size_t text;
  };
  // For the large file, size reports all 4096 bytes while the text stops at the limit of 512, so a
  // caller can tell that it was cut. The zeros of the unread cases are never compared.
  const Case cases[] = {
      {own, true, 13, 13},
      {large, true, 4096, 512},
      {folder, false, 0, 0},
      {dir / "missing", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto start = CurrentEnv().ReadOwnFile(c.path, 512);
    ASSERT_EQ(start.has_value(), c.read) << c.path;
    if (!start) continue;
    EXPECT_EQ(start->size, c.size) << c.path;
    EXPECT_EQ(start->text.size(), c.text) << c.path;
    // A lower bound only: it catches a time left at zero.
    EXPECT_GT(start->modified, 1500000000) << c.path;
  }
  EXPECT_EQ(CurrentEnv().ReadOwnFile(own, 512)->text, "1 2 - - host\n");
  EXPECT_TRUE(CurrentEnv().IsOwnEntry(own));
  // A folder counts as this user's entry, although ReadOwnFile refuses to read it.
  EXPECT_TRUE(CurrentEnv().IsOwnEntry(folder));
  EXPECT_FALSE(CurrentEnv().IsOwnEntry(dir / "missing"));
}

TEST(WinSystem, ModuleFolderIsTheProgramsFolder) {
  // The core is linked into the program, so its module is the program.
  wchar_t path[MAX_PATH];
  // The returned length leaves out the terminating null, so the view of n characters below is
  // exactly the path.
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string exe = win::Narrow(std::wstring_view(path, n));
  EXPECT_EQ(sys::ModuleFolder(), exe.substr(0, exe.rfind('\\')));
}

TEST(WinSystem, ClockIsTheLocalTime) {
  // Taken before the clock under test is read. The years agree unless the year turns between the
  // two calls; the other fields are only checked for their ranges.
  SYSTEMTIME before;
  GetLocalTime(&before);
  LocalTime now = Env::Default()->Now();
  EXPECT_EQ(now.year, before.wYear);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
}

// The registry as reg.exe wrote it, in both views.
class WinRegistry : public ::testing::Test {
 protected:
  // The registry outlives the process, so values left here would leak into later tests and runs.
  // The flag picks the view, true for the 32-bit one. Values that a test never set are deleted
  // here too.
  void TearDown() override {
    test::DeleteProductValue("Path", false);
    test::DeleteProductValue("Path", true);
    test::DeleteProductValue("Sample", true);
    test::DeleteProductValue("Count", true);
  }
};

TEST_F(WinRegistry, SysPathComesFromTheWow6432NodeViewOnly) {
  // The two views hold different paths, so the result shows which one was read.
  test::SetProductValue("Path", "C:\\Native\\Fin", false);
  test::SetProductValue("Path", "D:\\Apps\\Fin", true);
  EXPECT_EQ(GetSysPath(), "D:\\Apps\\Fin\\TWSystem");
  EXPECT_EQ(GetWebPath(), "D:\\Apps\\Fin\\TWSystem\\TWWEB");
  EXPECT_EQ(GetSubSystemPath(0), "D:\\Apps\\Fin\\TWSystem\\TWCOM");
  EXPECT_EQ(GetSubSystemPath(2), "D:\\Apps\\Fin\\TWSystem\\TWWareHouse");
  EXPECT_EQ(GetSubSystemPath(3), "");

  // Only the one view is read, even when the value is missing there.
  test::DeleteProductValue("Path", true);
  // The native view still holds C:\Native\Fin here, yet the result is built on an empty path and
  // not on that one.
  EXPECT_EQ(GetSysPath(), "\\TWSystem");
  EXPECT_EQ(GetWebPath(), "\\TWSystem\\TWWEB");
}

TEST_F(WinRegistry, ReadsBothViewsByTheirKeyPaths) {
  test::SetProductValue("Path", "C:\\Native\\Fin\\", false);
  test::SetProductValue("Path", "D:\\Apps\\Fin\\", true);
  RegistryReader reader;
  // A failed read would show up as "none". The value comes back as stored, with its final
  // backslash, which GetSysPath below must not double.
  EXPECT_EQ(reader.Read(kProductKey, "Path", Variant("none")).ToString(), "C:\\Native\\Fin\\");
  EXPECT_EQ(reader.Read(kWowKey, "path", Variant("none")).ToString(), "D:\\Apps\\Fin\\");
  // The short root name works like the long one, and the case of key and value names does not
  // matter.
  EXPECT_EQ(reader.Read("HKLM\\SOFTWARE\\WOW6432NODE\\tarnwick\\twproduct", "PATH", Variant(""))
                .ToString(),
            "D:\\Apps\\Fin\\");
  EXPECT_EQ(GetSysPath(), "D:\\Apps\\Fin\\TWSystem");
}

TEST_F(WinRegistry, MissingKeysAndValuesGiveTheDefault) {
  RegistryReader reader;
  EXPECT_EQ(reader.Read(kWowKey, "Nothing", Variant("fallback")).ToString(), "fallback");
  EXPECT_EQ(
      reader.Read("HKEY_LOCAL_MACHINE\\SOFTWARE\\NoSuchVendor\\X", "Path", Variant("")).ToString(),
      "");
  // An unknown root name gives the default just as a missing key or value does, without an error.
  EXPECT_EQ(reader.Read("HKEY_NOWHERE\\X", "Path", Variant("d")).ToString(), "d");
}

TEST_F(WinRegistry, TextSurvivesInUtf16AndNumbersAreNumbers) {
  const std::string chinese = "D:\\报表\\财务 Fin";
  test::SetProductValue("Sample", chinese, true);
  // Written by reg.exe as a REG_DWORD, with /reg:32 choosing the view that kWowKey names. If this
  // fails, the reads below mean nothing, hence the ASSERT.
  ASSERT_EQ(test::RunReg({"add", test::kProductKeyReg, "/v", "Count", "/t", "REG_DWORD", "/d", "42",
                          "/f", "/reg:32"}),
            0);
  RegistryReader reader;
  EXPECT_EQ(reader.Read(kWowKey, "Sample", Variant("")).ToString(), chinese);
  Variant count = reader.Read(kWowKey, "Count", Variant(""));
  EXPECT_EQ(count.type(), Variant::Type::Long);
  EXPECT_EQ(count.ToLong(), 42);
}

// Files: the classic numbers on the Windows errors, UTF-16 names, forced deletes.
TEST(WinFiles, FoldersAndFilesWithChineseNames) {
  TempDir dir;
  const std::string folder = dir / "" + "报表 文件夹";
  EXPECT_FALSE(fs::FolderExists(folder));
  // The final backslash is accepted, and the folder is then found by its name without it.
  fs::CreateFolder(folder + "\\");
  EXPECT_TRUE(fs::FolderExists(folder));
  EXPECT_FALSE(fs::FileExists(folder));
  fs::CreateFolder(folder);  // already there: nothing happens

  const std::string file = folder + "\\财务报表.DOC";
  {
    fs::BinaryFile out(file);
    // The zero byte would end a C string and the 0x0A would grow a 0x0D in text mode, so getting
    // the same six bytes back shows that the write is binary.
    const std::uint8_t bytes[] = {0xD0, 0xCF, 0x11, 0xE0, 0x00, 0x0A};
    out.Write(bytes, sizeof bytes);
    out.Close();
  }
  EXPECT_TRUE(fs::FileExists(file));
  EXPECT_TRUE(ExistsW(file));
  EXPECT_EQ(test::ReadFile(file), std::string("\xD0\xCF\x11\xE0\x00\x0A", 6));
  // An existing name is an ordinary answer of false, not an error.
  EXPECT_FALSE(fs::CreateNewFile(file));
  fs::DeleteFile(file);
  EXPECT_FALSE(ExistsW(file));
}

TEST(WinFiles, BinaryFileReplacesAndAppendStreamWritesCrlf) {
  TempDir dir;
  const std::string page = dir / "page.asp";
  // Longer than the six bytes that replace it, so a file that was not cut to zero on opening would
  // show its old tail.
  test::WriteFile(page, "old content that is longer");
  {
    // The inner scope closes the file before the append stream opens the same path.
    fs::BinaryFile out(page);
    out.Write(reinterpret_cast<const std::uint8_t*>("<html>"), 6);
  }
  {
    fs::AppendTextStream text(page);
    // The page has no line end yet, so this blank line only ends the "<html>" line, and the result
    // shows no empty line between the two.
    text.WriteBlankLines(1);
    text.WriteLine("<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->");
    text.Close();
  }
  EXPECT_EQ(test::ReadFile(page), "<html>\r\n<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->\r\n");
}

// Through the fault-injecting Env over the Windows one: a write that the disk cuts short
// leaves what fit, and discarding the file takes it away whole; a private folder whose move
// out fails keeps its file, and removes it with itself.
TEST(WinFiles, FaultsInjectedOverTheWindowsEnv) {
  TempDir dir;
  const std::string path = dir / "staged.DOC";
  test::FaultInjectionEnv env;
  ScopedEnv scoped(&env);
  // Four bytes fit in files matching *.DOC. Of the ten written below, 01 to 04 reach the file and
  // the write then fails.
  env.FillDiskAfter(4, "*.DOC");
  {
    fs::BinaryFile file(path);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Error e = CaptureError([&] { file.Write(bytes, sizeof bytes); });
    EXPECT_EQ(e.description(), "No space left on device: " + path);
    file.Close();
    EXPECT_EQ(test::ReadFile(path), std::string("\x01\x02\x03\x04"));
    // Discarding still removes the file after it has been closed.
    file.Discard();
    EXPECT_FALSE(ExistsW(path));
  }
  // Fails one rename only. EACCES has to arrive at the caller as error 70.
  env.FailNext(test::FaultInjectionEnv::Op::kRename, "*\\page.asp", EACCES);
  {
    fs::PrivateFolder folder(dir.path().string(), "t");
    test::WriteFile(folder.PathOf("page.asp"), "<html>");
    const Error e = CaptureError([&] { folder.MoveOut("page.asp"); });
    EXPECT_EQ(e.number(), 70);
    EXPECT_FALSE(ExistsW(dir / "page.asp"));
    EXPECT_TRUE(ExistsW(folder.PathOf("page.asp")));
  }
  // Counts what is left in the folder: zero means that the discarded file and the private folder,
  // with the page still in it, are both gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            0);
  // One short write and one failed rename: both faults were really met.
  EXPECT_EQ(env.injected(), 2);
}

// The syncs over the Windows Env, through the fault-injecting Env that records them: a page
// and the folder beside it, written as an office writes them, are kept by a crash only once
// they are synced and their names moved out (written through) and the folder synced.
TEST(WinFiles, SyncsKeepAPageThroughACrash) {
  TempDir dir;
  const std::string root = dir.path().string();
  test::FaultInjectionEnv env;
  ScopedEnv scoped(&env);
  // Takes the root as it stands for crash-proof, so CrashImage below starts from an empty folder
  // and gains only what is synced from here on.
  env.MarkDurable(root);
  const std::string page = "<html></html>\r\n<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->\r\n";
  {
    fs::PrivateFolder folder(root, "t");
    test::WriteFile(folder.PathOf("page.asp"), "<html></html>");
    fs::CreateFolder(folder.PathOf("page_files"));
    test::WriteFile(folder.PathOf("page_files\\image001.png"), "png");
    {
      fs::AppendTextStream text(folder.PathOf("page.asp"));
      text.WriteBlankLines(1);
      text.WriteLine("<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->");
      // The stream must be synced while it is open; after Close the same call gives error 5.
      text.Sync();
      text.Close();
      const Error e = CaptureError([&] { text.Sync(); });
      EXPECT_EQ(e.number(), 5);
    }
    // Covers the folder and the image in it, which were written without a sync. page.asp needs
    // none here, since its stream was synced above.
    folder.Sync("page_files");
    // The page goes last, so once its name appears in the root, its folder is already there.
    folder.MoveOut("page_files");
    folder.MoveOut("page.asp");
    // Both names have been moved, but the root is not synced yet, so a crash here would still lose
    // everything.
    EXPECT_EQ(env.CrashImage(root), test::FaultInjectionEnv::Image{});
    fs::SyncFolder(root);
    const Error e = CaptureError([&] { folder.Sync("missing.png"); });
    EXPECT_EQ(e.number(), 53);
  }
  test::FaultInjectionEnv::Image image = env.CrashImage(root);
  // The root was synced while the private folder was still in it, and its later removal was not,
  // so the crash image still lists that folder.
  std::erase_if(image, [](const auto& entry) { return entry.first.starts_with(".velmora-"); });
  // Folders appear in the image with a final slash and empty contents.
  const test::FaultInjectionEnv::Image kept{
      {"page.asp", page}, {"page_files/", ""}, {"page_files/image001.png", "png"}};
  EXPECT_EQ(image, kept);
  EXPECT_EQ(test::ReadFile(dir / "page.asp"), page);
  // A missing folder gives 76, where the missing file above gave 53.
  const Error e = CaptureError([&] { fs::SyncFolder(dir / "missing"); });
  EXPECT_EQ(e.number(), 76);
}

TEST(WinFiles, CreateNewFileIsExclusive) {
  TempDir dir;
  EXPECT_TRUE(fs::CreateNewFile(dir / "rpt.DOC"));
  EXPECT_FALSE(fs::CreateNewFile(dir / "rpt.DOC"));
}

TEST(WinFiles, ReadOnlyFilesAreDeletedByForce) {
  TempDir dir;
  const std::string file = dir / "locked.XLS";
  test::WriteFile(file, "x");
  // Windows refuses a plain delete of a read-only file. The ASSERT makes sure that the attribute
  // is really set, as the test would otherwise prove nothing.
  ASSERT_TRUE(SetFileAttributesW(win::Widen(file).c_str(), FILE_ATTRIBUTE_READONLY));
  fs::DeleteFile(file);
  EXPECT_FALSE(ExistsW(file));
}

struct FailureCase {
  const char* what;
  std::int32_t number;
  const char* text;  // the description's start, as on Linux (nullptr: not compared)
};

TEST(WinFiles, FailuresCarryTheClassicNumbersAndTexts) {
  TempDir dir;
  const std::string missing = dir / "no such folder";

  // Each call runs later, inside CaptureError. The lambdas capture dir and missing by reference,
  // so both must outlive this list. A path through a missing folder gives 76, a missing file in an
  // existing folder 53.
  const std::vector<std::pair<FailureCase, std::function<void()>>> cases = {
      {{"folder below a missing one", 76, nullptr}, [&] { fs::CreateFolder(missing + "\\sub"); }},
      {{"binary file in a missing folder", 76, nullptr},
       [&] { fs::BinaryFile f(missing + "\\a.DOC"); }},
      {{"page in a missing folder", 76, nullptr},
       [&] { fs::AppendTextStream s(missing + "\\a.asp"); }},
      {{"exclusive create in a missing folder", 76, nullptr},
       [&] { fs::CreateNewFile(missing + "\\a.DOC"); }},
      {{"delete of a missing file", 53, "No such file or directory"},
       [&] { fs::DeleteFile(dir / "nothing.DOC"); }},
      {{"a folder opened as a file", 70, "Permission denied"}, [&] { fs::BinaryFile f(dir / ""); }},
  };
  for (const auto& [expected, call] : cases) {
    SCOPED_TRACE(expected.what);
    Error e = CaptureError(call);
    EXPECT_EQ(e.number(), expected.number);
    EXPECT_EQ(e.source(), "Velmora.FileSystem");
    // The message must name the path concerned; the temporary folder's own name is part of each
    // one.
    EXPECT_NE(e.description().find(dir.path().filename().string()), std::string::npos)
        << e.description();
    if (expected.text) {
      // rfind from position 0 can match only at the very start, so this tests for a prefix.
      EXPECT_EQ(e.description().rfind(expected.text, 0), 0u) << e.description();
    }
  }
}

}  // namespace
}  // namespace velmora
