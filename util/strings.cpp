// Letter case, tabs, shifting and measuring of blank-padded text fields, and
// the first words of a line at once.
#include <algorithm>
#include <cstring>

#include "fortio/fortio.h"
#include "util/text.h"

namespace kestraview::util {
namespace {

// Works on ASCII letters alone, 32 apart in code; any other byte passes through unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t'; }

}  // namespace

// Works in LINE itself, so the caller's tabs are gone afterwards. Bounds are 1-based and
// inclusive: "ab, cd" gives 1..2 and 5..6. A run of separators counts as one, so ",," does not
// yield an empty word.
void ULINESPLIT(int& IFAIL, int NUM, std::span<int> LW, std::span<int> RW, std::span<char> LINE) {
  IFAIL = 0;
  UTABREM(LINE);
  const std::string_view text(LINE.data(), LINE.size());
  const int last = NONB_LEN1(text);
  if (last == 0) {
    IFAIL = -1;
    return;
  }
  const int wanted = std::min<int>(NUM, static_cast<int>(std::min(LW.size(), RW.size())));
  int pos = 1;
  for (int k = 0; k < wanted; ++k) {
    while (pos <= last && is_separator(text[static_cast<std::size_t>(pos - 1)])) ++pos;
    // Too few words: the bounds found so far stay in LW and RW, and later entries keep their old
    // values.
    if (pos > last) {
      IFAIL = 1;
      return;
    }
    // From here pos is the word's first character; since text[pos] is the character after position
    // pos, the loop below stops on the word's last one.
    LW[static_cast<std::size_t>(k)] = pos;
    while (pos < last && !is_separator(text[static_cast<std::size_t>(pos)])) ++pos;
    RW[static_cast<std::size_t>(k)] = pos;
    ++pos;
  }
  if (wanted < NUM) IFAIL = 1;  // the caller's arrays cannot hold NUM words
}

// One character for one, so column positions in the line stay valid.
void UTABREM(std::span<char> LINE) { std::replace(LINE.begin(), LINE.end(), '\t', ' '); }

void UCASE(std::string_view WORDIN, std::span<char> WORDOUT, int ICASE) {
  const int M = NONB_LEN1(WORDIN);
  // Only the part up to the last non-blank has to fit; trailing blanks may be cut off. This also
  // keeps first + M below inside WORDOUT.
  if (static_cast<std::size_t>(M) > WORDOUT.size()) {
    fortio::stop(fortio::kExitError, "STRING-LENGTH ERROR IN UCASE");
  }
  // WORDIN may lie in WORDOUT itself, so the copy must allow overlap.
  const std::size_t n = std::min(WORDIN.size(), WORDOUT.size());
  std::memmove(WORDOUT.data(), WORDIN.data(), n);
  std::fill(WORDOUT.begin() + static_cast<std::ptrdiff_t>(n), WORDOUT.end(), ' ');
  if (ICASE == 0) return;
  const auto first = WORDOUT.begin();
  const auto last = first + M;
  if (ICASE > 0) {
    std::transform(first, last, first, upper);
  } else {
    std::transform(first, last, first, lower);
  }
}

void UCASETRANS(std::span<char> STRING, std::string_view ACTION, int& NUMERR, int IOUTP) {
  const std::string_view text(STRING.data(), STRING.size());
  const auto last = STRING.begin() + NONB_LEN1(text);
  if (ACTION == "hi") {
    std::transform(STRING.begin(), last, STRING.begin(), upper);
  } else if (ACTION == "lo") {
    std::transform(STRING.begin(), last, STRING.begin(), lower);
  } else {
    UWRTERR(1, "Error calling subroutine UCASETRANS.", NUMERR, IOUTP);
  }
}

void UCASETRANS(std::span<char> STRING, std::string_view ACTION) {
  int numerr = 0;
  UCASETRANS(STRING, ACTION, numerr, kListingUnit);
}

// Copying front to back is right for a move to the left, and the freed tail is blanked: "  ab"
// becomes "ab  ". In an all-blank field nothing is copied and the fill covers it whole.
void ULSHIFT(std::span<char> STRING) {
  const auto first = std::find_if(STRING.begin(), STRING.end(), [](char c) { return c != ' '; });
  const auto end = std::copy(first, STRING.end(), STRING.begin());
  std::fill(end, STRING.end(), ' ');
}

// N beyond the text is cut to its length, and N of 0 or less gives 0. A tab counts as non-blank.
int NONB_LEN(std::string_view STRING, int N) {
  for (int i = std::min<int>(N, static_cast<int>(STRING.size())); i >= 1; --i) {
    if (STRING[static_cast<std::size_t>(i - 1)] != ' ') return i;
  }
  return 0;
}

int NONB_LEN1(std::string_view STRING) { return NONB_LEN(STRING, static_cast<int>(STRING.size())); }

int NBLNK(std::string_view STRING) { return NONB_LEN1(STRING); }

}  // namespace kestraview::util
