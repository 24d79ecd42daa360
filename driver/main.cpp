// KESTRAVIEW: prepares, runs and evaluates MODFLOW-2000 cases so that a
// model's predictions can be judged beside its calibration observations.
#include <cstdio>
#include <iostream>

#include "fortio/fortio.h"

int main(int, char**) {
  using namespace kestraview;
  try {
    // The block sequence is filled in by the driver.
    fortio::close_all_units();
    return fortio::kExitNormal;
  } catch (const fortio::ProgramStop& stop) {
    if (!stop.console().empty()) std::cout << stop.console() << '\n';
    fortio::close_all_units();
    return stop.status();
  }
}
