// Fuzz harness of the SETS file (SPRD1SETS1AL and SPRD1SETS1RP, block 200).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("sets_file", "model.sets", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
