// The benchmarks' own ways into one office of the pool: the office's page converter driven
// straight, without the application objects around it, to measure what the office itself
// takes. Built into the benchmarks only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velmora::bench {

// Converts every document of sources into the page of the same index in pages, inside one
// office of the pool in a single call: the office's own loop of load, store and close,
// with no call across the processes per document (the yardstick of the benchmarks).
// prog_id chooses the application ("Word.Application" or "Excel.Application"), and so the
// filters. Returns the time the office took for the whole loop; throws Error at the first
// document that fails.
std::chrono::nanoseconds ConvertInsideOffice(const std::string& prog_id,
                                             const std::vector<std::string>& sources,
                                             const std::vector<std::string>& pages);

// Converts the documents one call to the office each, as an application object's
// ConvertToPage does, on one office of the pool; returns the time the office itself took to
// load and to store them, summed, without the calls' way to and from the office. Throws
// Error at the first document that fails.
std::chrono::nanoseconds LoadAndStoreTime(const std::string& prog_id,
                                          const std::vector<std::string>& sources,
                                          const std::vector<std::string>& pages);

}  // namespace velmora::bench
