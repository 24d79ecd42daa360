#include "sensitivity/prior.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "fortio/fortio.h"
#include "sets/sets.h"
#include "util/text.h"
#include "util/uwrtsig.h"

namespace kestraview::sensitivity {

namespace {

constexpr float kLn10 = 2.302585f;
constexpr float kSmallestVariance = 1.0E-23f;
/// The word reader of MODFLOW-2000 blanks the last of the 200 characters it
/// reads of an equation line, so a rebuilt equation must end before it.
constexpr std::size_t kLongestEquation = 199;

/// One prior-information equation as it is read.
struct Equation {
  Chars<10> name;
  float prior = 0.0f;
  std::vector<std::string> term_words;  // signs, coefficients, '*' and names, for the copy
  std::vector<int> parameters;          // parameter of each term, in order
  int nterms = 0, nlog = 0;
  float first_coefficient = 0.0f;
  Chars<10> first_parameter;
  float stat_read = 0.0f, stat = 0.0f;
  int flag = 0, plot = 0;
};

/// Words of one equation line, taken in turn with URWORD; conversion errors are
/// reported in the keyboard-input form to the listing file.
class EquationLine {
 public:
  EquationLine(const Chars<200>& line, int iout) : line_(line), iout_(iout) {}
  std::string word(int ncode) {
    util::URWORD(line_.span(), icol_, istart_, istop_, ncode, n_, r_, iout_, 0);
    std::string w(util::word_at(line_.span(), istart_, istop_));
    while (!w.empty() && w.back() == ' ') w.pop_back();
    return w;
  }
  float real() {
    word(3);
    return r_;
  }
  int integer() {
    word(2);
    return n_;
  }

