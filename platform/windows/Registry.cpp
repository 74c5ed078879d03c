#include "platform/Registry.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

bool IsAscii(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c > 0x7F) return false;
  }
  return true;
}

// The text in the ANSI code page. No best-fit mapping: a character the code
// page lacks becomes '?', which no file name holds, rather than a look-alike
// letter that may name another folder.
std::string ToAnsiCodePage(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int wide_size = static_cast<int>(wide.size());
  // A UTF-8 code page holds every character and takes no flags.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), wide_size, text.data(), length, nullptr, nullptr);
  return text;
}

// The short (8.3) form of an existing path when it is plain ASCII: every
// narrow reader (the A calls, the C runtime, std::filesystem) takes it the
// same way, whatever code page it assumes. Empty when there is none (the
// path does not exist, or the volume keeps no short names).
std::string AsciiShortForm(const std::wstring& path) {
  const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring short_form(size, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), short_form.data(), size);
  if (length == 0 || length >= size) return {};
  short_form.resize(length);
  if (!IsAscii(short_form)) return {};
  return std::string(short_form.begin(), short_form.end());
}

// Registry text as the narrow Windows calls read it. Those calls (and the
// C runtime's narrow paths) take text in the ANSI code page, not UTF-8, so a
// non-ASCII installation folder handed to them in UTF-8 would name a folder
// that does not exist.
std::string ForNarrowCalls(const std::wstring& wide) {
  if (IsAscii(wide)) return std::string(wide.begin(), wide.end());
  if (std::string short_form = AsciiShortForm(wide); !short_form.empty()) return short_form;
  return ToAnsiCodePage(wide);
}

}  // namespace

RegistryText ReadCurrentUserText(const std::string& key_path, const std::string& value_name) {
  HKEY key = nullptr;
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
  if (status != ERROR_SUCCESS) return {RegistryReadStatus::ValueNotFound, {}};
  return {RegistryReadStatus::Found, ForNarrowCalls(std::wstring(buffer.data()))};
}

}  // namespace platform
