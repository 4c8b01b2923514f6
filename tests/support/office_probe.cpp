/*
 * Reads the state and arguments of processes from /proc, and makes and decodes test data.
 * WaitUntilGone polls ProcessGone, while OfficeRootOf and OfficePipeOf pick one argument out of
 * what Cmdline returns. PageText passes the code points it finds to AppendUtf8.
 */
#include "support/office_probe.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/fixtures.h"

namespace velmora::test {

namespace {

// The arguments in /proc are separated by NUL bytes. A process that is gone gives an empty list,
// which the callers turn into "".
std::vector<std::string> Cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Appends code point cp as one to four bytes: U+20AC takes the third branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // "pid (comm) S ...": the state follows the last ')'.
  std::size_t close = line.rfind(')');
  // The process can end between the open and the read, which leaves no line to parse; that counts
  // as gone.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  char state = line[close + 2];
  if (state != 'Z' && state != 'X') return false;
  // A zombie leader whose other threads are still exiting has not ended yet.
  std::size_t tasks = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++tasks;
  }
  // One entry is the leader itself; none means that the task folder has vanished meanwhile.
  return tasks <= 1;
}

bool WaitUntilGone(const std::vector<pid_t>& pids) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    bool all = true;
    // Once one process is found alive, the others are not looked at until the next round. An empty
    // list is done at once.
    for (pid_t pid : pids) all = all && ProcessGone(pid);
    if (all) return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string OfficeRootOf(pid_t pid) {
  const std::string key = "-env:UserInstallation=file://";
  for (const std::string& arg : Cmdline(pid)) {
    if (arg.rfind(key, 0) == 0) {
      std::string profile = arg.substr(key.size());
      std::size_t slash = profile.rfind('/');
      return slash == std::string::npos ? "" : profile.substr(0, slash);
    }
  }
  return "";
}

std::string OfficePipeOf(pid_t pid) {
  const std::string key = "--accept=pipe,name=";
  for (const std::string& arg : Cmdline(pid)) {
    // For "--accept=pipe,name=abc;urp;" the key has 19 characters and the ';' is at 22, which
    // leaves the 3 of "abc". Without a ';' the count becomes huge and substr takes the rest.
    if (arg.rfind(key, 0) == 0) return arg.substr(key.size(), arg.find(';') - key.size());
  }
  return "";
}

// The same seed gives the same bytes in every run, as the standard fixes the sequence of mt19937.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string PageText(const std::string& html) {
  std::string out;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html.compare(i, 2, "&#") == 0) {
      std::size_t end = html.find(';', i);
      // The bound keeps a stray "&#" from pairing with a ';' much further on.
      if (end != std::string::npos && end - i < 12) {
        const bool hex = html[i + 2] == 'x' || html[i + 2] == 'X';
        const std::string digits = html.substr(i + (hex ? 3 : 2), end - i - (hex ? 3 : 2));
        char* rest = nullptr;
        unsigned long cp = std::strtoul(digits.c_str(), &rest, hex ? 16 : 10);
        // Only a reference made up wholly of digits is decoded: "&#233;" yields "233" and "&#xE9;"
        // yields "E9", both U+00E9. "&#x;" has none and is copied as it stands.
        if (!digits.empty() && rest && *rest == '\0') {
          AppendUtf8(out, cp);
          // The loop's own increment then steps over the ';'.
          i = end;
          continue;
        }
      }
    }
    out += html[i];
  }
  return out;
}

}  // namespace velmora::test