 private:
  Chars<200> line_;
  int iout_;
  int icol_ = 1, istart_ = 0, istop_ = 0, n_ = 0;
  float r_ = 0.0f;
};

/// Whether `word` reads as a real under F20.0 (a blank word reads as 0).
bool reads_as_real(std::string_view word, float& value) {
  if (word.size() > 20) return false;
  std::string field(20 - word.size(), ' ');
  field += word;
  return fortio::fread_internal(field, "(F20.0)", value) == fortio::kIoOk;
}

/// Parameter positions by upper-case name; the first of equal names counts.
std::unordered_map<std::string, int> parameter_index(const RunContext& ctx) {
  std::unordered_map<std::string, int> index;
  for (int j = 1; j <= ctx.NPLIST; ++j) {
    Chars<10> upper;
    util::UCASE(ctx.PARNAM(j).view(), upper.span(), 1);
    index.emplace(upper.str(), j);
  }
  return index;
}

/// Shared state of the equations read so far.
struct PriorReader {
  RunContext& ctx;
  std::unordered_map<std::string, int> index;
  std::vector<int> used_before;  // per parameter: equations before this one that use it
};

/// One term's parameter: looked up, warned about when already in use, and given
/// its coefficient. False when it is not a parameter of the SEN file.
bool add_term(PriorReader& reader, int i, Equation& eq, const Chars<10>& name, float coefficient,
              int& IERR) {
  constexpr std::string_view kNotFound =
      "(' PARAMETER NAME \"',A10,'\" IN PRIOR-','INFORMATION EQUATION \"',A10,'\"',/,"
      "' NOT FOUND',' -- STOP EXECUTION (SPRD1PES1PI)')";
  constexpr std::string_view kUsedTwice =
      "(/,1X,48('*'),/,' *  WARNING: PARAMETER \"',A10,'\" IS USED IN  *',/,"
      "' *  MORE THAN ONE PRIOR-INFORMATION EQUATION    *',/,1X,48('*'),/)";
  RunContext& ctx = reader.ctx;
  const auto found = reader.index.find(name.str());
  if (found == reader.index.end()) {
    fortio::fwrite(ctx.IOUTP, kNotFound, name, eq.name);
    IERR = 1;
    return false;
  }
  const int j = found->second;
  const int in_use = reader.used_before[j] + (ctx.PRM(j, i) != 0.0f ? 1 : 0);
  for (int k = 0; k < in_use; ++k) fortio::fwrite(ctx.IOUTP, kUsedTwice, name);
  ctx.PRM(j, i) = coefficient;
  if (eq.nterms == 0) {
    eq.first_coefficient = coefficient;
    eq.first_parameter = name;
  }
  ++eq.nterms;
  if (ctx.LN(j) > 0) ++eq.nlog;
  eq.parameters.push_back(j);
  return true;
}

/// The terms between '=' and STAT. False after a reported error.
bool read_terms(PriorReader& reader, int i, EquationLine& line, Equation& eq, int& IERR) {
  constexpr std::string_view kNoStar =
      "(' \"*\" SYMBOL NOT FOUND IN PRIOR-INFORMATION',' EQUATION \"',A10,'\"',/,"
      "' -- STOP EXECUTION')";
  float sign = 1.0f;
  for (;;) {
    const std::string word = line.word(1);
    if (word == "STAT") return true;
    if (word == "+" || word == "-") {
      sign = (word == "+") ? 1.0f : -1.0f;
      eq.term_words.push_back(word);
      continue;
    }
    float coefficient = 1.0f;
    Chars<10> name(word);
    if (reads_as_real(word, coefficient)) {
      // Coefficient words are kept whole: cut, 1.00000000E-01 would read as 1.0.
      eq.term_words.push_back(word);
      if (line.word(0) != "*") {
        fortio::fwrite(reader.ctx.IOUTP, kNoStar, eq.name);
        IERR = 1;
        return false;
      }
      eq.term_words.push_back("*");
      name = line.word(1);
    }
    eq.term_words.push_back(name.str());
    if (!add_term(reader, i, eq, name, coefficient * sign, IERR)) return false;
    sign = 1.0f;
  }
}

/// Name, prior estimate, '=' and the terms. False after a reported error.
bool read_left_side(PriorReader& reader, int i, EquationLine& line, Equation& eq, int& IERR) {
  constexpr std::string_view kNoEquals =
      "(' \"=\" SYMBOL NOT FOUND IN PRIOR-INFORMATION',' EQUATION \"',A10,'\"',/,"
      "' -- STOP EXECUTION')";
  constexpr std::string_view kNoTerm =
      "(/,' ERROR: PRIOR-INFORMATION EQUATION \"',A,'\" NAMES NO PARAMETER',/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  constexpr std::string_view kLogAndMore =
      "(' PRIOR-INFORMATION EQUATION \"',A10,'\" CONTAINS A LOG-TRANSFORMED PARAMETER',/,"
      "' AND MORE THAN ONE PARAMETER',/,' -- STOP EXECUTION (SPRD1PES1PI)')";
  RunContext& ctx = reader.ctx;
  eq.name = line.word(1);
  ctx.PESWK2(i) = eq.name;
  ctx.OBSNAM(ctx.ND + i) = eq.name.view();
  eq.prior = line.real();
  ctx.PRM(ctx.NPLIST + 1, i) = eq.prior;
  if (line.word(0) != "=") {
    fortio::fwrite(ctx.IOUTP, kNoEquals, eq.name);
    IERR = 1;
    return false;
  }
  if (!read_terms(reader, i, line, eq, IERR)) return false;
  if (eq.nlog > 0 && eq.nterms > 1) {
    fortio::fwrite(ctx.IOUTP, kLogAndMore, eq.name);
    IERR = 1;
    return false;
  }
  if (eq.nterms == 0) {
    fortio::fwrite(ctx.IOUTP, kNoTerm, eq.name.trimmed());
    IERR = 1;
    return false;
  }
  return true;
}

/// A value of the rebuilt equation as the number writer puts it in 16 columns.
/// False (message written) when the value cannot be written.
bool append_number(std::string& out, float value, std::string_view what, const Equation& eq,
                   int iout, int& IERR) {
  constexpr std::string_view kCannotWrite =
      "(/,' ERROR: THE ',A,' OF PRIOR-INFORMATION EQUATION \"',A,'\" (',1P,G14.7,')',/,"
      "' CANNOT BE WRITTEN TO THE \"MAX-ITER=0\" PES FILE',/,' -- STOP EXECUTION (SPRD1PES1PI)')";
  Chars<16> word;
  int ifail = 0;
  float tval = 0.0f;
  util::UWRTSIG(ifail, value, word.span(), 16, 0, tval, 0);
  if (ifail != 0) {
    fortio::fwrite(iout, kCannotWrite, what, eq.name.trimmed(), value);
    IERR = 1;
    return false;
  }
  out += ' ';
  out += word.trimmed();
  return true;
}

/// Writes the rebuilt equation to the copy. False after a reported error.
bool write_rebuilt(const Equation& eq, int iucopy, int iout, int& IERR) {
  constexpr std::string_view kFlagField = "(I6)";
  constexpr std::string_view kTooLong =
      "(/,' ERROR: PRIOR-INFORMATION EQUATION \"',A,'\" TAKES ',I6,' CHARACTERS WHEN',"
      "' REWRITTEN;',/,' AT MOST ',I3,' ARE READ BY MODFLOW-2000',/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  std::string out(eq.name.trimmed());
  if (!append_number(out, eq.prior, "PRIOR ESTIMATE", eq, iout, IERR)) return false;
  out += " =";
  for (const auto& word : eq.term_words) out += ' ' + word;
  out += " STAT";
  if (!append_number(out, eq.stat, "STATISTIC", eq, iout, IERR)) return false;
  out += ' ' + fortio::fformat(kFlagField, eq.flag);
  out += ' ' + fortio::fformat(kFlagField, eq.plot);
  if (out.size() > kLongestEquation) {
    fortio::fwrite(iout, kTooLong, eq.name.trimmed(), static_cast<int>(out.size()),
                   static_cast<int>(kLongestEquation));
    IERR = 1;
    return false;
  }
  const Chars<300> record(out);
  fortio::write_line(iucopy, record.view());
  return true;
}

/// The table row of the equation.
void list_equation(const RunContext& ctx, const Equation& eq) {
  constexpr std::string_view kRow = "(3X,A,1P,2(2X,G11.4),2X,A,2(2X,G11.4),3X,I2,4X,I4)";
  fortio::fwrite(ctx.IOUTP, kRow, eq.name, eq.prior, eq.first_coefficient, eq.first_parameter,
                 eq.stat_read, eq.stat, eq.flag, eq.plot);
}

/// The lines of the further terms, written once the STAT-FLAG has been accepted.
void list_further_terms(const RunContext& ctx, int i, const Equation& eq) {
  constexpr std::string_view kAdditional = "(9X,'Additional term:',1X,1P,G11.4,2X,A)";
  if (eq.nterms <= 1) return;
  std::vector<int> terms = eq.parameters;
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  int lines = 0;
  for (int j : terms) {
    if (lines >= eq.nterms - 1) break;
    Chars<10> upper;
    util::UCASE(ctx.PARNAM(j).view(), upper.span(), 1);
    if (ctx.PRM(j, i) == 0.0f || upper == eq.first_parameter) continue;
    fortio::fwrite(ctx.IOUTP, kAdditional, ctx.PRM(j, i), ctx.PARNAM(j));
    ++lines;
  }
}

/// STAT-FLAG must suit the equation. False after a reported error.
bool check_flag(const RunContext& ctx, const Equation& eq, int& IERR) {
  constexpr std::string_view kFlagPlain =
      "(/,' *** ERROR: PRIOR-INFORMATION EQUATION \"',A,'\" USES AN INVALID VALUE OF',/,"
      "' STAT-FLAG (STAT-FLAG = ',I5,').  FOR AN',' EQUATION CONTAINING PARAMETERS',/,"
      "' THAT ARE NOT LOG-TRANSFORMED,',' STAT-FLAG MUST BE 0, 1, OR 2.',/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  constexpr std::string_view kFlagLog =
      "(/,' *** ERROR: PRIOR-INFORMATION EQUATION \"',A,'\" USES AN INVALID VALUE OF',/,"
      "' STAT-FLAG (STAT-FLAG = ',I5,').  FOR AN',' EQUATION CONTAINING A LOG-TRANSFORMED',/,"
      "' PARAMETER, STAT-FLAG MUST BE 0, 1, 2, 10, 11, OR 12.',/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  const bool plain = (eq.flag >= 0 && eq.flag <= 2);
  const bool log_flag = (eq.flag >= 10 && eq.flag <= 12);
  if (eq.nlog == 0 && !plain) {
    fortio::fwrite(ctx.IOUTP, kFlagPlain, eq.name, eq.flag);
  } else if (eq.nlog > 0 && !plain && !log_flag) {
    fortio::fwrite(ctx.IOUTP, kFlagLog, eq.name, eq.flag);
  } else {
    return true;
  }
  IERR = 1;
  return false;
}

/// Prior estimate and statistic must have a meaning for the variance. False
/// after a reported error.
bool check_values(const RunContext& ctx, const Equation& eq, int& IERR) {
  constexpr std::string_view kLogPrior =
      "(/,' ERROR: PRIOR-INFORMATION EQUATION \"',A,'\" ON A LOG-TRANSFORMED PARAMETER',/,"
      "' HAS THE PRIOR ESTIMATE ',1P,G11.4,'; IT MUST BE ABOVE ZERO',/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  constexpr std::string_view kNegativeStat =
      "(/,' ERROR: PRIOR-INFORMATION EQUATION \"',A,'\" HAS THE NEGATIVE STATISTIC ',1P,G11.4,/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  if (eq.nlog > 0 && eq.prior <= 0.0f) {
    fortio::fwrite(ctx.IOUTP, kLogPrior, eq.name.trimmed(), eq.prior);
  } else if (eq.stat_read < 0.0f) {
    fortio::fwrite(ctx.IOUTP, kNegativeStat, eq.name.trimmed(), eq.stat_read);
  } else {
    return true;
  }
  IERR = 1;
  return false;
}

/// Variance of the equation from its statistic (after the multiplier), in
/// single precision. A log-transformed parameter's prior estimate is given in
/// the parameter's own units.
float prior_variance(const Equation& eq) {
  float s = eq.stat;
  const float p = eq.prior;
  if (eq.nlog == 0) {
    if (eq.flag == 1) return s * s;
    if (eq.flag == 2) return (s * p) * (s * p);
    return s;
  }
  const float l = std::log(p);
  if (eq.flag == 2) s = std::exp(l) * s;
  if (eq.flag == 12) s = l * s / kLn10;
  if (eq.flag == 1 || eq.flag == 2 || eq.flag == 11 || eq.flag == 12) s = s * s;
  if (eq.flag < 10) {
    const float e = std::exp(l);
    return std::log(s / (e * e) + 1.0f);
  }
  return kLn10 * kLn10 * s;
}

/// The weight of the equation from its variance. False for a zero variance.
bool weigh(RunContext& ctx, int i, const Equation& eq, float factor, int& IERR) {
  constexpr std::string_view kZero =
      "(/,' ERROR: THE VARIANCE FOR EQUATION \"',A,'\"  EVALUATES AS ZERO',/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  constexpr std::string_view kSmall =
      "(/,' WARNING: THE VARIANCE CALCULATED FOR EQUATION \"',A,'\" IS ',1P,G11.4,/,"
      "' SUCH SMALL VARIANCES CAN LEAD TO COMPUTATIONAL PROBLEMS.',/,"
      "' TRY TO REDEFINE THE PARAMETER(S) SUCH THAT THE VARIANCE IS',/,' AT LEAST ',G11.4)";
  const float v = prior_variance(eq);
  if (v == 0.0f) {
    fortio::fwrite(ctx.IOUTP, kZero, eq.name);
    IERR = 1;
    return false;
  }
  if (v < kSmallestVariance) fortio::fwrite(ctx.IOUTP, kSmall, eq.name, v, kSmallestVariance);
  ctx.WTPRM(i) = std::sqrt(factor / v);
  return true;
}

/// Reads, checks, lists and weighs equation i. False after a reported error.
bool read_equation(PriorReader& reader, int i, int iucopy, int iupes, int mode,
                   std::string_view fnpes, float factor, int& IERR) {
  constexpr std::string_view kEndOfFile =
      "(' END-OF-FILE REACHED DURING ATTEMPT TO ','READ PRIOR INFORMATION--STOP EXECUTION')";
  constexpr std::string_view kReadError =
      "(' ERROR READING PRIOR-INFORMATION EQUATION ',I6,'--STOP EXECUTION')";
  RunContext& ctx = reader.ctx;
  Chars<200> text;
  const int ios = fortio::read_line(iupes, text);
  if (ios != fortio::kIoOk) {
    if (ios < 0)
      fortio::fwrite(ctx.IOUTP, kEndOfFile);
    else
      fortio::fwrite(ctx.IOUTP, kReadError, i);
    IERR = 1;
    return false;
  }
  EquationLine line(text, ctx.IOUTP);
  Equation eq;
  if (!read_left_side(reader, i, line, eq, IERR)) return false;
  eq.stat_read = line.real();
  eq.flag = line.integer();
  eq.plot = line.integer();
  ctx.IPLOT(ctx.ND + i) = eq.plot;
  eq.stat = eq.stat_read;
  int multiplier_error = 0;  // a statistic that is not positive is refused below
  sets::SPRD1SETS1VM(multiplier_error, eq.stat, eq.flag, ctx.VARMULT, ctx.NSETS, fnpes, eq.plot,
                     ctx.IPLOTSYM, ctx.ISYMBOL, ctx.IOUTP);
  ctx.WTPRM(i) = eq.stat;
  if (mode == 2 && !write_rebuilt(eq, iucopy, ctx.IOUTP, IERR)) return false;
  list_equation(ctx, eq);
  if (!check_flag(ctx, eq, IERR)) return false;
  list_further_terms(ctx, i, eq);
  if (!check_values(ctx, eq, IERR)) return false;
  if (!weigh(ctx, i, eq, factor, IERR)) return false;
  ctx.NENTRY = std::max(ctx.NENTRY, ctx.ND + i);
  std::sort(eq.parameters.begin(), eq.parameters.end());
  eq.parameters.erase(std::unique(eq.parameters.begin(), eq.parameters.end()), eq.parameters.end());
  for (int j : eq.parameters)
    if (ctx.PRM(j, i) != 0.0f) ++reader.used_before[j];
  return true;
}

}  // namespace

