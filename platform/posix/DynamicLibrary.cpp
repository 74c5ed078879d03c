#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::filesystem::path& path,
                                                     std::string& error) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, as a
  // host loading several plug-ins would.
  void* native = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (native == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : "dlopen failed";
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(native));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(native_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(native_, name); }

}  // namespace platform
