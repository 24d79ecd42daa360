// Fuzz harness of the prediction input file (SPRD1PRD1RD, block 100); the blocks stop before block 300 writes files under the bases it names.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("prediction_file", "model.prd", kestraview::fuzz::input_text(data, size), 200);
  return 0;
}
