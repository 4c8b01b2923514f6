// Error numbers of the database layer.
#pragma once

#include <cstdint>

namespace velmora::odbc {

// The number of a failure the driver reported (the provider's unspecified failure).
inline constexpr std::int32_t kProviderError = -2147467259;  // 0x80004005
// The layer's own failures, with the numbers and texts the callers know from ADO.
inline constexpr std::int32_t kArgumentsWrong = 3001;
inline constexpr std::int32_t kNoCurrentRecord = 3021;
inline constexpr std::int32_t kItemNotFound = 3265;
inline constexpr std::int32_t kNotCapable = 3251;
inline constexpr std::int32_t kObjectClosed = 3704;
inline constexpr std::int32_t kObjectOpen = 3705;
inline constexpr std::int32_t kConnectionInvalid = 3709;

// The driver's diagnostics source name.
inline constexpr const char* kDriverSource = "ODBC";

}  // namespace velmora::odbc
