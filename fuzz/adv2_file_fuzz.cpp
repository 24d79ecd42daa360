// Fuzz harness of the advective-transport file with its porosity arrays and weight matrix (SPRD1ADV2AL, SPRD1ADV2RP and U2DREL, block 300).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("adv2_file", "model.adv", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
