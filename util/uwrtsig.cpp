// UWRTSIG: a real number in a narrow field with as many significant digits as
// fit. Every text comes from the runtime's edit routines, the ones its
// formatted WRITE uses, so the digits and their rounding are those a Fortran
// writer would produce; the trial fields are edited directly, without a
// format text to build and look up for each of them.
#include "util/uwrtsig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "fortio/decimal.h"
#include "fortio/format.h"
#include "fortio/fortio.h"

namespace kestraview::util {
namespace {

/// A field of the form (1P,Dw.d) or (1P,Dw.dEe) (e < 0: no exponent width).
struct FullForm {
  int w;
  int d;
  int e;
};

/// Limits of single (PRECIS 0) and double precision.
struct Precision {
  int max_width;       // NWW at most
  int max_exponent;    // |E| beyond this cannot be written
  int range_fail;      // IFAIL for an exponent out of range
  int full_positive;   // NWW beyond which a non-negative value takes the full-precision form
  int full_negative;   // same for a negative value
  FullForm full_positive_form;
  FullForm full_negative_form;
  int klim;            // fixed-point forms need NWW below this (before adjustments)
  char letter;         // exponent letter of the compact forms
};

constexpr Precision kSingle{15, 38, 1, 12, 13, {13, 7, -1}, {14, 7, -1}, 14, 'E'};
constexpr Precision kDouble{23, 275, 2, 21, 22, {22, 15, 3}, {23, 15, 3}, 23, 'D'};

/// How a form of writing came out.
enum class Outcome { Accepted, TryExponent, Failed };

std::string f_format(int w, int d) {
  return "(F" + std::to_string(w) + "." + std::to_string(d) + ")";
}

/// VAL under (Fw.d).
std::string fixed_field(float VAL, int w, int d) {
  std::string s;
  fortio::edit_fixed(s, VAL, w, d, 0);
  return s;
}

/// VAL under (kP,Ew.dE3): k digits before the point when k > 0, the form 0.ddd when k is 0.
std::string exponent_field(float VAL, int k, int w, int d) {
  std::string s;
  fortio::edit_exponent(s, VAL, w, d, 3, k, 'E');
  return s;
}

/// VAL under (1P,Dw.d) or (1P,Dw.dEe).
std::string full_field(float VAL, const FullForm& form) {
  std::string s;
  fortio::edit_exponent(s, VAL, form.w, form.d, form.e, 1, 'D');
  return s;
}

std::string left_adjusted(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

/// Splits an exponent-form text at its letter: the mantissa (leading blanks
/// dropped) and the exponent's value. False when the exponent cannot be read.
bool split_exponent(const std::string& text, std::string& mantissa, int& exponent) {
  const std::size_t letter = text.find_last_of("EeDd");
  if (letter == std::string::npos || letter + 2 > text.size()) return false;
  const std::string digits = text.substr(letter + 1);
  if (digits.size() < 2 || (digits[0] != '+' && digits[0] != '-')) return false;
  if (!std::all_of(digits.begin() + 1, digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  exponent = std::atoi(digits.c_str() + 1) * (digits[0] == '-' ? -1 : 1);
  mantissa = left_adjusted(text.substr(0, letter));
  return true;
}

/// The decimal exponent E of VAL, as (1P,D23.15E3) writes it.
bool decimal_exponent(float VAL, int& E) {
  std::string mantissa;
  return split_exponent(full_field(VAL, FullForm{23, 15, 3}), mantissa, E);
}

/// The compact exponent: letter, a minus sign for a negative exponent, no leading zeros.
std::string compact_exponent(char letter, int exponent) {
  std::string s(1, letter);
  if (exponent < 0) s += '-';
  s += std::to_string(std::abs(exponent));
  return s;
}

struct Value {
  float VAL;
  int E;
  bool POS;
  int NWW;
  std::size_t room;  // length of the caller's buffer
};

/// Step 5: the integer form (NOPNT 1) and the decimal form with the most decimals that fit.
Outcome fixed_point_form(const Value& v, int NOPNT, std::string& text, int& IFAIL) {
  const int pos = v.POS ? 1 : 0;
  if (NOPNT == 1 && (v.E == v.NWW + pos - 2 || v.E == v.NWW + pos - 3) &&
      v.room >= static_cast<std::size_t>(v.NWW + 1)) {
    std::string s = fixed_field(v.VAL, v.NWW + 1, 0);
    if (s.size() == static_cast<std::size_t>(v.NWW + 1) && s.find('*') == std::string::npos &&
        s[0] != ' ') {
      s[static_cast<std::size_t>(v.NWW)] = ' ';  // the decimal point the descriptor writes last
      text = s;
      return Outcome::Accepted;
    }
  }
  for (int ndec = std::min(v.NWW + pos - 2, v.NWW + pos - 3 - v.E); ndec >= 0; --ndec) {
    const std::string s = fixed_field(v.VAL, v.NWW, ndec);
    if (s.find('*') != std::string::npos) continue;  // overflow: one decimal fewer
    const std::string t = left_adjusted(s);
    const std::size_t point = t.find('.');
    if (point == std::string::npos) {
      IFAIL = -1;
      return Outcome::Failed;
    }
    const bool below_one = point == 0 || (point == 1 && t[0] == '-');
    if (!below_one) {
      text = t;
      return Outcome::Accepted;
    }
    // A magnitude below 1 must show a significant digit among the first three decimals.
    for (std::size_t k = point + 1; k <= point + 3; ++k) {
      if (k >= t.size()) {
        IFAIL = 3;
        return Outcome::Failed;
      }
      if (t[k] != '0') {
        text = t;
        return Outcome::Accepted;
      }
    }
    return Outcome::TryExponent;
  }
  return Outcome::TryExponent;
}

/// Step 7: an integer mantissa without a point (NOPNT not 0), as many digits as fit.
Outcome integer_mantissa_form(const Value& v, char letter, std::string& text, int& IFAIL) {
  const int NWW = v.NWW;
  int K = NWW - 2;
  const int E2 = v.E - (NWW - 3);
  if (E2 >= 10) K = (E2 > 99) ? NWW - 4 : NWW - 3;
  if (E2 < 0) K = (E2 < -99) ? NWW - 5 : (E2 < -9) ? NWW - 4 : NWW - 3;
  if (!v.POS) K -= 1;

  bool raised = false;
  bool previous_fitted = false;
  bool previous_too_long = false;
  std::string fallback;
  // Each try moves K by one towards the width; the bound only guards the loop.
  for (int tries = 0; tries < 4 * NWW + 8; ++tries) {
    if (K < 1) {
      if (raised) break;
      ++K;
      raised = true;
      if (K < 1) break;
    }
    const std::string s = exponent_field(v.VAL, K, K + 7, K - 1);
    const std::size_t letter_at = s.find_last_of("Ee");
    if (letter_at == std::string::npos || letter_at == 0 || s[letter_at - 1] != '.') {
      IFAIL = -1;
      return Outcome::Failed;
    }
    std::string mantissa;
    int exponent = 0;
    if (!split_exponent(s, mantissa, exponent)) {
      IFAIL = -2;
      return Outcome::Failed;
    }
    mantissa.pop_back();  // the point
    const std::string assembled = mantissa + compact_exponent(letter, exponent);
    const int length = static_cast<int>(assembled.size());
    if (length < NWW) {
      if (previous_too_long) {
        text = assembled;
        return Outcome::Accepted;
      }
      fallback = assembled;
      previous_fitted = true;
      ++K;
    } else if (length == NWW) {
      text = assembled;
      return Outcome::Accepted;
    } else {
      if (previous_fitted) {
        text = fallback;
        return Outcome::Accepted;
      }
      if (raised) break;
      previous_too_long = true;
      --K;
    }
  }
  IFAIL = 3;
  return Outcome::Failed;
}

/// How many digits stand before the point in step 8, and why.
enum class Lead { OneDigit, WrittenNine, WrittenNinetyNine, Fraction };

/// Step 8: a mantissa with a point and the most significant digits that fit.
Outcome point_mantissa_form(const Value& v, char letter, std::string& text, int& IFAIL) {
  const int E = v.E;
  const int absE = std::abs(E);
  int NDEC = v.NWW - 7 + (v.POS ? 1 : 0) + (E >= 0 ? 1 : 0) + (absE < 100 ? 1 : 0) +
             (absE < 10 ? 1 : 0);
  Lead lead = Lead::OneDigit;
  int K = 1;
  if (E >= 100 && E - 98 <= NDEC) {
    lead = Lead::WrittenNinetyNine;  // one exponent digit saved for a further significant digit
    K = E - 98;
    ++NDEC;
  } else if (E >= 10 && E - 8 <= NDEC) {
    lead = Lead::WrittenNine;
    K = E - 8;
    ++NDEC;
  } else if (E == -10 || E == -100) {
    lead = Lead::Fraction;  // 0.ddd form: the exponent becomes -9 or -99
    ++NDEC;
  }
  if (NDEC < 1) {
    IFAIL = 3;
    return Outcome::Failed;
  }
  std::string mantissa;
  int exponent = 0;
  if (lead == Lead::Fraction) {
    const std::string s = exponent_field(v.VAL, 0, NDEC + 8, NDEC);
    if (!split_exponent(s, mantissa, exponent)) {
      IFAIL = -2;
      return Outcome::Failed;
    }
    const std::size_t point = mantissa.find('.');
    if (point != std::string::npos && point > 0 && mantissa[point - 1] == '0') {
      mantissa.erase(point - 1, 1);
    }
    text = mantissa + compact_exponent(letter, exponent);
    return Outcome::Accepted;
  }
  auto write = [&] {
    return split_exponent(exponent_field(v.VAL, K, NDEC + 7, NDEC - 1), mantissa,
                          exponent);
  };
  if (!write()) {
    IFAIL = -2;
    return Outcome::Failed;
  }
  const int meant = (lead == Lead::WrittenNine) ? 9 : (lead == Lead::WrittenNinetyNine) ? 99 : E;
  const bool carried = (meant == 9 && exponent == 10) || (meant == 99 && exponent == 100);
  if (carried) {
    // Rounding added an exponent digit: win it back with one more digit before the point.
    if (lead == Lead::OneDigit) {
      if (NDEC == 1) {
        IFAIL = 3;
        return Outcome::Failed;
      }
      K = 2;
    } else if (K < NDEC) {
      ++K;
    } else {
      --NDEC;
      if (NDEC < 1 || K > NDEC) {
        IFAIL = 3;
        return Outcome::Failed;
      }
    }
    if (!write()) {
      IFAIL = -2;
      return Outcome::Failed;
    }
  }
  text = mantissa + compact_exponent(letter, exponent);
  return Outcome::Accepted;
}

}  // namespace

void UWRTSIG(int& IFAIL, float VAL, std::span<char> WORD, int NW, int PRECIS, float& TVAL,
             int NOPNT) {
  std::fill(WORD.begin(), WORD.end(), ' ');
  IFAIL = 0;
  const Precision& p = (PRECIS != 0) ? kDouble : kSingle;
  // A negative zero counts as not negative; writing it as 0 keeps the minus sign out.
  if (VAL == 0.0f) VAL = 0.0f;
  // The text never reaches beyond the caller's buffer.
  const int NWW = std::min({NW, p.max_width, static_cast<int>(WORD.size())});
  if (NWW < 1) {
    IFAIL = 3;
    return;
  }
  int E = 0;
  if (!std::isfinite(VAL)) {
    IFAIL = p.range_fail;  // no exponent at all: as far out of range as can be
    return;
  }
  if (!decimal_exponent(VAL, E)) {
    IFAIL = -2;
    return;
  }
  if (std::abs(E) > p.max_exponent) {
    IFAIL = p.range_fail;
    return;
  }
  const bool POS = !(VAL < 0.0f);
  const Value v{VAL, E, POS, NWW, WORD.size()};
  std::string text;
  if (POS && NWW > p.full_positive) {
    text = left_adjusted(full_field(VAL, p.full_positive_form));
  } else if (!POS && NWW > p.full_negative) {
    text = left_adjusted(full_field(VAL, p.full_negative_form));
  } else {
    const int KLIM = p.klim - (NOPNT == 1 ? 1 : 0) - (POS ? 1 : 0);
    Outcome outcome = Outcome::TryExponent;
    if (NWW < KLIM) outcome = fixed_point_form(v, NOPNT, text, IFAIL);
    if (outcome == Outcome::Failed) return;
    if (outcome == Outcome::TryExponent) {
      outcome = (NOPNT != 0) ? integer_mantissa_form(v, p.letter, text, IFAIL)
                             : point_mantissa_form(v, p.letter, text, IFAIL);
      if (outcome == Outcome::Failed) return;
    }
  }
  // Read-back: the value a reader of the field will get.
  const std::size_t length = text.find_last_not_of(' ') + 1;  // npos + 1 == 0 for blank
  if (length > static_cast<std::size_t>(NWW)) {
    IFAIL = -2;
    return;
  }
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), WORD.begin());
  // The text is one number without blanks inside it: what (Fw.0) reads from
  // it is its decimal value, converted the way the reader converts it; other
  // texts (a D exponent) take the reader itself.
  float tval = 0.0f;
  const std::string_view written(WORD.data(), length);
  if (written.find_first_of("Dd") == std::string_view::npos && fortio::quick_decimal(written, tval)) {
    TVAL = tval;
    return;
  }
  const std::string field(WORD.data(), static_cast<std::size_t>(NWW));
  if (fortio::fread_internal(field, f_format(NWW, 0), tval) != fortio::kIoOk) {
    IFAIL = -3;
    return;
  }
  TVAL = tval;
}

}  // namespace kestraview::util
