// Line and word parsing: the routines that take apart every text input line
// of the system, and the framed fatal-error report.
#pragma once

#include <span>
#include <string_view>

#include "fortio/chars.h"

namespace kestraview::util {

/// Next word of LINE from ICOL; optionally its value as integer (NCODE 2) or
/// real (NCODE 3), or upper-cased in place (NCODE 1). The last position of
/// LINE is always blanked. IOUT < 0: a conversion error leaves 'E' in the last
/// position; otherwise it is reported to IOUT (0: console) and stops the program.
void URWORD(std::span<char> LINE, int& ICOL, int& ISTART, int& ISTOP, int NCODE, int& N, float& R,
            int IOUT, int IN);

/// Reads lines from unit IN until one does not start with '#'; it is left in LINE.
void URDCOM(int IN, int IOUT, std::span<char> LINE);

/// Bounds (1-based) of the first NUM words of LINE; IFAIL -1 blank line, 1 too few words.
void ULINESPLIT(int& IFAIL, int NUM, std::span<int> LW, std::span<int> RW, std::span<char> LINE);

/// Every tab of LINE becomes a blank.
void UTABREM(std::span<char> LINE);

/// WORDOUT = WORDIN in upper (ICASE > 0) or lower (ICASE < 0) case.
void UCASE(std::string_view WORDIN, std::span<char> WORDOUT, int ICASE);

/// ACTION "hi": upper case; "lo": lower case; anything else is a fatal error.
void UCASETRANS(std::span<char> STRING, std::string_view ACTION);
/// Same, reporting a wrong ACTION through UWRTERR on IOUTP and counting it in NUMERR.
void UCASETRANS(std::span<char> STRING, std::string_view ACTION, int& NUMERR, int IOUTP);

/// Removes leading blanks, shifting the text left.
void ULSHIFT(std::span<char> STRING);

/// Position of the last non-blank among the first N characters; 0 if none.
int NONB_LEN(std::string_view STRING, int N);
/// Position of the last non-blank of the whole buffer; 0 if none.
int NONB_LEN1(std::string_view STRING);
/// Same as NONB_LEN1.
int NBLNK(std::string_view STRING);

/// NAME against PATTERN with '*' (one or more characters) and '?' (exactly one).
bool MATCH(std::string_view NAME, std::string_view PATTERN);

/// Framed report of ERRMSG on the listing unit IOUTP; counts it in NUMERR;
/// ends the program (status 100) when IFAIL is not 0.
void UWRTERR(int IFAIL, std::string_view ERRMSG, int& NUMERR, int IOUTP);

/// Unit of the listing file, where the stops of this layer also leave their line.
constexpr int kListingUnit = 98;

/// Ends the run after a reader met the end of `unit`: one line such as
/// "UNEXPECTED END OF FILE ON UNIT 12 (model.sen)" on the console and on the
/// listing (`iout` when positive, else the listing unit if it is open); error status.
[[noreturn]] void stop_end_of_file(int unit, int iout);
/// Same for a record of `unit` that cannot be read ("ERROR READING UNIT 12 (model.sen)").
[[noreturn]] void stop_read_error(int unit, int iout);
/// Stops with the message that fits the IOSTAT `ios` of a failed read (negative: end of file).
[[noreturn]] void stop_read_failure(int ios, int unit, int iout);

/// TEXT without its leading and trailing blanks (tabs and other characters stay).
constexpr std::string_view trim_blanks(std::string_view TEXT) {
  while (!TEXT.empty() && TEXT.front() == ' ') TEXT.remove_prefix(1);
  while (!TEXT.empty() && TEXT.back() == ' ') TEXT.remove_suffix(1);
  return TEXT;
}

/// TEXT without its trailing blanks; leading blanks stay.
constexpr std::string_view trim_trailing_blanks(std::string_view TEXT) {
  while (!TEXT.empty() && TEXT.back() == ' ') TEXT.remove_suffix(1);
  return TEXT;
}

/// The word of LINE between ISTART and ISTOP (1-based, inclusive).
inline std::string_view word_at(std::span<const char> LINE, int ISTART, int ISTOP) {
  return std::string_view(LINE.data() + ISTART - 1, static_cast<std::size_t>(ISTOP - ISTART + 1));
}

}  // namespace kestraview::util
