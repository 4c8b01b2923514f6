// The report store's connection string, taken from a connection description the one way
// that every part of the component takes it: the conversion service's steps, the claims of
// a batch, the store commands and the benchmarks all reach the same database for the same
// description.
#pragma once

#include <string>

namespace velmora::store {

// The text between the description's first "{" and its first "}"; without any "{", the
// text before the first "}". The description is not otherwise parsed: its braced value of
// "ConnectString" is the connection string only when no other brace comes before it. No
// "}", or a "}" before the first "{", throws Error 5 (invalid procedure call or argument).
std::string ConnectStringOf(const std::string& sDsn);

}  // namespace velmora::store
