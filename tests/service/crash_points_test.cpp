// Crashes of the system (a power cut, a kernel crash) at every point of a conversion, on each
// database with real LibreOffice. The Env records what was synced (FaultInjectionEnv) and,
// after every call that writes, syncs, moves or deletes, tells what a crash right then would
// leave of the page folder: files cut back to their last sync, folder entries as their
// folder's last sync saw them. At each such point the store is read as well. No point may
// leave a report marked converted, its document cleared, whose page is not whole on the
// disk; before the write-back the document must still be in the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/variant.h"
#include "support/db.h"
#include "support/fault_injection_env.h"
#include "support/fixtures.h"
#include "velmora/process.h"

namespace velmora {
namespace {

namespace stdfs = std::filesystem;
using test::FaultInjectionEnv;
using test::FileBytes;
using test::Files;
using test::SamplePath;
using test::TestInstallation;
using Op = FaultInjectionEnv::Op;

constexpr const char* kIncludeEnd = "\r\n<!--#INCLUDE FILE=\"zqPzentryDoc.asp\"-->\r\n";

// Everything under folder, as FaultInjectionEnv::Image names it, the component's private
// folders left out.
FaultInjectionEnv::Image FolderImage(const std::string& folder) {
  FaultInjectionEnv::Image image;
  const stdfs::path root = stdfs::u8path(folder);
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (name.starts_with(".velmora-")) continue;
    if (entry.is_directory()) {
      image[name + "/"] = "";
    } else {
      const Bytes bytes = FileBytes(entry.path().string());
      image[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return image;
}

// What a crash right after one call would leave.
struct CrashPoint {
  std::string after;               // the call ("start" before the first, "end" after the last)
  FaultInjectionEnv::Image image;  // of the web folder, the page folder ("M_Eis/") in it
  bool converted = false;          // FChecked = 1
  bool cleared = false;            // FBinaryImg is Null
  bool document_kept = false;      // FBinaryImg holds the document uploaded
  bool path_recorded = false;      // FPath is set
};

class CrashPoints : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    db().CreateSchema();
  }
  // The folder above the page folder: the first conversion makes the page folder there.
  std::string WebFolder() const { return install_.sys_path() + "/TWWEB"; }

  CrashPoint Look(const std::string& after, const std::string& name, const Bytes& document) {
    CrashPoint point;
    point.after = after;
    point.image = env_.CrashImage(WebFolder());
    point.converted = db().ReportColumn("FChecked", name).ToLong() == 1;
    const Variant stored = db().ReportColumn("FBinaryImg", name);
    point.cleared = stored.IsNull();
    point.document_kept = !point.cleared && stored.AsBytes() == document;
    point.path_recorded = !db().ReportColumn("FPath", name).IsNull();
    return point;
  }

  TestInstallation install_;
  FaultInjectionEnv env_;
};

// A real conversion, with a look at what a crash would leave after each call through the Env
// (the conversion's own thread; the office pool's threads never touch the page folder). Each
// case's table of points that must be among them, in this order: the page synced after its
// include line, each file beside it synced, each moved in, the page moved in, the page folder
// synced (the web folder before all of them, when the conversion makes the page folder); the
// first point with the report marked converted comes after all of them.
TEST_P(CrashPoints, NoCrashLeavesAConvertedReportWithoutItsWholePage) {
  struct Case {
    const char* what;
    const char* sample;
    const char* type;
    std::size_t at_least_beside;  // files and folders placed beside the page
  };
  const Case cases[] = {
      {"a Word document with a large picture", "fixtures/large-picture.doc", "DOC", 1},
      {"an Excel workbook with a large picture", "fixtures/large-picture.xls", "XLS", 1},
      {"the sample Word document", "report.doc", "DOC", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "crash " + std::to_string(++n);
    const Bytes document = FileBytes(SamplePath(c.sample));
    db().StoreReport(name, document, c.type);
    stdfs::create_directories(WebFolder());
    const FaultInjectionEnv::Image before = FolderImage(WebFolder());

    std::vector<CrashPoint> points;
    std::mutex mutex;
    const std::thread::id converting = std::this_thread::get_id();
    env_.MarkDurable(WebFolder());
    points.push_back(Look("start", name, document));
    env_.Observe([&](const std::string& what) {
      if (std::this_thread::get_id() != converting) return;
      std::lock_guard<std::mutex> lock(mutex);
      // A run of writes to one file outside the page folder (the staging file, written a
      // chunk at a time) leaves the page folder as it was: its last write stands for it.
      if (what.starts_with("write ") && what.find(install_.page_dir()) == std::string::npos &&
          points.back().after == what) {
        points.pop_back();
      }
      points.push_back(Look(what, name, document));
    });
    CProcess process;
    std::string result;
    {
      ScopedEnv scoped(&env_);
      result = process.ProcessAll(db().Dsn("ENG"), name);
    }
    env_.Observe(nullptr);
    points.push_back(Look("end", name, document));
    ASSERT_EQ(result, "");

    // The page as the conversion left it, with everything placed beside it.
    const std::string reference = db().ReportColumn("FPath", name).ToString();
    ASSERT_EQ(reference.rfind("Doc/", 0), 0u) << reference;
    const std::string page = reference.substr(4);
    FaultInjectionEnv::Image placed = FolderImage(WebFolder());
    for (const auto& [file, bytes] : before) {
      if (file != "M_Eis/") placed.erase(file);
    }
    ASSERT_EQ(placed.count("M_Eis/" + page), 1u) << page;
    ASSERT_TRUE(placed["M_Eis/" + page].ends_with(kIncludeEnd));
    ASSERT_GE(placed.size(), 2 + c.at_least_beside);

    // The points that must be among them, in this order: the page folder's name synced in
    // the web folder when this conversion made it, the page synced; then each file beside
    // the page synced and moved in (the files in whatever order the conversion takes them);
    // then the page moved in and the page folder synced.
    const auto find = [&](const std::string& milestone, std::size_t from) {
      std::size_t at = from;
      while (at < points.size() && !FaultInjectionEnv::Matches(milestone, points[at].after)) ++at;
      EXPECT_LT(at, points.size()) << "no point " << milestone << " after point " << from;
      return at;
    };
    std::size_t at = 0;
    if (!before.count("M_Eis/")) at = find("sync folder " + WebFolder() + "*", at);
    at = find("sync *" + page, at);
    std::vector<std::string> beside;
    for (const std::string& file : Files(install_.page_dir())) {
      if (file != page && !file.starts_with(".velmora-") && !before.count("M_Eis/" + file) &&
          !before.count("M_Eis/" + file + "/")) {
        beside.push_back(file);
      }
    }
    ASSERT_GE(beside.size(), c.at_least_beside);
    std::size_t last_beside = at;
    for (const std::string& file : beside) {
      SCOPED_TRACE("beside the page: " + file);
      last_beside = std::max(last_beside, find("move *" + file, find("sync *" + file, at)));
    }
    const std::size_t reached =
        find("sync folder " + install_.page_dir() + "*", find("move *" + page, last_beside));
    std::size_t first_converted = points.size();
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i].converted || points[i].cleared) {
        first_converted = i;
        break;
      }
    }
    ASSERT_LT(first_converted, points.size()) << "the report was never converted";
    EXPECT_GT(first_converted, reached) << "converted before the page folder was synced";

