// Fuzz harness of the program name file (SPRD1NAM2OPEN, block 100).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("program_name_file", "model.kvn", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
