#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

// A loaded shared library (.so / .dll), unloaded when the object ends.
class DynamicLibrary {
 public:
  // Loads the library at `path`. On failure returns null and puts the
  // system's explanation into `error`.
  static std::unique_ptr<DynamicLibrary> Open(const std::filesystem::path& path,
                                              std::string& error);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol, or null when the library has none.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* native) : native_(native) {}
  void* native_;
};

}  // namespace platform
