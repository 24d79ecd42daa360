// Fuzz harness of the sensitivity underscore file "._su" of both cases
// (SPRD1OBS1US, block 600). The first byte of an input picks the case; the
// rest is the file's content.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/underscore_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string file = data[0] % 2 == 0 ? "PR_m._su" : "OB_m._su";
  kestraview::fuzz::read_results("underscore_sensitivity", file, kestraview::fuzz::input_text(data + 1, size - 1), 2);
  return 0;
}
