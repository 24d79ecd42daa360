// KESTRAVIEW: prepares, runs and evaluates MODFLOW-2000 cases so that a
// model's predictions can be judged beside its calibration observations.
#include <memory>
#include <string>
#include <vector>

#include "driver/kestraview.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  kestraview::platform::share_memory_pool_among_threads();
  auto ctx = std::make_unique<kestraview::RunContext>();
  return kestraview::driver::run(*ctx, kestraview::platform::program_arguments(argc, argv));
}
