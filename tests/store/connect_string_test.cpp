// The one rule by which every part of the component takes the connection string from a
// connection description.
#include "store/connect_string.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace velmora {
namespace {

TEST(ConnectString, IsTheTextBetweenTheFirstBraces) {
  struct Case {
    const char* dsn;
    const char* connect_string;
  };
  const Case cases[] = {
      {"ConnectString={Driver=SQLite3;Database=/r.db};Language=ENG",
       "Driver=SQLite3;Database=/r.db"},
      {"Language=ENG;ConnectString={a;b=c}", "a;b=c"},
      {"ConnectString={}", ""},
      // Another braced value before it is what is taken: the description must carry the
      // connection string first. A parser would take "a" here, the service takes "x".
      {"Extra={x};ConnectString={a}", "x"},
      // Without an opening brace, what comes before the first closing one.
      {"Driver=SQLite3}", "Driver=SQLite3"},
      // Braces are not nested, nor matched with keys.
      {"ConnectString={a{b}c}", "a{b"},
      {"  ConnectString = { spaced } ", " spaced "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store::ConnectStringOf(c.dsn), c.connect_string) << c.dsn;
  }
}

TEST(ConnectString, WithoutAClosingBraceOrWithOneFirstIsAnInvalidArgument) {
  for (const char* dsn : {"", "ConnectString=Driver=x", "ConnectString={open", "}{", "a}b{c}"}) {
    try {
      store::ConnectStringOf(dsn);
      ADD_FAILURE() << dsn;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::kInvalidCall) << dsn;
    }
  }
}

}  // namespace
}  // namespace velmora
