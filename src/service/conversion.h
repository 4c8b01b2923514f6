// ProcessAll as the batch converter calls it: it also learns whether the report was
// converted by this call or turned out converted by someone else.
#pragma once

#include <string>

#include "velmora/process.h"

namespace velmora {

class ConversionAccess {
 public:
  // process.ProcessAll(dsn, name); *elsewhere is set (never cleared) when the report was
  // converted by someone else, before the call or while it converted it: its page is then
  // not this call's.
  static std::string ProcessAll(CProcess& process, const std::string& dsn, const std::string& name,
                                bool* elsewhere, OfficeTurns* turns = nullptr) {
    return process.Convert(dsn, name, elsewhere, turns);
  }
};

}  // namespace velmora
