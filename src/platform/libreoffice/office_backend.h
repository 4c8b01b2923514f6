// The office backend: the part of the office layer that speaks UNO (the pool, its
// connections and its application objects), built as a module of its own,
// velmora_office_backend.so, in the library's private folder (ComponentDir()).
//
// The library and the command carry none of it and do not link the UNO libraries, which live
// in the office's program folder, where no search path of theirs would find them: on the
// first office application asked for, the loader (backend_loader.cpp) loads the office's
// UNO libraries from that folder by their full paths, then the module, and asks it through
// its one entry point for the functions behind Factory::CreateOfficeApplication. The test
// suites, the benchmarks and the Wine bridge link the backend's objects directly
// (velmora_core).
#pragma once

#include <memory>
#include <string>

namespace velmora {

class OfficeApplication;

namespace office {

// What the module hands its loader. Core and module are built together from one tree, with
// one compiler and one C++ library: the types cross as they are.
struct OfficeBackend {
  // CreatePooledOfficeApplication of the module (factory.h).
  std::shared_ptr<OfficeApplication> (*create_application)(const std::string& prog_id);
  // StartPooledOffices of the module (factory.h).
  void (*start_offices)(int count);
  // The module's offices::Attach, offices::Shutdown, offices::Reset and offices::Forget
  // (process_state.h): the loader hands the module the process's exit hook at once, and the
  // process state reaches the module's pool through the other three.
  void (*attach)(void (*exit_hook)());
  void (*shutdown)();
  void (*reset)();
  // The module's offices::SweepLeftovers.
  void (*sweep)() noexcept;
  void (*forget)();
};

// The module's file name and its entry point, which returns the module's OfficeBackend (never
// null, valid as long as the process lives).
inline constexpr const char* kOfficeBackendFile = "velmora_office_backend.so";
inline constexpr const char* kOfficeBackendEntry = "velmora_office_backend_4";
using OfficeBackendEntry = const OfficeBackend* (*)();

// The library's private folder: the page converter that every office loads (its library,
// its types types.rdb and its description services.rdb) and the office backend module.
// velmora/ beside the library (or in the library folder beside the folder of a program that
// carries the code itself), or the folder of the module that holds this code when that is
// the private folder itself (the backend module).
std::string ComponentDir();

}  // namespace office
}  // namespace velmora
