// Helpers of the catalogue tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "context/data_source.h"
#include "context/parse.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "support/fixtures.h"

namespace velmora::test {

// The shared property groups live as long as the process, and the behaviour under test is
// "once per process and per DBMS name and version": every test describes its database with
// a DBMS version of its own, so that it starts from groups no other test has touched.
inline std::string UniqueVersion(const std::string& base = "1.0") {
  static std::atomic<int> counter{0};
  return base + "-t" + std::to_string(++counter);
}

inline std::string Describe(const std::string& connect_string, const std::string& dbms_name,
                            const std::string& dbms_version) {
  return "ConnectString={" + connect_string + "};DBMS Name=" + dbms_name +
         ";DBMS Version=" + dbms_version + ";Language=ENG";
}

// A data-source object on a description, built as the service builds it.
inline CDataSource DataSourceOn(const std::string& description) {
  auto parser = std::make_shared<CParse>();
  parser->ParseString(description);
  CDataSource data_source;
  data_source.SetParseObject(parser);
  return data_source;
}

// Counts the objects the component asks the factory for.
class CountingFactory : public FactoryWrapper {
 public:
  std::atomic<int> connections{0};
  std::atomic<int> recordsets{0};
  std::atomic<int> managers{0};

  std::shared_ptr<odbc::Connection> CreateConnection() override {
    ++connections;
    return FactoryWrapper::CreateConnection();
  }
  std::shared_ptr<odbc::Recordset> CreateRecordset() override {
    ++recordsets;
    return FactoryWrapper::CreateRecordset();
  }
  std::shared_ptr<SharedPropertyGroupManager> CreateSharedPropertyGroupManager() override {
    ++managers;
    return FactoryWrapper::CreateSharedPropertyGroupManager();
  }
};

inline void ExpectSameError(const Error& actual, const Error& expected) {
  EXPECT_EQ(actual.number(), expected.number());
  EXPECT_EQ(actual.source(), expected.source());
  EXPECT_EQ(actual.description(), expected.description());
}

}  // namespace velmora::test
