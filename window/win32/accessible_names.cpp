// SPDX-License-Identifier: MIT
// The GUIDs of the accessibility interfaces are defined here, once.
// clang-format off
#include <windows.h>
#include <initguid.h>
#include <oleacc.h>
// clang-format on

#include "accessible_names.h"

namespace korvane::winui {

bool SetAccessibleName(HWND control, const wchar_t* name) {
  IAccPropServices* services = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
    return false;
  }
  const HRESULT set = services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT),
                                               CHILDID_SELF, PROPID_ACC_NAME, name);
  services->Release();
  return SUCCEEDED(set);
}

}  // namespace korvane::winui
