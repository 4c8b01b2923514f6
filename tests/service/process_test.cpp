// The service object itself: creation, context, staged names and staging files.
#include "velmora/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

#include "context/data_source.h"
#include "context/parse.h"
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

TEST(ServiceObject, TakesItsSystemPathOnceAtCreation) {
  TestInstallation install;
  CProcess process;
  EXPECT_EQ(process.SysPath(), install.sys_path());
  EXPECT_EQ(process.LanguageID(), "");
  EXPECT_EQ(process.Parser(), nullptr);
  EXPECT_EQ(process.DataSource(), nullptr);
  WriteFile(install.registry_file(), "REGEDIT4\n");  // a later change is not seen
  EXPECT_EQ(process.SysPath(), install.sys_path());
}

TEST(ServiceObject, ContextIsRebuiltFromEachDescription) {
  TestInstallation install;
  CProcess process;
  Access::InitDsnContext(process, "ConnectString={a};Language=ENG");
  auto parser = process.Parser();
  auto source = process.DataSource();
  EXPECT_EQ(process.LanguageID(), "ENG");
  EXPECT_EQ(source->ParseObject(), parser);
  EXPECT_EQ(source->ConnectString(), "a");

  // A repeated key: the new parser holds the pairs before it; data source and language stay.
  EXPECT_THROW(Access::InitDsnContext(process, "Language=CHT;language=CHS"), Error);
  EXPECT_NE(process.Parser(), parser);
  EXPECT_EQ(process.Parser()->StoredPairs(), (CParse::Pairs{{"Language", "CHT"}}));
  EXPECT_EQ(process.DataSource(), source);
  EXPECT_EQ(process.LanguageID(), "ENG");

  // No "Language": both objects are new, the language is the old one.
  try {
    Access::InitDsnContext(process, "ConnectString={b}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), errc::kInvalidCall);
  }
  EXPECT_NE(process.DataSource(), source);
  EXPECT_EQ(process.DataSource()->ParseObject(), process.Parser());
  EXPECT_EQ(process.DataSource()->ConnectString(), "b");
  EXPECT_EQ(process.LanguageID(), "ENG");
}

TEST(ServiceObject, ProcessAllLetsABadDescriptionEscape) {
  TestInstallation install;
  CProcess process;
  for (const char* dsn : {"ConnectString={a}", "Language=ENG;language=CHT"}) {
    EXPECT_THROW(process.ProcessAll(dsn, "report"), Error) << dsn;
  }
}

struct FixedClock : FactoryWrapper {
  LocalTime now;
  LocalTime Now() override { return now; }
};

TEST(StagedName, TimeFirstTypeLastAndUniqueBetween) {
  TestInstallation install;
  FixedClock clock;
  ScopedFactory scoped(&clock);
  CProcess process;
  const std::regex shape(R"(rpt(\d{14})_[0-9a-f]{16}\.(.*))");
  struct Case {
    LocalTime time;
    const char* type;
    const char* stamp;
  };
  const Case cases[] = {{{2024, 1, 31, 17, 45, 2}, "DOC", "20240131174502"},
                        {{2024, 2, 1, 9, 5, 7}, "DOC", "20240201090507"},
                        {{2024, 2, 1, 9, 5, 7}, "xls", "20240201090507"}};
  for (const Case& c : cases) {
    clock.now = c.time;
    std::string name = Access::MakeStagedName(process, c.type);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, shape)) << name;
    EXPECT_EQ(m[1], c.stamp);
    EXPECT_EQ(m[2], c.type);  // the type keeps its case
  }

  // Within one second names still differ; with the staging folder present each name is
  // also reserved there.
  stdfs::create_directories(install.staging_dir());
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) names.insert(Access::MakeStagedName(process, "DOC"));
  EXPECT_EQ(names.size(), 200u);
  for (const std::string& n : names) EXPECT_TRUE(stdfs::exists(install.staging_dir() + n));
}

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
    CProcess process;
    auto chunks = Chunks(c.chunks);
    EXPECT_EQ(Access::PutDoc(process, " rpt1.DOC ", c.size, chunks), "");
    std::string content = ReadFile(install.staging_dir() + "rpt1.DOC");
    ASSERT_EQ(content.size(), c.file_size);
    std::size_t at = 0;
    for (std::size_t k = 0; k < c.chunks.size() && at < content.size(); ++k) {
      EXPECT_EQ(content.substr(at, c.chunks[k]), std::string(c.chunks[k], 'a' + k));
      at += c.chunks[k];
    }
  }
}

