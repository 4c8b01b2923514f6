// The process state's one owner: the order in which its shutdown ends the offices, the
// pooled connections and the ODBC environment, and the reset that tests start from.
#include "platform/process_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/factory.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/connection_pool.h"
#include "platform/odbc/odbc_handle.h"
#include "platform/office_application.h"
#include "platform/shared_property.h"
#include "support/fixtures.h"
#include "support/office_probe.h"
#include "support/process_reset.h"

namespace velmora {
namespace {

using Stage = ProcessState::Stage;

// What the probes saw when their stage of the shutdown ran.
struct Seen {
  std::vector<std::string> log;
  std::weak_ptr<odbc::Handle> environment;
};

Seen& seen() {
  static Seen* const s = new Seen();
  return *s;
}

// A part of the process state that notes, when its stage ends it, whether offices, idle
// pooled connections and the ODBC environment are still there. Made after the real parts, it
// ends before those of its own stage.
template <Stage S>
struct Probe final : ProcessState::Part {
  static constexpr Stage kStage = S;
  void Shutdown() override {
    const std::size_t offices = office::LiveOfficePids().size();
    const std::size_t idle = odbc::ConnectionPool::Instance().IdleCount();
    seen().log.push_back(std::to_string(offices) + " offices, " + std::to_string(idle) +
                         " idle connections, environment " +
                         (seen().environment.expired() ? "freed" : "held"));
  }
};

class ProcessStateTest : public ::testing::Test {
 protected:
  // One office that has converted and is idle in the pool, one idle pooled connection.
  void StartOfficeAndConnection() {
    {
      std::shared_ptr<OfficeApplication> app = CreatePooledOfficeApplication("Word.Application");
      app->ConvertToPage(test::SamplePath("report.doc"), dir_ / "page.html", 8);
      office_ = office::LeasedOfficePid(*app);
    }
    {
      // Connections to an SQLite file are pooled by the file's identity: it is there first.
      test::WriteFile(dir_ / "pool.db", "");
      odbc::Connection connection;
      connection.Open(connect_string_);
      seen().environment = odbc::Environment();
    }
    ASSERT_EQ(office::LiveOfficePids(), std::vector<pid_t>{office_});
    ASSERT_EQ(odbc::ConnectionPool::Instance().IdleCount(), 1u);
  }

  test::TestInstallation install_;
  test::TempDir dir_;
  // A database of the test's own, on no connection but those of the test.
  const std::string connect_string_ = "Driver=SQLite3;Database=" + dir_ / "pool.db";
  pid_t office_ = -1;
};

TEST_F(ProcessStateTest, ShutdownEndsOfficesThenConnectionsThenTheOdbcEnvironment) {
  StartOfficeAndConnection();
  seen().log.clear();
  ProcessState& state = ProcessState::Get();
  state.Use<Probe<Stage::kOffices>>();
  state.Use<Probe<Stage::kConnections>>();
  state.Use<Probe<Stage::kOdbcEnvironment>>();
  state.Use<Probe<Stage::kRest>>();

  state.Shutdown();

  EXPECT_EQ(seen().log, (std::vector<std::string>{
                            // the offices' stage: the offices are gone, nothing else is
                            "0 offices, 1 idle connections, environment held",
                            // the connections' stage, before the pool's own end
                            "0 offices, 1 idle connections, environment held",
                            // the environment's stage, before the environment is let go
                            "0 offices, 0 idle connections, environment held",
                            "0 offices, 0 idle connections, environment freed",
                        }));
  EXPECT_TRUE(test::ProcessGone(office_));
  // Once only: the hook may be registered several times.
  seen().log.clear();
  state.Shutdown();
  EXPECT_TRUE(seen().log.empty());
}

TEST_F(ProcessStateTest, AfterShutdownThePoolRefusesOffices) {
  StartOfficeAndConnection();
  ProcessState::Get().Shutdown();
  const Error e = test::CaptureError([] { CreatePooledOfficeApplication("Word.Application"); });
  EXPECT_EQ(e.number(), errc::kCantCreate);
  EXPECT_EQ(e.description(), "The office pool has been shut down");
}

TEST_F(ProcessStateTest, AResetLeavesNoOfficeAndNoPooledConnection) {
  StartOfficeAndConnection();
  test::ResetProcessState();
  EXPECT_TRUE(test::ProcessGone(office_));
  EXPECT_TRUE(office::LiveOfficePids().empty());
  EXPECT_EQ(odbc::ConnectionPool::Instance().IdleCount(), 0u);
  EXPECT_TRUE(seen().environment.expired());
  // And serves again as a new process would: a new office, a new connection.
  std::shared_ptr<OfficeApplication> app = CreatePooledOfficeApplication("Word.Application");
  const pid_t next = office::LeasedOfficePid(*app);
  EXPECT_NE(next, office_);
  EXPECT_EQ(office::LiveOfficePids(), std::vector<pid_t>{next});
  odbc::Connection connection;
  connection.Open(connect_string_);
  EXPECT_TRUE(connection.IsOpen());
}

TEST(ProcessStateReset, RestoresTheDefaultFactory) {
  FactoryWrapper wrapper;
  SetFactory(&wrapper);
  ASSERT_EQ(&CurrentFactory(), &wrapper);
  test::ResetProcessState();
  EXPECT_EQ(&CurrentFactory(), Factory::Default());
}

TEST(ProcessStateReset, ForgetsTheSharedPropertyGroups) {
  std::int32_t isolation = kLockSetGet, release = kReleaseProcess;
  bool exists = true;
  CreateProcessPropertyGroupManager()->CreatePropertyGroup("left by a case", isolation, release,
                                                           exists);
  ASSERT_FALSE(exists);
  CreateProcessPropertyGroupManager()->CreatePropertyGroup("left by a case", isolation, release,
                                                           exists);
  ASSERT_TRUE(exists);
  test::ResetProcessState();
  CreateProcessPropertyGroupManager()->CreatePropertyGroup("left by a case", isolation, release,
                                                           exists);
  EXPECT_FALSE(exists);
}

}  // namespace
}  // namespace velmora
