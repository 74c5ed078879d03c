// Stands in for the browser in the tests of opening a web address: writes
// the arguments it was started with, one "argument: " line each in UTF-8,
// and then "done" into the file that TINTORA_TEST_RECORD names. The record
// is written aside and renamed, so that it appears whole.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "WindowsTestSupport.h"

int main() {
  wchar_t record[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"TINTORA_TEST_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  std::string text;
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    text += "argument: " + windows_test::Utf8(arguments[i]) + "\n";
  }
  LocalFree(arguments);
  text += "done\n";

  const std::wstring partial = std::wstring(record) + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || !MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 4;
  return 0;
}
