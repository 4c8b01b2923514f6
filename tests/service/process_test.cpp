// The service object itself: creation, context, staged names and staging files.
#include "velmora/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "context/data_source.h"
#include "context/parse.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/variant.h"
#include "support/fixtures.h"
#include "support/process_access.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::ReadFile;
using test::ScopedFactory;
using test::TestInstallation;
using test::WriteFile;
using Access = CProcessTestAccess;

// The installation has to exist before the service object, since the constructor reads the system
// path from it. Rewriting the registry file afterwards leaves SysPath() as it was.
TEST(ServiceObject, TakesItsSystemPathOnceAtCreation) {
  TestInstallation install;
  ConversionService process;
  EXPECT_EQ(process.SysPath(), install.sys_path());
  // Creation sets up no context: the language id is empty and parser and data source are null
  // until InitDsnContext has run.
  EXPECT_EQ(process.LanguageID(), "");
  EXPECT_EQ(process.Parser(), nullptr);
  EXPECT_EQ(process.DataSource(), nullptr);
  WriteFile(install.registry_file(), "REGEDIT4\n");  // a later change is not seen
  EXPECT_EQ(process.SysPath(), install.sys_path());
}

TEST(ServiceObject, ContextIsRebuiltFromEachDescription) {
  TestInstallation install;
  ConversionService process;
  Access::InitDsnContext(process, "ConnectString={a};Language=ENG");
  // These are kept from the first, successful description and serve as the baseline for the
  // identity checks below.
  auto parser = process.Parser();
  auto source = process.DataSource();
  EXPECT_EQ(process.LanguageID(), "ENG");
  EXPECT_EQ(source->ParseObject(), parser);
  EXPECT_EQ(source->ConnectString(), "a");

  // A repeated key: the new parser holds the pairs before it; data source and language stay.
  EXPECT_THROW(Access::InitDsnContext(process, "Language=CHT;language=CHS"), Error);
  // "Language" and "language" count as the same key, so the second pair throws once the first is
  // stored. The language is not taken from a half-read description, which is why it is still ENG
  // and not CHT.
  EXPECT_NE(process.Parser(), parser);
  EXPECT_EQ(process.Parser()->StoredPairs(), (CParse::Pairs{{"Language", "CHT"}}));
  EXPECT_EQ(process.DataSource(), source);
  EXPECT_EQ(process.LanguageID(), "ENG");

  // No "Language": both objects are new, the language is the old one.
  try {
    Access::InitDsnContext(process, "ConnectString={b}");
    // FAIL() returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kInvalidCall);
  }
  // The parser and data source are replaced before the language is looked up, so a failure at that
  // last step leaves new objects beside the old language.
  EXPECT_NE(process.DataSource(), source);
  EXPECT_EQ(process.DataSource()->ParseObject(), process.Parser());
  EXPECT_EQ(process.DataSource()->ConnectString(), "b");
  EXPECT_EQ(process.LanguageID(), "ENG");
}

TEST(ServiceObject, ProcessAllLetsABadDescriptionEscape) {
  TestInstallation install;
  ConversionService process;
  // The first description lacks "Language", the second repeats it. ProcessAll passes the exception
  // on, where PutDoc and DeleteDoc turn their failures into a returned text.
  for (const char* dsn : {"ConnectString={a}", "Language=ENG;language=CHT"}) {
    EXPECT_THROW(process.ProcessAll(dsn, "report"), Error) << dsn;
  }
}

// A clock the test sets by hand: MakeStagedName gets its time through the installed environment,
// so assigning "now" decides the stamp.
struct FixedClock : EnvWrapper {
  LocalTime now;
  LocalTime Now() override { return now; }
};

