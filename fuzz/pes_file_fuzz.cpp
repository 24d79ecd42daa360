// Fuzz harness of the PES file with its prior information (SPRD1PES1AL, block 200; SPRD1PES1RP and SPRD1PES1PI, block 300).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("pes_file", "model.pes", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
