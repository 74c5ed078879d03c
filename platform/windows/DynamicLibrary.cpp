/*
 * Loads a Windows module with LoadLibraryW, which Open wraps. It returns null with the error code
 * in text on failure. Symbol looks up names with GetProcAddress. The destructor frees the module,
 * so looked-up symbols must not be used after it is destroyed.
 */
#include "platform/DynamicLibrary.h"

#include <windows.h>

namespace platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& path,
                                                     std::string& error) {
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) {
    error = "LoadLibrary failed with error " + std::to_string(::GetLastError());
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(module));
}

DynamicLibrary::~DynamicLibrary() { ::FreeLibrary(static_cast<HMODULE>(native_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(native_), name));
}

}  // namespace platform
