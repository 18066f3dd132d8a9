// Stands in for the shell in the installer tests: writes the arguments it was started with, one
// per line in UTF-8, to the file that QUORVAN_RECORD_ARGS names, then ends.
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <shellapi.h>

#include <fstream>

int main() {
  wchar_t target[1024];
  if (::GetEnvironmentVariableW(L"QUORVAN_RECORD_ARGS", target, 1024) == 0) return 2;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::ofstream out(target, std::ios::binary);
  for (int i = 1; i < count; ++i) out << quorvan::platform::narrow(argv[i]) << '\n';
  ::LocalFree(argv);
  return out ? 0 : 3;
}
