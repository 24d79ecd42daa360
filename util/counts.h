// Plausibility of the counts that size arrays: a count read from an input file
// may not exceed what the rest of that file can hold.
#pragma once

#include <string_view>

namespace kestraview::util {

/// Message for a count of an input file that is larger than the number of
/// lines that follow the line holding it (each entry it counts takes a line of
/// its own); false when it is. A garbled count would otherwise size arrays
/// beyond the machine's memory, and the system would end the program without a
/// word instead of failing the allocation.
bool count_within_lines(int IOUTP, std::string_view fname, std::string_view name, int value,
                        int lines);

/// Number of lines from the current position of `unit` to the end of its file.
int lines_to_end(int unit);

}  // namespace kestraview::util
