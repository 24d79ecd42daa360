// Fuzz harness of the discretization file (SPRD1DIS1AL, block 200).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("dis_file", "model.dis", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