TEST(StagingFile, ReplacesALongerFileWhole) {
  TestInstallation install;
  CProcess process;
  stdfs::create_directories(install.staging_dir());
  WriteFile(install.staging_dir() + "r.XLS", std::string(5000, 'x'));
  EXPECT_EQ(Access::PutDoc(process, "r.XLS", 3, Chunks({3})), "");
  EXPECT_EQ(ReadFile(install.staging_dir() + "r.XLS"), "aaa");
}

TEST(StagingFile, NothingIsTouchedForAnEmptyDocument) {
  TestInstallation install;
  CProcess process;
  Access::InitDsnContext(process, "Language=ENG");
  for (std::int32_t size : {0, -1}) {
    EXPECT_EQ(Access::PutDoc(process, "r.DOC", size, Chunks({1})), "The document does not exist!");
  }
  EXPECT_FALSE(stdfs::exists(install.staging_dir()));
  Access::InitDsnContext(process, "Language=CHS");
  EXPECT_EQ(Access::PutDoc(process, "r.DOC", 0, {}), "文档不存在！");
}

TEST(StagingFile, FailuresAreReportedWithTheDescription) {
  TestInstallation install;
  CProcess process;
  Access::InitDsnContext(process, "Language=ENG");
  const std::string prefix = "PutDoc error description: ";

  // Fewer elements than the size calls for: the ones before the gap are written.
  EXPECT_EQ(Access::PutDoc(process, "short.DOC", 2100, Chunks({1024, 1024})),
            prefix + "Subscript out of range");
  EXPECT_EQ(ReadFile(install.staging_dir() + "short.DOC").size(), 2048u);
  // An element that holds no bytes.
  std::vector<Variant> odd{Variant(Bytes(1024, 1)), Variant()};
  EXPECT_EQ(Access::PutDoc(process, "odd.DOC", 1030, odd), prefix + "Type mismatch");
  EXPECT_EQ(ReadFile(install.staging_dir() + "odd.DOC").size(), 1024u);

  for (const char* name : {"a/b.DOC", "..\\b.DOC", "c:b.DOC", "/etc/x.DOC"}) {
    std::string result = Access::PutDoc(process, name, 1, Chunks({1}));
    EXPECT_EQ(result.rfind(prefix + "Bad file name or number", 0), 0u) << result;
  }
  EXPECT_FALSE(stdfs::exists(install.sys_path() + "/a"));

  // A system path that does not exist: the staging folder cannot be made.
  stdfs::remove_all(install.sys_path());
  std::string result = Access::PutDoc(process, "r.DOC", 1, Chunks({1}));
  EXPECT_EQ(result.rfind(prefix, 0), 0u);
  EXPECT_NE(result.find("tmpDoc"), std::string::npos) << result;
}

TEST(StagingFile, DeleteDoc) {
  TestInstallation install;
  CProcess process;
  // A new object translates with the empty language id: no catalogue, Chinese text.
  EXPECT_EQ(process.DeleteDoc("a\\b.DOC").rfind("DeleteDoc错误描述：Bad file name", 0), 0u);

  stdfs::create_directories(install.staging_dir());
  const std::string file = install.staging_dir() + "r.DOC";
  WriteFile(file, "x");
  chmod(file.c_str(), 0444);
  EXPECT_EQ(process.DeleteDoc("  r.DOC "), "");
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(process.DeleteDoc("r.DOC"), "");  // nothing there
  EXPECT_EQ(process.DeleteDoc(""), "");

  WriteFile(file, "x");
  Access::InitDsnContext(process, "Language=ENG");
  for (const char* name : {"../tmpDoc/r.DOC", "x:r.DOC"}) {
    EXPECT_EQ(process.DeleteDoc(name).rfind("DeleteDoc error description: ", 0), 0u);
  }
  EXPECT_TRUE(stdfs::exists(file));
}

}  // namespace
}  // namespace velmora
