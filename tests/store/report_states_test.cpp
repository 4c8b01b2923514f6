// One rule for a converted report, on SQLite and PostgreSQL: the list of reports still to
// convert, a batch's states and a claim's look after claiming agree on every mix of rows
// under one name, so that no report is listed as waiting and then found converted.
#include "store/report_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "store/report_claims.h"
#include "support/db.h"

namespace velmora {
namespace {

class ReportStates : public test::DatabaseTest {};

TEST_P(ReportStates, TheListTheStatesAndTheClaimAgreeOnRowsThatDisagree) {
  db().CreateSchema();
  struct Case {
    const char* name;
    std::vector<Variant> checked;  // FChecked of its rows, in the order they are put in
    bool converted;
  };
  const std::vector<Case> cases{
      {"one converted row", {Variant(1)}, true},
      {"one unconverted row", {Variant(0)}, false},
      {"one row never marked", {Variant::Null()}, false},
      {"converted, then unconverted", {Variant(1), Variant(0)}, true},
      {"unconverted, then converted", {Variant(0), Variant(1)}, true},
      {"never marked, then converted", {Variant::Null(), Variant(1)}, true},
      {"two unconverted", {Variant(0), Variant::Null()}, false},
  };
  for (const Case& c : cases) {
    for (const Variant& checked : c.checked) {
      db().Execute(
          "INSERT INTO t_RPT_EISDOC (FName, FBinaryImg, FType, FChecked) VALUES (?, ?, 'DOC', ?)",
          {Variant(c.name), Variant(Bytes{'d', 'o', 'c'}), checked});
    }
  }
  const std::string cs = db().connect_string();
  const std::vector<store::UnconvertedReport> waiting = store::UnconvertedReports(cs);
  const std::vector<store::ReportState> states = store::ReportStates(cs);
  ASSERT_EQ(states.size(), cases.size());
  ReportClaims claims(cs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool listed =
        std::any_of(waiting.begin(), waiting.end(),
                    [&](const store::UnconvertedReport& r) { return r.name == c.name; });
    EXPECT_EQ(listed, !c.converted);
    const auto state = std::find_if(states.begin(), states.end(),
                                    [&](const store::ReportState& s) { return s.name == c.name; });
    ASSERT_NE(state, states.end());
    EXPECT_EQ(state->converted, c.converted);
    EXPECT_EQ(claims.IsConverted(c.name), c.converted);
  }
}

VELMORA_INSTANTIATE_DATABASE_TESTS(ReportStates);

}  // namespace
}  // namespace velmora
