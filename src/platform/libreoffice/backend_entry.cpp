// The backend module's entry point (office_backend.h), the one symbol it exports.
#include "platform/factory.h"
#include "platform/libreoffice/office_backend.h"

extern "C" __attribute__((visibility("default"))) const velmora::office::OfficeBackend*
velmora_office_backend_1() {
  static const velmora::office::OfficeBackend backend{&velmora::CreatePooledOfficeApplication,
                                                      &velmora::StartPooledOffices};
  return &backend;
}
