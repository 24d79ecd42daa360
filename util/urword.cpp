// URWORD and URDCOM: taking input lines apart word by word, and the stops of
// a reader that meets the end of its file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "fortio/fortio.h"
#include "util/text.h"

namespace kestraview::util {
namespace {

constexpr std::size_t kNumberField = 20;  // width of the I20 / F20.0 conversion field

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

bool is_exponent_letter(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
}

/// A real number needs a digit before its exponent: a lone sign, a lone point or
/// "E5" would otherwise read as zero without complaint.
bool has_mantissa_digit(std::string_view word) {
  for (char c : word) {
    if (c >= '0' && c <= '9') return true;
    if (is_exponent_letter(c)) return false;
  }
  return false;
}

/// Reads `word` as the runtime reads it right-justified in an I20 or F20.0
/// field. False when the field cannot be read; a real must also come out
/// finite, so that an overflowing exponent or a "NaN" is never taken as a value.
bool convert_word(std::string_view word, int NCODE, int& N, float& R) {
  constexpr std::string_view kInteger = "(I20)";
  constexpr std::string_view kReal = "(F20.0)";
  if (word.size() > kNumberField) return false;
  // The word itself is the internal record: a record shorter than the field is
  // padded with blanks, and blanks in a numeric field are ignored, so this reads
  // exactly what the right-justified field would, without building it.
  const std::string_view text = word;
  // One target, passed directly: the readers call this for every number of large files.
  if (NCODE == 2) {
    std::int32_t n = 0;
    const fortio::Target target(n);
    if (fortio::read_formatted_internal(text, kInteger, {&target, 1}) != fortio::kIoOk) return false;
    N = n;
    return true;
  }
  const bool blank = word.find_first_not_of(' ') == std::string_view::npos;
  if (!blank && !has_mantissa_digit(word)) return false;
  float r = 0.0f;
  const fortio::Target target(r);
  if (fortio::read_formatted_internal(text, kReal, {&target, 1}) != fortio::kIoOk) return false;
  if (!std::isfinite(r)) return false;
  R = r;
  return true;
}

/// The conversion report of URWORD, then the stop. IOUT 0 is the console.
[[noreturn]] void report_conversion_error(std::span<const char> LINE, std::string_view word,
                                          int NCODE, int IOUT, int IN) {
  // The report opens with a line holding one blank; a 1X with nothing behind it
  // would write an empty line, so the blank is a literal.
  constexpr std::string_view kFileReport =
      R"((' ',/,1X,'FILE UNIT ',I4,' : ERROR CONVERTING "',A,'" TO ',A,' IN LINE:',/,1X,A))";
  constexpr std::string_view kKeyboardReport =
      R"((' ',/,1X,'KEYBOARD INPUT : ERROR CONVERTING "',A,'" TO ',A,' IN LINE:',/,1X,A))";
  const std::string_view kind = (NCODE == 2) ? "AN INTEGER" : "A REAL NUMBER";
  const std::string_view line(LINE.data(), LINE.size());
  const int unit = (IOUT > 0) ? IOUT : fortio::kStdout;
  if (IN > 0) {
    fortio::fwrite(unit, kFileReport, IN, word, kind, line);
  } else {
    fortio::fwrite(unit, kKeyboardReport, word, kind, line);
  }
  fortio::flush(unit);
  // The report says all there is to say; the status tells a calling script the run failed.
  fortio::stop(fortio::kExitError);
}

/// Locates the next word from ICOL (steps 4 to 7); false when only separators remain.
bool find_word(std::span<char> LINE, int& ICOL, int& ISTART, int& ISTOP) {
  const int L = static_cast<int>(LINE.size());
  auto at = [&](int pos) { return LINE[static_cast<std::size_t>(pos - 1)]; };
  int i = ICOL;
  while (i <= L - 1 && is_separator(at(i))) ++i;
  if (i > L - 1) {
    ICOL = L;
    return false;
  }
  int first = i;
  int end = L;  // the position that ends the word: closing quote, separator, or L
  if (at(i) == '\'') {
    first = i + 1;
    for (int j = first; j <= L - 1; ++j) {
      if (at(j) == '\'') {
        end = j;
        break;
      }
    }
  } else {
    for (int j = first; j <= L - 1; ++j) {
      if (is_separator(at(j))) {
        end = j;
        break;
      }
    }
  }
  ICOL = end + 1;
  if (end > first) {  // an empty quoted word keeps the bounds of the missing word
    ISTART = first;
    ISTOP = end - 1;
  }
  return true;
}

}  // namespace

void URWORD(std::span<char> LINE, int& ICOL, int& ISTART, int& ISTOP, int NCODE, int& N, float& R,
            int IOUT, int IN) {
  const int L = static_cast<int>(LINE.size());
  if (L == 0) {
    ISTART = ISTOP = 0;
    return;
  }
  LINE[static_cast<std::size_t>(L - 1)] = ' ';  // the reserved last position
  ISTART = L;
  ISTOP = L;
  if (ICOL >= 1 && ICOL <= L - 1 && find_word(LINE, ICOL, ISTART, ISTOP) && NCODE == 1) {
    for (int k = ISTART; k <= ISTOP; ++k) {
      char& c = LINE[static_cast<std::size_t>(k - 1)];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return;
  }
  if (NCODE != 2 && NCODE != 3) return;
  const std::string_view word = word_at(LINE, ISTART, ISTOP);
  if (convert_word(word, NCODE, N, R)) return;
  if (IOUT < 0) {
    N = 0;
    R = 0.0f;
    LINE[static_cast<std::size_t>(L - 1)] = 'E';
    return;
  }
  report_conversion_error(LINE, word, NCODE, IOUT, IN);
}

void URDCOM(int IN, int IOUT, std::span<char> LINE) {
  constexpr std::string_view kComment = "(3X,A)";
  constexpr std::size_t kShownLength = 79;
  std::string record;
  while (true) {
    const int ios = fortio::read_line(IN, record);
    if (ios != fortio::kIoOk) stop_read_failure(ios, IN, IOUT);
    const std::size_t n = std::min(record.size(), LINE.size());
    std::copy_n(record.begin(), n, LINE.begin());
    std::fill(LINE.begin() + static_cast<std::ptrdiff_t>(n), LINE.end(), ' ');
    if (LINE.empty() || LINE[0] != '#') return;
    if (IOUT > 0) {
      std::string_view shown(LINE.data(), std::min(LINE.size(), kShownLength));
      shown = shown.substr(0, static_cast<std::size_t>(NONB_LEN1(shown)));
      fortio::fwrite(IOUT, kComment, shown);
    }
  }
}

namespace {

/// The one line of a failed read: on the listing (if open) and, through the stop, the console.
[[noreturn]] void stop_reading(std::string_view what, int unit, int iout) {
  constexpr std::string_view kListingLine = "(1X,A)";
  std::string text(what);
  text += " UNIT ";
  text += std::to_string(unit);
  const std::string file = fortio::unit_file(unit);
  if (!file.empty()) text += " (" + file + ")";
  const int listing = (iout > 0) ? iout : kListingUnit;
  if (listing != fortio::kStdout && fortio::is_connected(listing)) {
    fortio::fwrite(listing, kListingLine, text);
    fortio::flush(listing);
  }
  fortio::stop(fortio::kExitError, text);
}

}  // namespace

void stop_end_of_file(int unit, int iout) { stop_reading("UNEXPECTED END OF FILE ON", unit, iout); }

void stop_read_error(int unit, int iout) { stop_reading("ERROR READING", unit, iout); }

void stop_read_failure(int ios, int unit, int iout) {
  if (ios < 0) stop_end_of_file(unit, iout);
  stop_read_error(unit, iout);
}

}  // namespace kestraview::util
