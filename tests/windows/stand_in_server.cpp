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

namespace {

std::string Utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();  // the terminating NUL
  return text;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end with "\n" alone
  std::printf("command line: %s\n", Utf8(GetCommandLineW()).c_str());
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    std::printf("argument: %s\n", Utf8(arguments[i]).c_str());
  }
  LocalFree(arguments);
  wchar_t folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, folder);
  std::printf("working folder: %s\n", Utf8(folder).c_str());
  const char* unbuffered = std::getenv("PYTHONUNBUFFERED");
  std::printf("PYTHONUNBUFFERED: %s\n", unbuffered != nullptr ? unbuffered : "(unset)");
  std::printf("done\n");
  return 0;
}
