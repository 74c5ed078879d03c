// Stands in for the companion's server executable in the launch tests. It
// writes on its standard output (the launcher log the parent handed it)
// how it was started: the raw command line, the arguments as the system
// splits them, its working folder and PYTHONUNBUFFERED; then "done". Text is
// written in UTF-8 from the system's UTF-16, so that the tests read any
// folder name back whatever the code page.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "WindowsTestSupport.h"

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end with "\n" alone
  std::printf("command line: %s\n", windows_test::Utf8(GetCommandLineW()).c_str());
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    std::printf("argument: %s\n", windows_test::Utf8(arguments[i]).c_str());
  }
  LocalFree(arguments);
  wchar_t folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, folder);
  std::printf("working folder: %s\n", windows_test::Utf8(folder).c_str());
  const char* unbuffered = std::getenv("PYTHONUNBUFFERED");
  std::printf("PYTHONUNBUFFERED: %s\n", unbuffered != nullptr ? unbuffered : "(unset)");
  std::printf("done\n");
  return 0;
}
