// Fuzz harness of the calibration case's parameter file "._b" (SPRD1OBS1US
// in mode 4, block 500).
#include <cstddef>
#include <cstdint>

#include "fuzz/underscore_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestraview::fuzz::read_results("underscore_parameter", "PE_m._b", kestraview::fuzz::input_text(data, size), 4);
  return 0;
}
