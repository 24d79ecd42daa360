// Placeholder: the unit table is being written.
#include "fortio/fortio.h"

namespace kestraview::fortio {
void close_all_units() {}
}  // namespace kestraview::fortio
