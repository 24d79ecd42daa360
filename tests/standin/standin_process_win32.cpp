// Windows side of standin_process.h: the child is the stand-in itself,
// started with --sleep-for-ever (in the job of its parent, as any child is).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>

#include "standin_process.h"

namespace standin {

namespace {
constexpr const char* kSleeper = "--sleep-for-ever";
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

void sleep_seconds(double seconds) {
  if (seconds > 0.0) ::Sleep(static_cast<DWORD>(seconds * 1000.0));
}

void sleep_for_ever() {
  for (;;) ::Sleep(INFINITE);
}

long start_sleeping_child(const char*) {
  wchar_t self[MAX_PATH + 1];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return -1;
  std::wstring command = L"\"" + std::wstring(self, n) + L"\" --sleep-for-ever";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<long>(process.dwProcessId);
}

long start_detached_child(double) { return -1; }

bool is_sleeping_child(int argc, char** argv) { return argc > 1 && std::strcmp(argv[1], kSleeper) == 0; }

void die_killed() {
  // STATUS_ACCESS_VIOLATION, as a program that crashed.
  ::TerminateProcess(::GetCurrentProcess(), 0xC0000005u);
  for (;;) ::Sleep(INFINITE);
}

}  // namespace standin
