// A VARIANT owned here: initialized on construction, cleared on destruction.
#pragma once

#include <windows.h>
// The OLE headers after windows.h, whose types they use.
#include <oleauto.h>

namespace velmora::com_kit {

struct OwnedVariant {
  VARIANT v;
  OwnedVariant() { VariantInit(&v); }
  ~OwnedVariant() { VariantClear(&v); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;

  // Hands the value over (this one is left empty).
  VARIANT Release() {
    VARIANT out = v;
    VariantInit(&v);
    return out;
  }
};

}  // namespace velmora::com_kit
