#include "platform/FatalFaults.h"

#include "platform/Environment.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<FatalFaultHandler> g_handler{nullptr};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previous{nullptr};
bool g_installed = false;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  FatalFaultHandler handler = g_handler.exchange(nullptr);
  if (handler != nullptr && pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    handler(FatalFault{static_cast<std::uint32_t>(record->ExceptionCode), record->ExceptionAddress});
  }
  // The host's own crash handling goes on: the filter that was in place
  // before this one decides what happens next (the system's own handling
  // when there was none).
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previous.load();
  if (previous != nullptr && previous != OnUnhandledException) return previous(pointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallFatalFaultHandler(FatalFaultHandler handler) {
  g_handler.store(handler);
  if (g_installed) return;
  g_previous.store(SetUnhandledExceptionFilter(OnUnhandledException));
  g_installed = true;
}

void RemoveFatalFaultHandler() {
  if (!g_installed) return;
  g_handler.store(nullptr);
  // A filter set after this one stays; only this one is taken out.
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(g_previous.load());
  if (current != OnUnhandledException) SetUnhandledExceptionFilter(current);
  g_installed = false;
}

std::string DefaultCrashFolder() { return "C:/ProgramData/Orvel/QUILLON/CrashReports"; }

std::string PerUserCrashFolder(const std::string& library_name) {
  std::string base;
  char folder[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    base = folder;
  } else if (auto app_data = GetEnv("APPDATA"); app_data && !app_data->empty()) {
    base = *app_data;
  } else {
    base = "C:\\Users\\Public";
  }
  return base + "\\" + library_name + "\\CrashReports";
}

std::int64_t FaultTimeSeconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // FILETIME counts 100 ns ticks since 1601-01-01.
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
  return (static_cast<std::int64_t>(ticks.QuadPart) - kTicksFrom1601To1970) / 10000000LL;
}

bool WriteReportFile(const char* path, const char* data, std::size_t size) {
  // A reparse point at path is opened as itself, not followed.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool complete = true;
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
      complete = false;
      break;
    }
    data += written;
    size -= written;
  }
  return CloseHandle(file) && complete;
}

}  // namespace platform