TEST(StagedName, TimeFirstTypeLastAndUniqueBetween) {
  TestInstallation install;
  FixedClock clock;
  // The clock is declared first so that it outlives the scope that installs a pointer to it.
  ScopedEnv scoped(&clock);
  ConversionService process;
  // Group 1 is the 14-digit time and group 2 everything after the dot; between them stand 16 and
  // then 8 lowercase hex digits.
  const std::regex shape(R"(rpt(\d{14})_[0-9a-f]{16}_[0-9a-f]{8}\.(.*))");
  struct Case {
    LocalTime time;
    const char* type;
    const char* stamp;
  };
  // Single-digit fields are padded with zeros: 2024, 2, 1, 9, 5, 7 becomes 20240201090507. Without
  // the padding, names would not sort by time.
  const Case cases[] = {{{2024, 1, 31, 17, 45, 2}, "DOC", "20240131174502"},
                        {{2024, 2, 1, 9, 5, 7}, "DOC", "20240201090507"},
                        {{2024, 2, 1, 9, 5, 7}, "xls", "20240201090507"}};
  for (const Case& c : cases) {
    clock.now = c.time;
    std::string name = Access::MakeStagedName(process, c.type);
    std::smatch m;
    // This has to stop the test on a mismatch, because the groups are read next. They point into
    // "name", so that string must stay alive as long as they are used.
    ASSERT_TRUE(std::regex_match(name, m, shape)) << name;
    EXPECT_EQ(m[1], c.stamp);
    EXPECT_EQ(m[2], c.type);  // the type keeps its case
  }

  // Within one second names still differ. Making a name makes no file: the staging step
  // creates the file, inside its own handler.
  stdfs::create_directories(install.staging_dir());
  // The clock still stands at the last case's time, so all 200 names carry the same stamp and can
  // differ only in their hex parts.
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) names.insert(Access::MakeStagedName(process, "DOC"));
  EXPECT_EQ(names.size(), 200u);
  EXPECT_TRUE(stdfs::is_empty(install.staging_dir()));
}

// Builds one byte array per size, each filled with the next letter: {1024, 476} gives 1024 times
// 'a' and then 476 times 'b'. A size of 0 gives an empty array and still uses up its letter.
std::vector<Variant> Chunks(const std::vector<std::size_t>& sizes, char fill = 'a') {
  std::vector<Variant> chunks;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    chunks.emplace_back(Bytes(sizes[i], static_cast<std::uint8_t>(fill + i)));
  }
  return chunks;
}

