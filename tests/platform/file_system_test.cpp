// The file layer's failures: the number of their kind and a description that says what
// happened, with the path.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/private_folder.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

// Runs the file layer on temporary folders and a few system paths, and checks what ends up on disk
// as well as what is thrown. test::CaptureError runs a call and hands back its Error, whose number
// and description are then compared with the expected ones. Each test makes its own TempDir, so
// they share no state and can run in any order. The last test also takes a private folder through
// its life: fill it, sync its entries, move one out, then read that from the parent.
TEST(FileLayer, FailuresSayWhatHappened) {
  test::TempDir dir;
  const std::string missing = dir / "no-such-folder/r.DOC";
  struct Case {
    const char* what;
    std::function<void()> call;
    int number;
    std::string description;
  };
  const Case cases[] = {
      {"a missing parent folder, writing", [&] { fs::BinaryFile file(missing); },
       errc::kPathNotFound, "Path not found: " + missing},
      {"a missing parent folder, creating a folder",
       [&] { fs::CreateFolder(dir / "no-such-folder/tmpDoc/"); }, errc::kPathNotFound,
       "Path not found: " + dir / "no-such-folder/tmpDoc/"},
      {"a missing parent folder, appending", [&] { fs::AppendTextStream page(missing); },
       errc::kPathNotFound, "Path not found: " + missing},
      // sysfs takes no new files, whoever asks (root included).
      {"a folder that takes no files", [] { fs::BinaryFile file("/sys/velmora-r.DOC"); },
       errc::kPermissionDenied, "Permission denied: /sys/velmora-r.DOC"},
      {"a full disk",
       [] {
         // On Linux this device opens normally and refuses writes for lack of space, so the error
         // comes from writing, while the cases above fail on creating or opening.
         fs::AppendTextStream full("/dev/full");
         full.WriteLine("x");
       },
       errc::kInvalidCall, "No space left on device: /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error e = test::CaptureError(c.call);
    EXPECT_EQ(e.number(), c.number);
    EXPECT_EQ(e.description(), c.description);
  }
}

// A file made whole: its content at once, its owner's only, and never over another.
TEST(FileLayer, ANewFileWithItsContentIsMadeWholeOrNotAtAll) {
  test::TempDir dir;
  const std::string path = dir / "owner";
  ASSERT_TRUE(fs::CreateNewFileWith(path, "1234 5678\n"));
  EXPECT_EQ(test::ReadFile(path), "1234 5678\n");
  // The comparison is for equality: the mode must be exactly 0600, so an extra group bit fails as
  // surely as a missing owner bit.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A taken name is reported by returning false, with the old content kept; a missing parent
  // folder, further down, is reported by throwing.
  EXPECT_FALSE(fs::CreateNewFileWith(path, "other"));
  EXPECT_EQ(test::ReadFile(path), "1234 5678\n");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_THROW(fs::CreateNewFileWith(dir / "no-such-folder/owner", "x"), Error);
}

// The syncs: a written file, what another wrote into a private folder (a file, a folder all
// the way down), a folder's entries. None follows a link; what is not there is said so.
TEST(FileLayer, SyncsFollowNoLinkAndSayWhatIsMissing) {
  test::TempDir dir;
  namespace stdfs = std::filesystem;
  const std::string page = dir / "page.asp";
  {
    fs::BinaryFile file(page);
    // The length 6 leaves out the literal's terminating zero.
    file.Write(reinterpret_cast<const std::uint8_t*>("<html>"), 6);
    file.Sync();
    file.Close();
    const Error e = test::CaptureError([&] { file.Sync(); });
    EXPECT_EQ(e.number(), errc::kInvalidCall);
    EXPECT_EQ(e.description(), "file is closed: " + page);
  }
  {
    fs::AppendTextStream text(page);
    text.WriteLine("</html>");
    text.Sync();
    text.Close();
  }
  // The append stream continued after the 6 bytes already there, and WriteLine ended its line with
  // CR LF: 6 + 7 + 2 = 15 bytes.
  EXPECT_EQ(test::ReadFile(page), "<html></html>\r\n");

  const std::string outside = dir / "outside";
  stdfs::create_directory(outside);
  test::WriteFile(outside + "/other.png", "other");
  {
    fs::PrivateFolder folder(dir.path().string(), "t");
    test::WriteFile(folder.PathOf("image001.png"), "png");
    stdfs::create_directories(folder.PathOf("page_files/sheets"));
    test::WriteFile(folder.PathOf("page_files/sheets/sheet001.htm"), "<html></html>");
    stdfs::create_symlink(outside + "/other.png", folder.PathOf("page_files/link.png"));
    stdfs::create_directory_symlink(outside, folder.PathOf("linked"));
    // The names cover a plain file, a tree with a link deep inside it, and a name that is itself a
    // link to a folder. Meeting a link is no error here.
    for (const char* name : {"image001.png", "page_files", "linked"}) {
      SCOPED_TRACE(name);
      EXPECT_NO_THROW(folder.Sync(name));
    }
    const Error e = test::CaptureError([&] { folder.Sync("missing.png"); });
    EXPECT_EQ(e.number(), errc::kFileNotFound);
    EXPECT_EQ(e.description(), "No such file or directory: " + folder.PathOf("missing.png"));
    // The entry goes to the private folder's parent, where it is read once the PrivateFolder
    // object is gone.
    folder.MoveOut("page_files");
  }
  EXPECT_EQ(test::ReadFile(dir / "page_files/sheets/sheet001.htm"), "<html></html>");

  EXPECT_NO_THROW(fs::SyncFolder(dir.path().string()));
  EXPECT_NO_THROW(fs::SyncFolder(dir / "page_files/"));
  stdfs::create_directory_symlink(outside, dir / "link");
  struct Case {
    const char* what;
    std::string folder;
    int number;
    std::string description;
  };
  // SyncFolder is stricter than PrivateFolder::Sync: a link given as the folder is refused. A
  // missing folder is kPathNotFound here, whereas a missing entry above was kFileNotFound.
  const Case cases[] = {
      {"a missing folder", dir / "missing", errc::kPathNotFound,
       "Path not found: " + dir / "missing"},
      {"a link to a folder", dir / "link", errc::kPermissionDenied,
       "The folder " + dir / "link" + " is a symbolic link, which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Error e = test::CaptureError([&] { fs::SyncFolder(c.folder); });
    EXPECT_EQ(e.number(), c.number);
    EXPECT_EQ(e.description(), c.description);
  }
}

}  // namespace
}  // namespace velmora
