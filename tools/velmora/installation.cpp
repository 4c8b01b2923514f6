/*
 * Checks first that a registry file exists, then that it gives a non-empty "Path", and stops with
 * a warning at the first check that fails. Folders are made only after both have passed, and only
 * on request.
 */
#include "installation.h"

#include <ostream>
#include <string>
#include <system_error>

#include "env/sys_path.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace velmora::cli {

void CheckInstallation(std::ostream& err, bool make_folders) {
  if (!SettingsSourceExists()) {
    err << "velmora: warning: there is no registry file " << SettingsSource()
        << ": write one that names the installation folder (\"Path\") and give it with "
           "VELMORA_REGISTRY or --registry"
        << std::endl;
    return;
  }
  if (ReadProductSetting("Path", "").empty()) {
    err << "velmora: warning: the registry file " << SettingsSource()
        << " names no installation folder: set \"Path\" under [" << kProductKey << "]" << std::endl;
    return;
  }
  // From here on "Path" is known to be set, so no folder is made on the strength of an empty
  // setting.
  if (!make_folders) return;
  // The system folder, then the web folder below it; the service makes the rest itself.
  for (const std::string& folder : {GetSysPath(), GetWebPath()}) {
    if (!fs::FolderExists(folder)) fs::CreateFolder(folder);
  }
}

}  // namespace velmora::cli
