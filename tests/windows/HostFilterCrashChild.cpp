// A host with crash handling of its own: it sets its unhandled-exception
// filter first, then the effect's crash handlers are installed as global
// set-up installs them, then it writes through a null pointer.
//
//   windows_host_filter_crash_child <crash folder> <host record>
//
// The host's filter writes into <host record> the exception code and whether
// the effect's report was already there when it ran, and ends the process
// with exit code 77, as a host's crash handler ends it its own way.
#include <windows.h>

#include <cstdio>
#include <string>

#include "CrashHandler.h"

namespace {

std::string g_pending_path;
std::string g_record_path;

LONG WINAPI HostCrashFilter(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers != nullptr && pointers->ExceptionRecord != nullptr
                         ? pointers->ExceptionRecord->ExceptionCode
                         : 0;
  const bool report_there = GetFileAttributesA(g_pending_path.c_str()) != INVALID_FILE_ATTRIBUTES;
  char line[128];
  const int length = std::snprintf(line, sizeof line, "host filter: code 0x%08lX, report %s\n",
                                   static_cast<unsigned long>(code), report_there ? "written" : "missing");
  HANDLE file = CreateFileA(g_record_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
  TerminateProcess(GetCurrentProcess(), 77);
  return EXCEPTION_EXECUTE_HANDLER;
}

__attribute__((noinline)) void WriteThroughNull() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: windows_host_filter_crash_child <crash folder> <host record>\n");
    return 2;
  }
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  g_pending_path = std::string(argv[1]) + "\\pending_crash.txt";
  g_record_path = argv[2];
  SetUnhandledExceptionFilter(HostCrashFilter);
  if (crash::InstallCrashHandlers(g_pending_path) != crash::Installation::installed) return 3;
  WriteThroughNull();
  return 0;
}
