// Fuzz harness of the head-observation file (SPRD1HOB1AL and SPRD1HOB1RP, block 300).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("hob_file", "model.hob", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
