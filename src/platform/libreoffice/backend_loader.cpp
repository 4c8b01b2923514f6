// The library's and the command's way to the office layer: the backend module
// (office_backend.h), loaded on the first office application asked for.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/factory.h"
#include "platform/libreoffice/office_backend.h"
#include "platform/process_state.h"

namespace velmora {

namespace office {

namespace {

// The UNO libraries that the module links, each after those it needs, with those of their
// own dependencies that exist only in the office's program folder. Loaded by their full
// paths from that folder: a library whose search path ($ORIGIN) names its own folder finds
// its dependencies there by itself, and one without finds them loaded already, as the
// dynamic loader takes an object loaded already for a dependency of the same soname; the
// module's dependencies are met the same way. Those marked optional are skipped when an
// office has no such file.
struct UnoLibrary {
  const char* name;
  bool optional;
};
constexpr UnoLibrary kUnoLibraries[] = {
    {"libuno_sal.so.3", false},  {"libuno_salhelpergcc3.so.3", false},
    {"libstorelo.so", true},     {"libreglo.so", true},
    {"libunoidllo.so", true},    {"libuno_cppu.so.3", false},
    {"libxmlreaderlo.so", true}, {"libuno_cppuhelpergcc3.so.3", false},
};

struct CloseLibrary {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using Library = std::unique_ptr<void, CloseLibrary>;

// The UNO libraries, then the module; its backend, or nullptr when any of them cannot be
// loaded (what was loaded is then unloaded again). Everything loaded stays for the life of
// the process: the UNO runtime is not made to be unloaded, and the pool ends its offices at
// exit from the module's code.
const OfficeBackend* Load() {
  std::vector<Library> loaded;
  for (const UnoLibrary& library : kUnoLibraries) {
    const std::string path = std::string(VELMORA_LIBREOFFICE_PROGRAM_DIR "/") + library.name;
    if (library.optional && ::access(path.c_str(), F_OK) != 0) continue;
    // In the global scope, where the UNO libraries are for a program linked with them: the
    // C++ bridge looks the run-time types of UNO's exceptions up there.
    Library handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL));
    if (!handle) return nullptr;
    loaded.push_back(std::move(handle));
  }
  const std::string module = ComponentDir() + "/" + kOfficeBackendFile;
  Library handle(::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) return nullptr;
  auto entry = reinterpret_cast<OfficeBackendEntry>(::dlsym(handle.get(), kOfficeBackendEntry));
  const OfficeBackend* backend = entry ? entry() : nullptr;
  if (!backend || !backend->create_application || !backend->start_offices || !backend->attach ||
      !backend->shutdown || !backend->reset || !backend->sweep || !backend->forget) {
    return nullptr;
  }
  // Before its first office: the module's pool registers the process's exit hook.
  backend->attach(&ProcessState::ExitHook);
  loaded.push_back(std::move(handle));
  for (Library& library : loaded) (void)library.release();
  return backend;
}

// The backend once loaded. Never destroyed: conversions may still ask for applications while
// the process exits.
struct Loaded {
  std::mutex mutex;
  // Written under the lock, once; read without it by offices::Forget.
  std::atomic<const OfficeBackend*> backend{nullptr};
};

Loaded& TheLoaded() {
  static Loaded* const loaded = new Loaded();
  return *loaded;
}

// The backend, loaded on first use; tried again at a later use when it could not be loaded.
const OfficeBackend* Backend() {
  Loaded& loaded = TheLoaded();
  std::lock_guard lock(loaded.mutex);
  if (!loaded.backend.load()) loaded.backend.store(Load());
  return loaded.backend.load();
}

// The backend when it has been loaded; nullptr when not (it then has no offices).
const OfficeBackend* LoadedBackend() {
  Loaded& loaded = TheLoaded();
  std::lock_guard lock(loaded.mutex);
  return loaded.backend.load();
}

}  // namespace

}  // namespace office

std::shared_ptr<OfficeApplication> CreatePooledOfficeApplication(const std::string& prog_id) {
  const office::OfficeBackend* backend = office::Backend();
  if (!backend) throw Error(errc::kCantCreate, prog_id);
  return backend->create_application(prog_id);
}

void StartPooledOffices(int count) {
  // Without the module, the first application asked for says so.
  if (const office::OfficeBackend* backend = office::Backend()) backend->start_offices(count);
}

// The module's pool is reached through the module once it is loaded; it gets the exit hook
// when it is loaded (Load above).
namespace offices {

void Attach(void (*)()) {}

void Shutdown() {
  if (const office::OfficeBackend* backend = office::LoadedBackend()) backend->shutdown();
}

void Reset() {
  if (const office::OfficeBackend* backend = office::LoadedBackend()) backend->reset();
}

void SweepLeftovers() noexcept {
  if (const office::OfficeBackend* backend = office::LoadedBackend()) backend->sweep();
}

void Forget() {
  // Not through LoadedBackend: its lock may have been held by a thread of the parent's. The
  // backend is set once, before the first office, and never changes.
  if (const office::OfficeBackend* backend = office::TheLoaded().backend.load()) {
    backend->forget();
  }
}

}  // namespace offices

}  // namespace velmora
