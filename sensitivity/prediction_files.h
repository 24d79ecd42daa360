// The prediction underscore files: the scaled sensitivities of every
// prediction, for graphing programs.
#pragma once

#include <array>

#include "state/context.h"
#include "util/thread_pool.h"

namespace kestraview::sensitivity {

/// Value that stands for "no value" in SPP, SPR and SPS: written as UNDEF.
constexpr float kUndefinedValue = 1.0e30f;

/// SPRD1PRED1WR: writes PREBASE + "._spp", "._spr" and "._sps", one record
/// per position i = 1..ND whose OBSFLG is 'P': its name NAMES(i), plot symbol
/// IPLOT(i) and the NPE values of SPP, SPR or SPS in column p, the number of
/// the prediction (the p-th position with 'P'). A value
/// outside (-1.0E20, 1.0E20] is written as UNDEF. Records are widened beyond
/// their 500 value characters when the values need more, so no value is lost.
void SPRD1PRED1WR(int& IERR, int ND, int NPE, const Array2<float>& SPP, const Array2<float>& SPR,
                  const Array2<float>& SPS, const Array1<char>& OBSFLG, const Chars<200>& PREBASE,
                  const Array1<Chars<10>>& PARNAMU, const Array1<int>& IPLOT, const Array1<Chars<12>>& NAMES,
                  int IOUTP, const std::array<Chars<5>, 3>& PRESUF, util::ThreadPool* pool = nullptr);

/// The value text of one record: the tokens of `values`, each behind one blank
/// ("    UNDEF" for a value without one), as the prediction files hold it.
std::string prediction_value_text(const float* values, int NPE);

}  // namespace kestraview::sensitivity
