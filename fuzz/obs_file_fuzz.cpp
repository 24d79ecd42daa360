// Fuzz harness of the Observation-process file (SPRD1OBS1AL, block 200; its OUTNAM in block 300).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("obs_file", "model.obs", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
