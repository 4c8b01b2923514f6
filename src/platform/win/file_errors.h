// Win32 errors of file calls in the terms of the POSIX layer, so that both systems report
// the same numbers and texts (SystemError).
#pragma once

namespace velmora::win {

// The errno kind of a Win32 error code (ERROR_PATH_NOT_FOUND -> ENOENT, ERROR_ACCESS_DENIED
// -> EACCES, ...; EIO for the rest).
int ErrnoOf(unsigned long error);

}  // namespace velmora::win
