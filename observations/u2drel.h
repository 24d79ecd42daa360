// Reading a MODFLOW-2000 real array with a status instead of a program stop,
// for readers that end through their own error exit.
#pragma once

#include <cstddef>

#include <span>
#include <string_view>
#include <vector>

namespace kestraview::observations {

enum class ArrayStatus { Ok, Error, Parameter };

/// Reads one 2-D real array (NCOL x NROW, column index fastest) under its
/// control record from unit IN. Reading messages go to IOUT (none when <= 0),
/// errors to IOUTP. Parameter: the control record is a PARAMETER line (no message).
ArrayStatus read_real_array(std::span<float> A, std::string_view TITLE, int NROW, int NCOL, int K,
                            int IN, int IOUT, int IOUTP);
/// Reads a layer's array as read_real_array does, into A sized NROW x NCOL;
/// a CONSTANT array is kept as its one value (A of size 1), so that a large
/// grid costs no memory for it.
ArrayStatus read_layer_array(std::vector<float>& A, std::string_view TITLE, int NROW, int NCOL, int K,
                             int IN, int IOUT, int IOUTP);

namespace testing {
/// The fuzz harnesses' memory budget: a layer array of more cells than this is
/// refused as too large for memory before it is allocated, as on a machine
/// without the memory for it. No limit unless a harness sets one.
void limit_layer_cells(std::size_t cells);
}  // namespace testing

}  // namespace kestraview::observations
