// Stands in for the shell in the installer tests: writes the arguments it was started with, one
// per line in UTF-8, to the file that QUORVAN_RECORD_ARGS names, then ends. When
// QUORVAN_RECORD_HOLD names a file, it first keeps running (as the shell would, holding its
// program file) until that file exists, two minutes at most.
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <shellapi.h>

#include <fstream>

namespace {

constexpr DWORD kHoldAtMostMs = 120000;
constexpr DWORD kHoldPollMs = 50;

void hold_until_released() {
  wchar_t release[1024];
  if (::GetEnvironmentVariableW(L"QUORVAN_RECORD_HOLD", release, 1024) == 0) return;
  for (DWORD waited = 0; waited < kHoldAtMostMs; waited += kHoldPollMs) {
    if (::GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) return;
    ::Sleep(kHoldPollMs);
  }
}

}  // namespace

int main() {
  wchar_t target[1024];
  if (::GetEnvironmentVariableW(L"QUORVAN_RECORD_ARGS", target, 1024) == 0) return 2;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  bool written = false;
  {
    std::ofstream out(target, std::ios::binary);
    for (int i = 1; i < count; ++i) out << quorvan::platform::narrow(argv[i]) << '\n';
    written = static_cast<bool>(out);
  }
  ::LocalFree(argv);
  hold_until_released();
  return written ? 0 : 3;
}
