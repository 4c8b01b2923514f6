// The profile root of an office: a private folder (mode 0700) below the temporary folder,
// velmora-office-XXXXXX, that holds the office's profile, its temporary files, the base
// directories its environment names, its log, and the files that name its owner (owner) and
// the socket files it listens on (sockets). What an office is started with on such a root,
// and the removal of what it left there and below /tmp once it has ended. Shared by the pool
// (office_pool.h), its prepared profile (prepared_profile.h) and the sweep of stale roots
// (stale_roots.h); only the office layer's sources include this header.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora::office {

inline constexpr const char* kSource = "Velmora.OfficePool";
inline constexpr const char* kOfficeProgram = VELMORA_LIBREOFFICE_PROGRAM_DIR "/soffice.bin";
// A fresh profile makes the office set itself up and exit with this code, asking to be
// started again.
inline constexpr int kRestartExitCode = 81;
inline constexpr std::chrono::milliseconds kConnectRetry{10};
// SIGTERM takes seconds to end soffice.bin; it gets this long before SIGKILL.
inline constexpr std::chrono::milliseconds kEndGrace{500};

// Makes the folders of OfficeEnvironment below the profile root root; 0, else the error
// number of the first one that cannot be made, whose path goes to failed.
int MakeOfficeFolders(const std::string& root, std::string* failed);

// The office's environment, made afresh rather than passed on: its temporary folder, its
// home and the user's base directories below its profile root, so that what the office
// writes there goes with the profile and nothing of it lands in the user's own folders; the
// system's PATH; and of the host's environment only the language, locale and time zone
// (LANG, LANGUAGE, LC_*, TZ). Nothing else reaches it: no URE_BOOTSTRAP or UNO_PATH that
// would make it load another runtime, no LD_PRELOAD, no DCONF_PROFILE naming a settings
// database elsewhere, no password in VELMORA_DSN.
std::vector<std::string> OfficeEnvironment(const std::string& root);

// The office's arguments for a profile root: headless, without the user's first-start and
// recovery dialogues, on the profile below root, and with the installation's cache of shared
// extensions (which an office running as root would otherwise write into the installation's
// own folder) below root as well; accept: how the office is to accept UNO connections, ""
// for none.
std::vector<std::string> OfficeArguments(const std::string& root, const std::string& accept);

// The start of the path of every office pipe of this user (/tmp/OSL_PIPE_<uid>_).
std::string PipePrefix();

// The socket files an office with the profile at profile_url makes besides the pipe of its
// --accept: the pipe by which an office finds another instance of its own profile, named
// after the MD5 sum of the profile's URL in UTF-16, in hexadecimal. Known before the office
// starts, so that it is removed also after an office that was killed while starting. The
// office writes each byte's digits without a leading zero: both spellings are listed (they
// are the same name unless a byte is below 0x10); only socket files are ever removed.
std::vector<std::string> ProfilePipeSockets(const std::string& profile_url);

// The paths of the unix sockets that process pid listens on below the office pipe prefix:
// the pipe of its --accept and the pipe by which an office finds another instance of its
// own profile. Neither is removed when the office is killed. The office's own table of
// sockets is read: it has a network namespace of its own.
std::vector<std::string> ListeningSockets(pid_t pid);

// Removes what an ended office left behind: its socket files and its profile root.
void RemoveLeftovers(const std::string& root_dir, const std::vector<std::string>& sockets);

// Writes lines to the file path, each ending with a newline (replacing what it held).
void WriteLines(const std::string& path, const std::vector<std::string>& lines);

}  // namespace velmora::office