    // Every point: a converted report has all of its page in what a crash leaves; an
    // unconverted one keeps its document.
    for (const CrashPoint& point : points) {
      SCOPED_TRACE("a crash after: " + point.after);
      if (point.converted || point.cleared) {
        for (const auto& [file, bytes] : placed) {
          const auto kept = point.image.find(file);
          if (kept == point.image.end()) {
            ADD_FAILURE() << file << " is not in the page folder after the crash";
          } else if (kept->second != bytes) {
            ADD_FAILURE() << file << " holds " << kept->second.size() << " of its " << bytes.size()
                          << " bytes after the crash";
          }
        }
        const auto kept = point.image.find("M_Eis/" + page);
        EXPECT_TRUE(kept != point.image.end() && kept->second.ends_with(kIncludeEnd))
            << "the page's include line";
      } else {
        EXPECT_TRUE(point.document_kept) << "the report's document is not in the store";
        EXPECT_FALSE(point.path_recorded);
      }
    }
    std::printf("%s: %zu crash points, the report converted from point %zu on\n", c.what,
                points.size(), first_converted);
  }
}

// A sync that fails (an I/O error of the disk) fails the conversion before the write-back:
// nothing of the page stays in the page folder, the report keeps its document, and it
// converts once the disk works.
TEST_P(CrashPoints, AFailedSyncKeepsTheDocument) {
  struct Case {
    const char* what;
    const char* pattern;
  };
  const Case cases[] = {
      {"the page's sync", "*.asp"},
      {"the sync of a picture beside the page", "*.png"},
      {"the page folder's sync", "*/M_Eis/"},
  };
  const Bytes document = FileBytes(SamplePath("fixtures/large-picture.doc"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "sync " + std::to_string(++n);
    db().StoreReport(name, document, "DOC");
    CProcess process;
    {
      FaultInjectionEnv env;
      ScopedEnv scoped(&env);
      env.FailNext(Op::kSync, c.pattern, EIO);
      const std::string result = process.ProcessAll(db().Dsn("ENG"), name);
      EXPECT_EQ(result.rfind("DocToHtml error description: ", 0), 0u) << result;
      EXPECT_NE(result.find(std::strerror(EIO)), std::string::npos) << result;
      EXPECT_EQ(env.injected(), 1);
    }
    EXPECT_EQ(Files(install_.page_dir()), std::vector<std::string>{});
    EXPECT_EQ(db().ReportColumn("FChecked", name).ToLong(), 0);
    EXPECT_EQ(db().ReportColumn("FBinaryImg", name).AsBytes(), document);
    EXPECT_TRUE(db().ReportColumn("FPath", name).IsNull());
    ASSERT_EQ(process.ProcessAll(db().Dsn("ENG"), name), "");
    const std::string reference = db().ReportColumn("FPath", name).ToString();
    EXPECT_TRUE(stdfs::exists(install_.page_dir() + reference.substr(4)));
    for (const std::string& file : Files(install_.page_dir())) {
      stdfs::remove_all(stdfs::u8path(install_.page_dir() + file));
    }
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(CrashPoints);

}  // namespace
}  // namespace velmora
