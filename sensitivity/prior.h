// Prior information on parameters: the equations that follow the control lines
// of the PES file, checked against the SEN file's parameters, weighted, listed,
// and rebuilt for the copy of the PES file with MAX-ITER 0.
#pragma once

#include <string_view>

#include "state/context.h"

namespace kestraview::sensitivity {

/// Reads the MPR equations from unit IUPES (where the control lines ended):
/// PESWK2(i) and OBSNAM(ND+i) get the name, IPLOT(ND+i) the plot symbol,
/// PRM(j,i) the coefficient of parameter j and PRM(NPLIST+1,i) the prior
/// estimate, WTPRM(i) = sqrt(factor / variance), the statistic scaled by the
/// variance multiplier of the equation's set. Lists the equations on IOUTP and,
/// in mode 2, writes each rebuilt equation to the copy on IUCOPY. FNPES names
/// the PES file in messages. IERR = 1 on failure, after the message.
void SPRD1PES1PI(float factor, int IUCOPY, int IUPES, int mode, std::string_view FNPES, int& IERR,
                 RunContext& ctx);

}  // namespace kestraview::sensitivity
