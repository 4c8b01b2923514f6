// The file layer's failures: the number of their kind and a description that says what
// happened, with the path.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/error.h"
#include "support/fixtures.h"

namespace velmora {
namespace {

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
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(fs::CreateNewFileWith(path, "other"));
  EXPECT_EQ(test::ReadFile(path), "1234 5678\n");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_THROW(fs::CreateNewFileWith(dir / "no-such-folder/owner", "x"), Error);
}

}  // namespace
}  // namespace velmora
