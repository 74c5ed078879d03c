#pragma once

// Test tooling for the Windows tests: environment variables, the product's
// registry key and throw-away folders, each put back when the test ends.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace windows_test {

// Sets (or, with nothing, removes) a variable in both the C runtime's and
// the system's copy of the environment; the old value comes back at the end.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Put(value);
  }
  ~ScopedEnvironmentVariable() { Put(old_); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  void Put(const std::optional<std::string>& value) {
    // An empty value removes the variable; SetEnvironmentVariableA keeps an
    // empty one apart from a missing one.
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
    SetEnvironmentVariableA(name_.c_str(), value ? value->c_str() : nullptr);
  }
  std::string name_;
  std::optional<std::string> old_;
};

// HKCU "Software\Orvel": whatever the test does to it is undone at the end
// (the key removed when it did not exist, the old "InstallPath" restored).
class ScopedOrvelKey {
 public:
  static constexpr const wchar_t* kKey = L"Software\\Orvel";
  static constexpr const wchar_t* kValue = L"InstallPath";

  ScopedOrvelKey() {
    HKEY key = nullptr;
    existed_ = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (!existed_) return;
    DWORD size = 0;
    if (RegQueryValueExW(key, kValue, nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      old_value_.emplace(size, '\0');
      RegQueryValueExW(key, kValue, nullptr, &type_, reinterpret_cast<BYTE*>(old_value_->data()), &size);
    }
    RegCloseKey(key);
  }
  ~ScopedOrvelKey() {
    if (!existed_) {
      RemoveKey();
      return;
    }
    if (old_value_) {
      SetBytes(type_, old_value_->data(), old_value_->size());
    } else {
      RemoveValue();
    }
  }
  ScopedOrvelKey(const ScopedOrvelKey&) = delete;
  ScopedOrvelKey& operator=(const ScopedOrvelKey&) = delete;

  void RemoveKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
  void RemoveValue() {
    HKEY key = Create();
    RegDeleteValueW(key, kValue);
    RegCloseKey(key);
  }
  // The value's raw bytes under the given type (the key is created).
  void SetBytes(DWORD type, const void* data, std::size_t size) {
    HKEY key = Create();
    RegSetValueExW(key, kValue, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    RegCloseKey(key);
  }
  // A text value, stored with its terminating NUL as the system stores one.
  void SetText(const std::wstring& text, DWORD type = REG_SZ) {
    SetBytes(type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }

 private:
  static HKEY Create() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
  }
  bool existed_ = false;
  DWORD type_ = REG_NONE;
  std::optional<std::string> old_value_;
};

// UTF-8 text as the system's UTF-16.
inline std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

// The system's UTF-16 text as UTF-8.
inline std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int wide_size = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, text.data(), size, nullptr, nullptr);
  return text;
}

// Folder names beyond ASCII: letters the ANSI code page of a Western system
// has, and letters it lacks.
struct NonAsciiName {
  const char* what;
  const wchar_t* name;
};
inline constexpr NonAsciiName kNonAsciiFolderNames[] = {
    {"letters of the ANSI code page", L"St\u00fcdio R\u00e9gie"},
    {"letters outside it", L"\u5149 \u0421\u0442\u0443\u0434\u0438\u044f"},
};

// A new, empty folder under the system's temporary folder, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& purpose) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("tintora-" + purpose + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The folder as a narrow path, in the system's own separators.
  std::string text() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Polls until done() holds or the time runs out; true when it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace windows_test