TEST(StagingFile, WritesTheChunksItsSizeCalls) {
  struct Case {
    const char* what;
    // The size passed to PutDoc decides how many elements are written, size / 1024 + 1, and not
    // how many bytes. For 2048 that is three, the last one empty; for 10 it is one, written with
    // all its 300 bytes.
    std::int32_t size;
    std::vector<std::size_t> chunks;
    std::size_t file_size;
  };
  const Case cases[] = {
      {"one byte", 1, {1}, 1},
      {"two full chunks and an empty last", 2048, {1024, 1024, 0}, 2048},
      {"partial last", 1500, {1024, 476}, 1500},
      {"extra elements are not written", 1024, {1024, 0, 5, 5}, 1024},
      {"elements are written whole", 10, {300}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestInstallation install;
    ConversionService process;
    auto chunks = Chunks(c.chunks);
    // The blanks around the name are trimmed before the file is made, and PutDoc creates the
    // staging folder itself.
    EXPECT_EQ(Access::PutDoc(process, " rpt1.DOC ", c.size, chunks), "");
    std::string content = ReadFile(install.staging_dir() + "rpt1.DOC");
    ASSERT_EQ(content.size(), c.file_size);
    std::size_t at = 0;
    // The second condition ends the walk once the file is used up, so elements beyond those the
    // size calls for, such as the two of 5 bytes, are not compared.
    for (std::size_t k = 0; k < c.chunks.size() && at < content.size(); ++k) {
      EXPECT_EQ(content.substr(at, c.chunks[k]), std::string(c.chunks[k], 'a' + k));
      at += c.chunks[k];
    }
  }
}

TEST(StagingFile, ReplacesALongerFileWhole) {
  TestInstallation install;
  ConversionService process;
  stdfs::create_directories(install.staging_dir());
  // The old file is longer than the new document, so any bytes kept from it would show up after
  // "aaa".
  WriteFile(install.staging_dir() + "r.XLS", std::string(5000, 'x'));
  EXPECT_EQ(Access::PutDoc(process, "r.XLS", 3, Chunks({3})), "");
  EXPECT_EQ(ReadFile(install.staging_dir() + "r.XLS"), "aaa");
}

TEST(StagingFile, NothingIsTouchedForAnEmptyDocument) {
  TestInstallation install;
  ConversionService process;
  Access::InitDsnContext(process, "Language=ENG");
  // The size alone decides here: one chunk is passed, yet 0 and -1 both give the message, and the
  // staging folder is not even created.
  for (std::int32_t size : {0, -1}) {
    EXPECT_EQ(Access::PutDoc(process, "r.DOC", size, Chunks({1})), "The document does not exist!");
  }
  EXPECT_FALSE(stdfs::exists(install.staging_dir()));
  Access::InitDsnContext(process, "Language=CHS");
  EXPECT_EQ(Access::PutDoc(process, "r.DOC", 0, {}), "文档不存在！");
}

TEST(StagingFile, FailuresAreReportedWithTheDescription) {
  TestInstallation install;
  ConversionService process;
  Access::InitDsnContext(process, "Language=ENG");
  const std::string prefix = "PutDoc error description: ";

  // Fewer elements than the size calls for, or an element that holds no bytes: a staging
  // file that could not be written whole is removed.
  EXPECT_EQ(Access::PutDoc(process, "short.DOC", 2100, Chunks({1024, 1024})),
            prefix + "Subscript out of range");
  // 1030 calls for two elements. The first is a full chunk; the second is an empty variant, which
  // cannot be read as bytes.
  std::vector<Variant> odd{Variant(Bytes(1024, 1)), Variant()};
  EXPECT_EQ(Access::PutDoc(process, "odd.DOC", 1030, odd), prefix + "Type mismatch");
  EXPECT_TRUE(stdfs::is_empty(install.staging_dir()));

  // Names that are no plain file name are refused before anything of that name is made.
  for (const char* name : {"a/b.DOC", "..\\b.DOC", "c:b.DOC", "/etc/x.DOC"}) {
    std::string result = Access::PutDoc(process, name, 1, Chunks({1}));
    // Only the start is compared, since the description may go on after the error text.
    EXPECT_EQ(result.rfind(prefix + "Bad file name or number", 0), 0u) << result;
  }
  EXPECT_FALSE(stdfs::exists(install.sys_path() + "/a"));
  EXPECT_TRUE(stdfs::is_empty(install.staging_dir()));

  // A system path that does not exist: the staging folder cannot be made.
  stdfs::remove_all(install.sys_path());
  // The service object still uses the path it took at creation, which is now gone, and the
  // description has to name the folder that could not be made.
  std::string result = Access::PutDoc(process, "r.DOC", 1, Chunks({1}));
  EXPECT_EQ(result.rfind(prefix, 0), 0u);
  EXPECT_NE(result.find("tmpDoc"), std::string::npos) << result;
}

TEST(StagingFile, DeleteDoc) {
  TestInstallation install;
  ConversionService process;
  // A new object translates with the empty language id: no catalogue, Chinese text.
  EXPECT_EQ(Access::DeleteDoc(process, "a\\b.DOC").rfind("DeleteDoc错误描述：Bad file name", 0),
            0u);

  stdfs::create_directories(install.staging_dir());
  const std::string file = install.staging_dir() + "r.DOC";
  WriteFile(file, "x");
  // A read-only file is deleted all the same, and the name is trimmed as it is for PutDoc.
  chmod(file.c_str(), 0444);
  EXPECT_EQ(Access::DeleteDoc(process, "  r.DOC "), "");
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(Access::DeleteDoc(process, "r.DOC"), "");  // nothing there
  EXPECT_EQ(Access::DeleteDoc(process, ""), "");

  WriteFile(file, "x");
  Access::InitDsnContext(process, "Language=ENG");
  // The first name would lead back to the existing r.DOC if it were resolved. That the file
  // survives shows the name is refused as written.
  for (const char* name : {"../tmpDoc/r.DOC", "x:r.DOC"}) {
    EXPECT_EQ(Access::DeleteDoc(process, name).rfind("DeleteDoc error description: ", 0), 0u);
  }
  EXPECT_TRUE(stdfs::exists(file));
}

// A disk that fills up while the document is staged. The file size limit makes the kernel
// refuse the write past it, as a full disk refuses it.
TEST(StagingFile, AFileThatCouldNotBeWrittenWholeIsRemoved) {
  TestInstallation install;
  ConversionService process;
  Access::InitDsnContext(process, "Language=ENG");
  // 300 full chunks make 307200 bytes, a multiple of 1024, so the size calls for a 301st element,
  // which is empty.
  std::vector<std::size_t> sizes(300, 1024);
  sizes.push_back(0);
  const auto chunks = Chunks(sizes);

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit is lowered, to 65536 bytes. The hard limit stays, so the old value can be
  // set again below.
  small.rlim_cur = 64 * 1024;
  // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
  // with an error that PutDoc can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string result = Access::PutDoc(process, "big.DOC", 300 * 1024, chunks);
  // The limit and the handler belong to the whole process, so both are put back before anything is
  // checked or another test runs.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result.rfind("PutDoc error description: File too large: ", 0), 0u) << result;
  EXPECT_TRUE(stdfs::is_empty(install.staging_dir()));
}

TEST(StagingFile, NeverWritesThroughALink) {
  TestInstallation install;
  test::TempDir outside;
  const std::string victim = outside / "victim";
  const std::string staging = install.staging_dir();
  struct Case {
    const char* what;
    // Sets up the link before PutDoc runs; "clear" then undoes it, so that each case starts with a
    // real, empty staging folder.
    std::function<void()> plant;
    std::function<void()> clear;
  };
  const Case cases[] = {
      {"a symbolic link at the name", [&] { stdfs::create_symlink(victim, staging + "r.DOC"); },
       [&] { stdfs::remove(staging + "r.DOC"); }},
      {"a hard link at the name", [&] { stdfs::create_hard_link(victim, staging + "r.DOC"); },
       [&] { stdfs::remove(staging + "r.DOC"); }},
      {"the staging folder a symbolic link",
       [&] {
         stdfs::remove_all(staging);
         // The path is spelt without the trailing slash that the staging path carries, because a
         // link cannot be created under a name ending in a slash.
         stdfs::create_directory_symlink(outside.path(), install.sys_path() + "/tmpDoc");
       },
       [&] {
         stdfs::remove(install.sys_path() + "/tmpDoc");
         stdfs::create_directory(staging);
       }},
  };
  ConversionService process;
  Access::InitDsnContext(process, "Language=ENG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(victim, "precious");
    stdfs::create_directories(staging);
    c.plant();
    const std::string result = Access::PutDoc(process, "r.DOC", 3, Chunks({3}));
    EXPECT_EQ(result.rfind("PutDoc error description: Permission denied", 0), 0u) << result;
    EXPECT_EQ(ReadFile(victim), "precious");
    // This is where the document would land if the linked folder were followed.
    EXPECT_FALSE(stdfs::exists(outside / "r.DOC"));
    c.clear();
  }
}

// Someone who can write to the staging folder swaps every staging file that appears for a
// link to another file while documents are staged: the documents go into the files the
// staging step made, never into the other file.
TEST(StagingFile, ASwappedStagingFileDoesNotRedirectTheWrite) {
  TestInstallation install;
  test::TempDir outside;
  const std::string victim = outside / "victim";
  WriteFile(victim, "precious");
  const std::string staging = install.staging_dir();
  stdfs::create_directories(staging);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // No check that can leave the test early may stand between here and the join, since destroying a
  // running thread object ends the program.
  std::thread attacker([&] {
    while (!stop.load()) {
      // Files vanish while the folder is being listed. The error code keeps that from throwing,
      // and an exception leaving the thread would end the program.
      std::error_code ec;
      for (auto it = stdfs::directory_iterator(staging, ec);
           !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Skips the thread's own "x" links and the names that have already been swapped.
        if (name.rfind("rpt", 0) != 0 || it->is_symlink(ec)) continue;
        const std::string link = staging + "x" + name;
        // The link is made under another name and renamed over the staging file, so the name
        // changes from file to link in one step and is never absent.
        if (::symlink(victim.c_str(), link.c_str()) == 0 &&
            ::rename(link.c_str(), it->path().c_str()) == 0) {
          ++swaps;
        }
      }
    }
  });
  ConversionService process;
  std::vector<std::size_t> sizes(256, 1024);
  sizes.push_back(0);
  const auto chunks = Chunks(sizes);
  for (int i = 0; i < 50; ++i) {
    const std::string name = Access::MakeStagedName(process, "DOC");
    // The returned text is ignored: a swap may or may not make the call fail, and only the other
    // file's content counts.
    Access::PutDoc(process, name, 256 * 1024, chunks);
  }
  stop = true;
  attacker.join();
  // Read after the join, when neither thread writes any more. The number of swaps is printed on
  // failure only and is not itself checked.
  EXPECT_EQ(ReadFile(victim), "precious") << swaps.load() << " swaps";
}

}  // namespace
}  // namespace velmora
