// Parsing a large connection description: N pairs of about equal length (plain and braced
// values, blanks around keys and values), total size S, parsed by CParse::ParseString.
//
//   parse_description [--pairs N] [--bytes S] [--rounds R]
//
// Prints the median time of R rounds for the full size and for a quarter of it, and the
// ratio of the two: about 4 when the time grows with the length (a little more where the
// smaller text still fits the processor's caches), 16 when it grows with its square.
// Exit status 1 when the full description takes a second or more.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/parse.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Description(std::size_t pairs, std::size_t bytes) {
  const std::size_t value_size = std::max<std::size_t>(bytes / std::max<std::size_t>(pairs, 1), 24);
  std::string text;
  text.reserve(bytes + pairs * 8);
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::string key = " Key" + std::to_string(i) + " = ";
    const std::size_t fill = value_size > key.size() + 4 ? value_size - key.size() - 4 : 1;
    if (i % 2 == 0) {
      text += key + std::string(fill, 'v') + " ;";
    } else {
      text +=
          key + "{" + std::string(fill / 2, 'b') + ";" + std::string(fill - fill / 2, 'c') + "};";
    }
  }
  return text;
}

double MedianSeconds(const std::string& text, int rounds, std::size_t expected_pairs) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    velmora::CParse parser;
    const auto start = Clock::now();
    parser.ParseString(text);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (parser.StoredPairs().size() != expected_pairs) {
      std::fprintf(stderr, "parse_description: %zu pairs read, %zu expected\n",
                   parser.StoredPairs().size(), expected_pairs);
      std::exit(2);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t pairs = 80000;
  std::size_t bytes = 10 * 1024 * 1024;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--bytes") == 0) bytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  rounds = std::max(rounds, 1);

  const std::string full = Description(pairs, bytes);
  const std::string quarter = Description(pairs / 4, bytes / 4);
  const double t_full = MedianSeconds(full, rounds, pairs);
  const double t_quarter = MedianSeconds(quarter, rounds, pairs / 4);
  const double ratio = t_quarter > 0 ? t_full / t_quarter : 0;

  std::printf("description of %zu bytes, %zu pairs: %.1f ms (median of %d)\n", full.size(), pairs,
              t_full * 1e3, rounds);
  std::printf("description of %zu bytes, %zu pairs: %.1f ms\n", quarter.size(), pairs / 4,
              t_quarter * 1e3);
  std::printf(
      "%.1f ns per byte at the full size, %.1f at a quarter; four times the length "
      "takes %.1f times as long\n",
      t_full * 1e9 / static_cast<double>(full.size()),
      t_quarter * 1e9 / static_cast<double>(quarter.size()), ratio);
  std::printf("target: the full size below 1000 ms: %s\n", t_full < 1.0 ? "met" : "MISSED");
  return t_full < 1.0 ? 0 : 1;
}
