// What the core asks of the operating system besides files, the registry and the objects
// of the factory: the path separator, the 64-bit-Windows test, random bytes, the temporary
// folder, the library's own folder and who made a file (the process, its start and its host).
// The constants are the system's, fixed at build time; the functions forward to the Env in
// use (platform/env.h), written once in system.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace velmora::sys {

// The separator of the system's file paths: "\" on Windows, "/" elsewhere.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether a file may be replaced or removed while it is open. Not on Windows: there an open
// file stays in the way of whoever wants to put another in its place.
#ifdef _WIN32
inline constexpr bool kOpenFilesCanBeReplaced = false;
#else
inline constexpr bool kOpenFilesCanBeReplaced = true;
#endif

// folder, the separator and name, as they are: no separator is added or removed at the
// seam, so folder "" gives a name below the root and a folder that already ends in a
// separator gets a second one (the installation paths rely on exactly this).
inline std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append(1, kPathSeparator).append(name);
  return path;
}

// JoinPath(folder, name) with a trailing separator: the path of a folder as the
// component spells it when it puts file names after it.
inline std::string JoinFolder(std::string_view folder, std::string_view name) {
  return JoinPath(folder, name) + kPathSeparator;
}

// True when this is 64-bit Windows (a 64-bit process there, or a 32-bit one under WOW64,
// and under Wine), whose registry keeps 32-bit programs' keys in the WOW6432Node view.
// False on other systems and whenever the test cannot be made. Never throws.
bool Is64BitWindows();

// Fills size bytes at out from the system's cryptographic random source. Throws
// velmora::Error 5 when the source fails.
void RandomBytes(void* out, std::size_t size);

// bytes random bytes from the same source as lower-case hexadecimal digits (two a byte), for
// names that nobody may guess. Throws as RandomBytes does.
std::string RandomHex(std::size_t bytes);

// The folder of the module (shared library or DLL) that holds this code, as an absolute
// path without a trailing separator; "." when it cannot be found.
std::string ModuleFolder();

// The system's folder for temporary files (TMPDIR, else /tmp; on Windows the user's own).
std::string TemporaryFolder();

// This process as one line of text naming it beyond doubt on its host, for what it leaves
// in folders that later processes clean up: "PID START BOOT PIDNS HOST", fields without
// spaces. START is when the process started (POSIX: clock ticks since boot; Windows: its
// creation time), BOOT the boot's identity and PIDNS the pid namespace ("-" where the
// system has none), HOST the host's name and machine identity. Never throws.
std::string ProcessOwner();

// What became of the process that an owner line of ProcessOwner names (OwnerState is
// declared in platform/env.h). A line without its HOST field (written by older versions, and only
// into folders of this host) counts as this host's; one of another boot is not this host's to
// judge (kElsewhere). Never throws.
OwnerState OwnerOf(const std::string& owner);

}  // namespace velmora::sys
