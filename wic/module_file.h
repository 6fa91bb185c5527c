// The DLL's own module handle, for its path in the registry.
#pragma once

#include <windows.h>

namespace zidiz::wic {

HMODULE ModuleHandle();

}  // namespace zidiz::wic
