/*
 * Describes the running Windows system and finds the executable's own path.
 */
#include "platform/SystemInfo.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

// GetVersionEx reports the version the process is manifested for, not the
// running system's; RtlGetVersion reports the real one.
bool RealSystemVersion(RTL_OSVERSIONINFOW& info) {
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr) return false;
  info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  // RtlGetVersion returns 0, STATUS_SUCCESS, when it succeeds.
  return get_version(&info) == 0;
}

}  // namespace

std::string OperatingSystemDescription() {
  std::string text = "Windows x64";
  RTL_OSVERSIONINFOW info;
  if (RealSystemVersion(info)) {
    // For major 10, minor 0 and build 1234 the text becomes "Windows x64 10.0.1234"; without a
    // version it stays "Windows x64".
    text += " " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
            "." + std::to_string(info.dwBuildNumber);
  }
  return text;
}

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut short, so the buffer grows
    // fourfold: 260, 1040, 4160, then 16640 characters.
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 4);
  }
  // Empty when even the last buffer was too small.
  return {};
}

}  // namespace platform
