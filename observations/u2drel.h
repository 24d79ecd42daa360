// Reading a MODFLOW-2000 real array with a status instead of a program stop,
// for readers that end through their own error exit.
#pragma once

#include <span>
#include <string_view>

namespace kestraview::observations {

enum class ArrayStatus { Ok, Error, Parameter };

/// Reads one 2-D real array (NCOL x NROW, column index fastest) under its
/// control record from unit IN. Reading messages go to IOUT (none when <= 0),
/// errors to IOUTP. Parameter: the control record is a PARAMETER line (no message).
ArrayStatus read_real_array(std::span<float> A, std::string_view TITLE, int NROW, int NCOL, int K,
                            int IN, int IOUT, int IOUTP);

}  // namespace kestraview::observations