void SPRD1PES1PI(float factor, int IUCOPY, int IUPES, int mode, std::string_view FNPES, int& IERR,
                 RunContext& ctx) {
  constexpr std::string_view kHeader =
      "(/,3X,'EQUATIONS OF PRIOR INFORMATION ON PARAMETERS',/,/,4X,'EQUATION',5X,'PRIOR',6X,"
      "'----EQUATION TERMS-----',10X,'      STAT*       STAT-   PLOT',/,6X,'NAME',6X,'ESTIMATE',"
      "4X,'COEFFICIENT  PARAMETER',4X,'  STAT       VMULT       FLAG   SYMBOL',/,3X,10('-'),"
      "2(2X,11('-')),2X,10('-'),2X,11('-'),2X,10('-'),2X,6('-'),2X,6('-'))";
  constexpr std::string_view kTablesTooSmall =
      "(/,' ERROR: ',I6,' PRIOR-INFORMATION EQUATIONS DO NOT FIT THE TABLES SIZED FOR ',I6,/,"
      "' -- STOP EXECUTION (SPRD1PES1PI)')";
  fortio::fwrite(ctx.IOUTP, kHeader);
  const int room =
      std::min({static_cast<int>(ctx.WTPRM.size()), static_cast<int>(ctx.PESWK2.size()),
                static_cast<int>(ctx.PRM.cols()), ctx.NTOT - ctx.ND});
  if (ctx.MPR > room) {
    fortio::fwrite(ctx.IOUTP, kTablesTooSmall, ctx.MPR, room);
    IERR = 1;
    return;
  }
  PriorReader reader{ctx, parameter_index(ctx),
                     std::vector<int>(static_cast<std::size_t>(ctx.NPLIST) + 1, 0)};
  for (int i = 1; i <= ctx.MPR; ++i)
    if (!read_equation(reader, i, IUCOPY, IUPES, mode, FNPES, factor, IERR)) return;
}

}  // namespace kestraview::sensitivity
