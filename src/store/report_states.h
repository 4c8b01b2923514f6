// The reports of a store with their states, read without their documents: what a batch
// needs to choose the reports it converts.
#pragma once

#include <string>
#include <vector>

namespace velmora::store {

struct ReportState {
  std::string name;
  bool converted = false;  // the first row of the name has FChecked "1" (trimmed)
};

// Every report name of t_RPT_EISDOC once (several rows may share one; the first row read
// gives its state), ordered by name. Throws velmora::Error when the store cannot be read.
std::vector<ReportState> ReportStates(const std::string& connect_string);

}  // namespace velmora::store
