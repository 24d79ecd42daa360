// Fuzz harness of the observation underscore files ("._os", "._ww", "._ws",
// "._r", "._w", "._nm") of both cases (SPRD1OBS1US, block 600). The first
// byte of an input picks the file; the rest is its content.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/underscore_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::array<const char*, 6> kSuffixes = {"._os", "._ww", "._ws", "._r", "._w", "._nm"};
  if (size < 1) return 0;
  const std::string file = std::string(data[0] % 12 < 6 ? "PR_m" : "OB_m") + kSuffixes[data[0] % 6];
  kestraview::fuzz::read_results("underscore_observation", file, kestraview::fuzz::input_text(data + 1, size - 1), 2);
  return 0;
}
