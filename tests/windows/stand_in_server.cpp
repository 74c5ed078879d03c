// Stands in for the companion's server executable in the launch tests. It
// writes on its standard output (the launcher log the parent handed it)
// how it was started: the raw command line, the arguments as the system
// splits them, its working folder and PYTHONUNBUFFERED; then "done".
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end with "\n" alone
  std::printf("command line: %s\n", GetCommandLineA());
  for (int i = 1; i < argc; ++i) std::printf("argument: %s\n", argv[i]);
  char folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryA(sizeof folder, folder);
  std::printf("working folder: %s\n", folder);
  const char* unbuffered = std::getenv("PYTHONUNBUFFERED");
  std::printf("PYTHONUNBUFFERED: %s\n", unbuffered != nullptr ? unbuffered : "(unset)");
  std::printf("done\n");
  return 0;
}
