// Whether the tests run under Wine rather than Windows. Where Wine is known
// to behave otherwise than Windows documents, a test names the Windows
// behaviour and expects Wine's explicitly.
#pragma once

#include <windows.h>

inline bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
