// Conversion of many reports, shared by the convert and demo commands.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::cli {

struct ConvertSummary {
  int converted = 0;
  int already = 0;
  int failed = 0;
};

// Runs the conversion of the named reports, or of every unconverted one when pending,
// writing failures and the closing summary to out.
ConvertSummary ConvertReports(const std::string& dsn, const std::vector<std::string>& names,
                              bool pending, std::ostream& out);

// demo [--dir DIR]
void RegisterDemoCommand(CLI::App& app);

}  // namespace velmora::cli
