// Fuzz harness of a flow-observation file, river flows with a full covariance matrix (SPRD1OB1AL and SPRD1OB1RP, block 300).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::run_input_blocks("flow_obs_file", "model.rvob", kestraview::fuzz::input_text(data, size), 300);
  return 0;
}
