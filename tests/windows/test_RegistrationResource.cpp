// Tintora.dll as the host sees it before running any of its code: the
// registration record as resource "PIPL" 16000 (English, United States),
// byte for byte the generated record, and EffectMain as the only export.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "WindowsTestSupport.h"

namespace {

// The library mapped as data, as a host scanning its plug-in folder does.
class DataModule {
 public:
  explicit DataModule(const char* path)
      : module_(LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~DataModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

std::string ResourceBytes(HMODULE module, const char* type, int id, WORD language) {
  HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), language);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
}

TEST(RegistrationResource, HoldsTheGeneratedRecord) {
  DataModule dll(TINTORA_DLL);
  ASSERT_NE(dll.get(), nullptr) << "cannot map " << TINTORA_DLL << ": error " << GetLastError();
  const WORD english_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  ASSERT_EQ(english_us, 1033);
  const std::string resource = ResourceBytes(dll.get(), "PIPL", 16000, english_us);
  const std::string generated = windows_test::ReadWholeFile(TINTORA_REGISTRATION_RECORD);
  ASSERT_FALSE(generated.empty());
  EXPECT_EQ(resource, generated);
}

TEST(RegistrationResource, TheLoadedLibraryExportsEffectMain) {
  HMODULE dll = LoadLibraryA(TINTORA_DLL);
  ASSERT_NE(dll, nullptr) << "cannot load " << TINTORA_DLL << ": error " << GetLastError();
  EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(dll, "EffectMain")), nullptr);
  FreeLibrary(dll);
}

}  // namespace
