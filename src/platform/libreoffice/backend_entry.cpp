// The backend module's entry point (office_backend.h), the one symbol it exports.
#include "platform/factory.h"
#include "platform/libreoffice/office_backend.h"
#include "platform/process_state.h"

// Gives the loader the pool's functions as one table; C linkage keeps the name unmangled, so that
// dlsym finds it.
extern "C" __attribute__((visibility("default"))) const velmora::office::OfficeBackend*
velmora_office_backend_4() {
  // The order must follow OfficeBackend's fields: Shutdown and Reset have the same signature, so
  // swapping them would still compile. Static, because the loader keeps the pointer.
  static const velmora::office::OfficeBackend backend{&velmora::CreatePooledOfficeApplication,
                                                      &velmora::StartPooledOffices,
                                                      &velmora::offices::Attach,
                                                      &velmora::offices::Shutdown,
                                                      &velmora::offices::Reset,
                                                      &velmora::offices::SweepLeftovers,
                                                      &velmora::offices::Forget};
  return &backend;
}
