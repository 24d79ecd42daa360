// Fuzz harness of the SEN file (SPRD1SEN1AL and SPRD1SEN1RP, block 200).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("sen_file", "model.sen", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
