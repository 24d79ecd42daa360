#include "inputs/inputs.h"
namespace kestraview::inputs {
void SPRD1NAM2OPEN(int& IERR, int, RunContext&) { IERR = 0; }
void SPRD1PRD1RD(int& IERR, const Chars<200>&, int, RunContext&) { IERR = 0; }
void SPRD1NAM1OPEN(int, RunContext&) {}
}  // namespace kestraview::inputs
