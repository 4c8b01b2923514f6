// Looking at office processes from the tests: the sample documents, whether a process is
// gone, what an office left behind, and a helper run of the test program itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace velmora::test {

// Whether process pid has ended (no such process, or only its zombie is left, all its
// threads gone).
bool ProcessGone(pid_t pid);

// Waits (bounded by a generous limit) until every pid is gone; true when they all are.
bool WaitUntilGone(const std::vector<pid_t>& pids);

// The profile root of office process pid (the folder above its UserInstallation), from its
// command line; "" when it cannot be read.
std::string OfficeRootOf(pid_t pid);

// The pipe name of office process pid (from its --accept argument); "" when unknown.
std::string OfficePipeOf(pid_t pid);

// Bytes that no office reads as a document.
std::string RandomBytes(std::size_t size, unsigned seed);

// Text in a page, with the numeric character references (&#NNN; and &#xHH;) an HTML
// writer may use for non-ASCII characters turned back into UTF-8.
std::string PageText(const std::string& html);

}  // namespace velmora::test
