// Support of the fuzz harnesses: each harness process works in a scratch
// folder of its own, holding the small model of the end-to-end tests (heads,
// river flows, advective transport, sensitivities, parameter estimation with
// prior information); an input replaces one of the model's files and the
// input blocks run on it as the program runs them. A program stop is the
// program's way to refuse an input, not a fault of it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "driver/kestraview.h"
#include "fortio/fortio.h"
#include "fortio/stop.h"
#include "observations/u2drel.h"
#include "tests/e2e/e2e_model.h"

namespace kestraview::fuzz {

namespace fs = std::filesystem;

/// The bytes of an input as a text.
inline std::string input_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

/// The scratch folder of the process, removed when it exits.
inline fs::path& scratch_folder() {
  static fs::path dir;
  return dir;
}

/// Enters the process's scratch folder kv_fuzz_<harness>_<pid> (once; in
/// memory, under /dev/shm, where there is one: every input writes the model's
/// files anew) and sends the console output to /dev/null, unless
/// KV_FUZZ_VERBOSE is set.
inline void enter_scratch_folder(const std::string& harness) {
  if (!scratch_folder().empty()) return;
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  scratch_folder() = base / ("kv_fuzz_" + harness + "_" + std::to_string(::getpid()));
  fs::create_directories(scratch_folder());
  fs::current_path(scratch_folder());
  std::atexit([] {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    if (std::getenv("KV_KEEP_SCRATCH") == nullptr) fs::remove_all(scratch_folder(), ec);
  });
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    if (std::getenv("KV_FUZZ_VERBOSE") == nullptr) ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

/// The model every input-file harness starts from: run type 3 with every
/// kind of observation and prior information.
inline e2e::Model full_model() {
  e2e::Model m;
  m.flows = true;
  m.full_covariance = true;
  m.adv = true;
  m.adv_full_covariance = true;
  m.prior = true;
  m.maxiter = 3;
  m.fill();
  return m;
}

/// Runs blocks 100 to `last_block` (100, 200 or 300) on the model with file
/// `file` holding `text`, as the program runs them: a failing block takes
/// the error exit, a failed allocation its report; the stop ends the run.
inline void run_input_blocks(const std::string& harness, const std::string& file, const std::string& text,
                             int last_block = 300) {
  enter_scratch_folder(harness);
  // A layer array is allocated at the size the grid declares before it is read, as the
  // model does; the harness explores grids within its own memory budget (-malloc_limit_mb).
  observations::testing::limit_layer_cells(std::size_t{1} << 26);
  static const e2e::Model model = full_model();
  for (const auto& [name, content] : model.files) e2e::write_text(name, name == file ? text : content);
  auto ctx = std::make_unique<RunContext>();
  try {
    try {
      if (driver::block100(*ctx, "model.kvn") != 0) driver::error_exit(*ctx);
      if (last_block >= 200 && driver::block200(*ctx) != 0) driver::error_exit(*ctx);
      if (last_block >= 300 && driver::block300(*ctx) != 0) driver::error_exit(*ctx);
    } catch (const std::bad_alloc&) {
      driver::allocation_failure(*ctx);
    } catch (const std::length_error&) {
      driver::allocation_failure(*ctx);
    }
  } catch (const fortio::ProgramStop&) {
  }
  fortio::close_all_units();
}

}  // namespace kestraview::fuzz
