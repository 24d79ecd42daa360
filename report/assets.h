// Files built into the program: the page template of the report and the
// chart libraries it inlines (third_party/). Generated from those files when
// the program is built.
#pragma once

#include <string_view>

namespace kestraview::report::assets {

std::string_view report_template();
std::string_view vega();
std::string_view vega_lite();
std::string_view vega_embed();

}  // namespace kestraview::report::assets
