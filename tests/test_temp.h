// The temporary folder of a test program: one per process, so that two test
// runs at the same time (a normal and a sanitizer build, say) never share the
// files of a test. Removed when the program ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestraview::testing {

inline const std::filesystem::path& test_temp_directory() {
  // Never destroyed, so that it still stands when the folder is removed at exit.
  static const std::filesystem::path* const dir = [] {
    const auto* d = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              ("kestraview-tests-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(test_temp_directory(), ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace kestraview::testing
