/*
 * Reads a text value under HKEY_CURRENT_USER. It takes the key and value names as UTF-8 and
 * returns the text as UTF-8, converting through UTF-16 for the wide registry calls.
 */
#include "platform/registry.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

std::wstring Widen(const std::string& utf8) {
  // An empty string returns early, since a zero-length conversion call fails rather than reporting
  // 0.
  if (utf8.empty()) return {};
  // The first call, with no buffer, returns the length needed; the second fills a buffer of
  // exactly that size.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                      nullptr);
  return utf8;
}

}  // namespace

RegistryText ReadCurrentUserText(const std::string& key_path, const std::string& value_name) {
  HKEY key = nullptr;
  // Any failure to open the key, not only a missing key, is reported as KeyNotFound.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Widen(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {RegistryReadStatus::KeyNotFound, {}};
  }
  // 2048 bytes, read as UTF-16; the text runs to the first NUL whatever the
  // value's type, and the extra element keeps a full buffer terminated.
  std::vector<wchar_t> buffer(2048 / sizeof(wchar_t) + 1, L'\0');
  DWORD size = 2048;
  LSTATUS status = RegQueryValueExW(key, Widen(value_name).c_str(), nullptr, nullptr,
                                    reinterpret_cast<LPBYTE>(buffer.data()), &size);
  RegCloseKey(key);
  // A value longer than 2048 bytes also makes the query fail, so it reads as ValueNotFound.
  if (status != ERROR_SUCCESS) return {RegistryReadStatus::ValueNotFound, {}};
  return {RegistryReadStatus::Found, Narrow(std::wstring(buffer.data()))};
}

}  // namespace platform
