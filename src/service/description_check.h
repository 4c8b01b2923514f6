// What a conversion needs of its connection description, told before anything starts: a
// batch (the command's convert and watch, velmora_convert) that cannot convert a single
// report with its description says so once, naming the key, instead of failing every
// report with the same error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// One thing in a connection description that keeps every conversion from working.
struct DescriptionFault {
  // 457 for a key given twice (as the description's parse fails), 5 for the others (as a
  // missing key fails the service's calls).
  std::int32_t number = 0;
  // What is wrong, naming the key, and what to do; English, one line.
  std::string text;
};

// Every fault of dsn, in the order they are found: a key given twice (the parse stops
// there); no connection string as store::ConnectStringOf takes it, or one holding a "{"
// (a braced value inside the braced connection string, cut short at its first "}"); no
// "Language". None for a description that a conversion can use. Never throws (but for
// memory).
std::vector<DescriptionFault> ConversionDescriptionFaults(const std::string& dsn);

// Throws the first fault as velmora::Error (source "Velmora", the fault's number and text);
// returns when there is none.
void RequireConversionDescription(const std::string& dsn);

}  // namespace velmora
