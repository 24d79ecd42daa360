// The SETS file: named sets of plot symbols with their type, variance
// multiplier, sensitivity scaling and print flag.
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fortio/fortio.h"
#include "sets/sets.h"
#include "util/counts.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::sets {

namespace {

using Line = Chars<200>;
constexpr int kLineEnd = static_cast<int>(Line::size());  // the reserved last position

/// Word cursor over one set line, reading words as URWORD does.
struct SetLine {
  Line text;
  // Word bounds are 1-based positions in text, and icol is where the next read starts. Each read
  // overwrites istart, istop and, for numbers, n or r, so a value must be taken before the next
  // call.
  int icol = 1, istart = 0, istop = 0, n = 0;
  float r = 0.0f;
  int unit = 0;

  /// Next word (NCODE 0 or 1); false at the end of the line.
  bool word(int ncode) {
    // The -1 stands where a listing unit would go. It asks for quiet reading, so error reports are
    // left to SetsErrors.
    util::URWORD(text.span(), icol, istart, istop, ncode, n, r, -1, unit);
    return istart != kLineEnd;
  }
  /// Next word as a number in quiet mode (NCODE 2 or 3); false when it cannot be converted.
  bool number(int ncode) {
    util::URWORD(text.span(), icol, istart, istop, ncode, n, r, -1, unit);
    // In quiet mode a failed conversion is reported only by an 'E' in the reserved last position,
    // so the set line's own text must not be relied on there.
    return text.at1(kLineEnd) != 'E';
  }
  bool missing() const { return istart == kLineEnd; }
  std::string_view current() const { return util::word_at(text.span(), istart, istop); }
};

/// Reads lines until one is not entirely blank; false at the end of the file.
bool read_set_line(int unit, SetLine& line) {
  for (;;) {
    // Any status other than kIoOk ends the search, so a read error is reported by read_set in the
    // same way as the end of the file.
    if (fortio::read_line(unit, line.text) != fortio::kIoOk) return false;
    if (!line.text.blank()) break;
  }
  // The cursor goes back to the first column. The word bounds need no reset, because the first
  // word read sets them.
  line.icol = 1;
  line.unit = unit;
  return true;
}

/// The error messages of one set line. Each is followed by an empty line.
struct SetsErrors {
  // iout is the listing that receives the messages. iu is the unit of the SETS file and is only
  // quoted in them.
  int iout;
  int iu;
  void finish() const { fortio::write_line(iout, ""); }
  void equals(std::string_view key) const {
    constexpr std::string_view kEquals = "(/,' \"=\" SIGN EXPECTED FOLLOWING \"',A,'\" KEYWORD ','ON UNIT',I4)";
    fortio::fwrite(iout, kEquals, key, iu);
    finish();
  }
  void cannot_read(std::string_view key) const {
    constexpr std::string_view kCannot = "(/,' CANNOT READ NUMBER FOLLOWING \"',A,'\" KEYWORD ','ON UNIT',I4)";
    fortio::fwrite(iout, kCannot, key, iu);
    finish();
  }
  void inappropriate(std::string_view key) const {
    constexpr std::string_view kInappropriate =
        "(/,' INAPPROPRIATE NUMBER FOLLOWING \"',A,'\" KEYWORD ','ON UNIT',I4)";
    fortio::fwrite(iout, kInappropriate, key, iu);
    finish();
  }
  void marker_symbol() const {
    constexpr std::string_view kMarker = "(/,' ILLEGAL PLOT-SYMBOL - DO NOT USE -99999999')";
    fortio::fwrite(iout, kMarker);
    finish();
  }
};

/// Outcome of one keyword: go on with the line, or stop with IERR = 1.
enum class Step { Next, Fail };

/// Reads "= value" after KEY; Fail (message written) when the "=" is missing or
/// the number cannot be converted.
Step read_assignment(SetLine& line, std::string_view key, int ncode, const SetsErrors& err) {
  // The sign must be a whole word by itself, because the word is compared with "=" in full.
  if (!line.word(1) || line.current() != "=") {
    err.equals(key);
    return Step::Fail;
  }
  // The converted value stays in the cursor: callers take line.n after NCODE 2 and line.r after
  // NCODE 3. Range checks are left to them, since each keyword has its own limits.
  if (!line.number(ncode)) {
    err.cannot_read(key);
    return Step::Fail;
  }
  return Step::Next;
}

/// The plot symbols of PLOT-SYMBOLS = n i1 ... in.
Step read_plot_symbols(SetLine& line, int s, Array2<int>& IPLOTSYM, Array1<int>& ISYMBOL,
                       const Chars<12>& name, const SetsErrors& err) {
  constexpr std::string_view kKey = "PLOT-SYMBOLS";
  constexpr std::string_view kNotPositive =
      "(/,/,1X,'ISYMBOL MUST BE GREATER THAN ZERO IN SET ',A,' - STOPPING')";
  // The 20 in this text is typed out, so it has to be changed together with ISETCNT.
  constexpr std::string_view kTooMany =
      "(/,/,1X,'ISYMBOL GREATER THAN 20 IN SET ',A,' - INCREASE SIZE OF PARAMETER \"ISETCNT\" IN',"
      "/,1X,' MODULE AND RECOMPILE KESTRAVIEW')";
  constexpr std::string_view kInsufficient =
      "(/,/,1X,'ERROR: \"PLOT-SYMBOLS\" KEYWORD USED BUT ','INSUFFICIENT PLOT SYMBOLS FOLLOW.')";
  if (read_assignment(line, kKey, 2, err) == Step::Fail) return Step::Fail;
  const int count = line.n;
  // The count is checked before anything is stored because IPLOTSYM is filled only up to column
  // ISETCNT. Counts 1 to 20 pass; 0 and 21 each get their own message.
  if (count <= 0 || count > ISETCNT) {
    fortio::fwrite(err.iout, count <= 0 ? kNotPositive : kTooMany, name);
    err.finish();
    return Step::Fail;
  }
  ISYMBOL(s) = count;
  for (int j = 1; j <= count; ++j) {
    // The end of the line is tested before the conversion result, so that a short list gets its
    // own message. With "PLOT-SYMBOLS = 3 4 5" the third pass finds no word and reports
    // insufficient symbols; with "PLOT-SYMBOLS = 3 4 5 MULT" the third word is there but is not a
    // number, so the conversion message is written.
    const bool converted = line.number(2);
    if (line.missing()) {
      fortio::fwrite(err.iout, kInsufficient);
      err.finish();
      return Step::Fail;
    }
    if (!converted) {
      err.cannot_read(kKey);
      return Step::Fail;
    }
    // kNotSupplied fills the unused places of IPLOTSYM. As a real symbol it would be listed as
    // "not supplied" and passed over by warn_sets_without_entries.
    if (line.n == kNotSupplied) {
      err.marker_symbol();
      return Step::Fail;
    }
    IPLOTSYM(s, j) = line.n;
  }
  return Step::Next;
}

/// The set table arrays being filled.
struct SetTable {
  // The members are references to the caller's arrays, so each keyword takes effect there at once.
  // When a later line fails, the values stored up to then stay in place.
  Array1<int>& ISETTYPE;
  Array1<int>& ISETPRNT;
  Array1<int>& ISENSCAL;
  Array2<int>& IPLOTSYM;
  Array1<float>& VARMULT;
  Array1<Chars<12>>& SETNAM;
  Array1<int>& ISYMBOL;
};

/// Applies one keyword of set s.
Step apply_keyword(SetLine& line, int s, SetTable& t, const SetsErrors& err) {
  constexpr std::string_view kUnknown = "(/,' UNKNOWN SET KEYWORD \"',A,'\" ENCOUNTERED ON UNIT',I4)";
  // The keyword is copied because reading its value moves the word bounds of the line, while the
  // error messages still need the keyword afterwards. Twelve characters just hold the longest one,
  // PLOT-SYMBOLS. k is a view into this copy and must not outlive it.
  const Chars<12> key(line.current());
  const std::string_view k = key.trimmed();
  if (k == "PRINT") {
    t.ISETPRNT(s) = 1;
  } else if (k == "NOPRINT") {
    t.ISETPRNT(s) = 0;
  } else if (k == "CALIBRATION") {
    t.ISETTYPE(s) = 1;
  } else if (k == "PREDICTION") {
    t.ISETTYPE(s) = 2;
  } else if (k == "OMIT") {
    t.ISETTYPE(s) = 0;
  } else if (k == "CANDIDATE") {
    t.ISETTYPE(s) = kCandidateSetType;
  } else if (k == "MULT") {
    if (read_assignment(line, k, 3, err) == Step::Fail) return Step::Fail;
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // multipliers.
    if (!(line.r > 0.0f)) {
      err.inappropriate(k);
      return Step::Fail;
    }
    t.VARMULT(s) = line.r;
  } else if (k == "SENSCAL") {
    if (read_assignment(line, k, 2, err) == Step::Fail) return Step::Fail;
    const int code = line.n;
    // The accepted codes are 0 to 3 and 11 to 13; 10 is refused. Since kNotSupplied is not among
    // them, it can keep its meaning of "no SENSCAL given" until SPRD1SETS1RP fills in the default.
    if (!(code == 0 || code == 1 || code == 2 || code == 3 || code == 11 || code == 12 || code == 13)) {
      err.inappropriate(k);
      return Step::Fail;
    }
    t.ISENSCAL(s) = code;
  } else if (k == "PLOT-SYMBOL") {
    if (read_assignment(line, k, 2, err) == Step::Fail) return Step::Fail;
    if (line.n == kNotSupplied) {
      err.marker_symbol();
      return Step::Fail;
    }
    // Only the first place is written. The symbol count is not touched here, as SPRD1SETS1RP has
    // already set it to 1 for every set.
    t.IPLOTSYM(s, 1) = line.n;
  } else if (k == "PLOT-SYMBOLS") {
    // The set name is already in the table, because read_set stores it before it reads any
    // keyword, so the messages can quote it.
    return read_plot_symbols(line, s, t.IPLOTSYM, t.ISYMBOL, t.SETNAM(s), err);
  } else {
    fortio::fwrite(err.iout, kUnknown, k, err.iu);
    err.finish();
    return Step::Fail;
  }
  return Step::Next;
}

/// Reads the line of set s: its name and keywords.
Step read_set(int s, SetTable& t, int IUSETS, const SetsErrors& err,
              std::vector<std::string>* long_names) {
  constexpr std::string_view kEnd =
      "(/,' END-OF-FILE REACHED DURING ATTEMPT TO ','READ SETS DATA ON UNIT',I4)";
  constexpr std::string_view kIllegalName = "(' ILLEGAL SET NAME --  -99999999')";
  SetLine line;
  if (!read_set_line(IUSETS, line)) {
    fortio::fwrite(err.iout, kEnd, IUSETS);
    err.finish();
    return Step::Fail;
  }
  // The name is read with NCODE 0 and the keywords with NCODE 1, the code used for words that are
  // compared with capitals.
  line.word(0);
  t.SETNAM(s) = line.missing() ? std::string_view() : line.current();
  // The length is taken from the word on the line, not from SETNAM, which keeps 12 characters. A
  // name of 14 characters is therefore handed on whole, while the table holds its first 12.
  if (long_names != nullptr && !line.missing() && line.current().size() > kSafeSetName)
    long_names->emplace_back(line.current());
  if (t.SETNAM(s) == "-99999999") {
    fortio::fwrite(err.iout, kIllegalName);
    err.finish();
    return Step::Fail;
  }
  // Keywords may stand in any order. When one is repeated, the later value replaces the earlier
  // one, and a line with a name alone keeps all the defaults.
  while (line.word(1))
    if (apply_keyword(line, s, t, err) == Step::Fail) return Step::Fail;
  return Step::Next;
}

/// First set whose name is used again by a later set; 0 when the names differ.
int first_duplicate(int NSETS, const Array1<Chars<12>>& SETNAM) {
  std::unordered_map<std::string, int> first;
  first.reserve(static_cast<std::size_t>(NSETS));
  int dup = 0;
  for (int j = 1; j <= NSETS; ++j) {
    // emplace leaves an existing name alone, so the map holds the first position of each name. For
    // the names A, B, B, A the third set gives dup = 2, then the fourth finds A at position 1 and
    // lowers dup to 1. Names are compared as stored, so two long names that agree in their first
    // 12 characters count as the same.
    const auto [it, fresh] = first.emplace(std::string(SETNAM(j).view()), j);
    if (!fresh && (dup == 0 || it->second < dup)) dup = it->second;
  }
  return dup;
}

/// Plot-symbol column of the table of sets.
std::string symbol_text(int symbol) {
  if (symbol == kNotSupplied) return "not supplied";
  // The number is edited into a field of 8 and its leading blanks are dropped, so that it starts
  // at the left edge of its column: 7 is shown as "7".
  const std::string field = fortio::fformat("(I8)", symbol);
  const auto first = field.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : field.substr(first);
}

const char* type_word(int type) {
  if (type == 0) return "OMIT";
  if (type == 2) return "PREDICTION";
  if (type == kCandidateSetType) return "CANDIDATE";
  return "CALIBRATION";
}

/// The table of sets on the listing: one row per plot symbol.
void list_sets(int NSETS, const SetTable& t, int IOUTP) {
  constexpr std::string_view kHead1 =
      "(/,3X,'INFORMATION ON CALIBRATION/PREDICTION/PRIOR_INFO ','SETS LISTED IN SETS FILE')";
  constexpr std::string_view kHead2 =
      "(3X,'DEFAULTS USED (EXCEPT FOR PLOT-SYMBOL) WHERE NO ','INFORMATION SUPPLIED')";
  constexpr std::string_view kHead3 =
      "(/,3X,'SET NAME',T13,'TYPE',T27,'VARIANCE',T40,'PLOT-SYMBOL',T53,'STATS AND ')";
  constexpr std::string_view kHead4 = "(T27,'MULTIPLIER',T53,'SENSITIVITY?')";
  constexpr std::string_view kHead5 =
      "(3X,'--------',T13,'------------',T27,'----------',T40,'-----------',T53,'------------')";
  constexpr std::string_view kRow = "(3X,A,T13,A,T27,1P,G12.5,T40,A,T53,A)";
  for (auto head : {kHead1, kHead2, kHead3, kHead4, kHead5}) fortio::fwrite(IOUTP, head);
  // A set without a plot symbol still gets a row, because its count is 1 and its first place holds
  // kNotSupplied.
  for (int s = 1; s <= NSETS; ++s)
    for (int j = 1; j <= t.ISYMBOL(s); ++j)
      fortio::fwrite(IOUTP, kRow, t.SETNAM(s).trimmed(), type_word(t.ISETTYPE(s)), t.VARMULT(s),
                     symbol_text(t.IPLOTSYM(s, j)), t.ISETPRNT(s) == 1 ? "YES" : "NO ");
}

/// Whether the NSETS sets can follow the NSETS line (each set takes a line of
/// its own; a garbled count would size the set table beyond the memory).
/// Leaves the file positioned behind the NSETS line, as it was.
bool sets_within_lines(int IUSETS, int NSETS, int IOUTP) {
  // The NSETS line has already been read at this point, so only the lines after it are counted.
  // Counting runs to the end of the file, hence the rewind and the second reading of the NSETS
  // line, whose text is not used.
  const int lines = util::lines_to_end(IUSETS);
  fortio::rewind(IUSETS);
  Line line;
  util::URDCOM(IUSETS, 0, line.span());
  return util::count_within_lines(IOUTP, fortio::unit_file(IUSETS), "NSETS", NSETS, lines);
}

}  // namespace

// IERR is set on an error but not cleared here. The caller must pass 0, or the stop message is
// written even for a good count.
void SPRD1SETS1AL(int& IERR, int IUSETS, int& NSETS, int IOUTP) {
  constexpr std::string_view kNumber = "(3X,'NUMBER OF SETS: ',I5)";
  constexpr std::string_view kNegative = "(/,1X,'NSETS CAN NOT BE NEGATIVE -- STOPPING')";
  constexpr std::string_view kZero = "(/,1X,'NSETS PROVIDED AS ZERO - STOPPING')";
  NSETS = 0;
  Line line;
  util::URDCOM(IUSETS, 0, line.span());
  int icol = 1, istart = 0, istop = 0;
  float r = 0.0f;
  util::URWORD(line.span(), icol, istart, istop, 2, NSETS, r, IOUTP, IUSETS);
  fortio::fwrite(IOUTP, kNumber, fortio::Count{NSETS});
  if (NSETS < 0) {
    fortio::fwrite(IOUTP, kNegative);
    IERR = 1;
  } else if (NSETS == 0) {
    fortio::fwrite(IOUTP, kZero);
    // This is checked only for a positive count and before the caller goes on to use NSETS.
    IERR = 1;
  } else if (!sets_within_lines(IUSETS, NSETS, IOUTP)) {
    IERR = 1;
  }
  if (IERR != 0) fortio::write_line(IOUTP, "STOP EXECUTION (SPRD1SETS1AL)");
}

// The caller must have sized the arrays for NSETS sets, with ISETCNT columns in IPLOTSYM, because
// the defaults are written to every one of these places before the first line is read.
void SPRD1SETS1RP(int& IERR, int NSETS, Array1<int>& ISETTYPE, Array1<int>& ISETPRNT,
                  Array1<int>& ISENSCAL, Array2<int>& IPLOTSYM, Array1<float>& VARMULT, int IUSETS,
                  Array1<Chars<12>>& SETNAM, Array1<int>& ISYMBOL, int IOUTP,
                  std::vector<std::string>* long_names) {
  constexpr std::string_view kSameName =
      "(/,' THE SAME SET NAME - \"',A,'\" IS USED MORE ','THAN ONCE ON UNIT',I4)";
  IERR = 0;
  SetTable t{ISETTYPE, ISETPRNT, ISENSCAL, IPLOTSYM, VARMULT, SETNAM, ISYMBOL};
  for (int s = 1; s <= NSETS; ++s) {
    ISETTYPE(s) = 1;
    ISETPRNT(s) = 0;
    ISYMBOL(s) = 1;
    // A marker is used instead of 0 because 0 is a valid SENSCAL code, and the default depends on
    // a set type that may come later on the line.
    ISENSCAL(s) = kNotSupplied;
    for (int j = 1; j <= ISETCNT; ++j) IPLOTSYM(s, j) = kNotSupplied;
    VARMULT(s) = 1.0f;
  }
  const SetsErrors err{IOUTP, IUSETS};
  for (int s = 1; s <= NSETS; ++s) {
    if (read_set(s, t, IUSETS, err, long_names) == Step::Fail) {
      IERR = 1;
      return;
    }
  }
  // Names can be compared only after all sets are read. One name is reported, that of the earliest
  // set whose name is used again.
  if (const int dup = first_duplicate(NSETS, SETNAM); dup != 0) {
    fortio::fwrite(IOUTP, kSameName, SETNAM(dup).trimmed(), IUSETS);
    err.finish();
    IERR = 1;
    return;
  }
  // The scaling is settled once the types are final. A PREDICTION set without SENSCAL gets 11,
  // CALIBRATION and CANDIDATE sets get 0, and an OMIT set gets 0 even if its line says SENSCAL =
  // 12.
  for (int s = 1; s <= NSETS; ++s) {
    if (ISETTYPE(s) == 0) {
      ISENSCAL(s) = 0;
    } else if (ISENSCAL(s) == kNotSupplied) {
      ISENSCAL(s) = ISETTYPE(s) == 2 ? 11 : 0;
    }
  }
  list_sets(NSETS, t, IOUTP);
  fortio::close(IUSETS);
}

void warn_long_set_names(RunContext& ctx, const std::vector<std::string>& long_names) {
  for (const std::string& name : long_names) {
    std::string text = "SET NAME " + name + " HAS " + std::to_string(name.size()) +
                       " CHARACTERS: THE TABLE OF SETS HAS ROOM FOR " + std::to_string(kSafeSetName);
    // The limits add up: a name of 9 characters gets the first part only, one of 11 also the part
    // on the summary files, and one of 13 all three.
    if (name.size() > 10) text += ", THE SET-SUMMARY FILES 10";
    if (name.size() > 12) text += ", EVERY OTHER TABLE AND FILE 12";
    warn(ctx, text);
  }
}

void warn_entries_without_set(RunContext& ctx) {
  std::unordered_set<int> listed;
  for (int s = 1; s <= ctx.NSETS; ++s)
    for (int j = 1; j <= ctx.ISYMBOL(s); ++j) listed.insert(ctx.IPLOTSYM(s, j));
  // An ordered set names each symbol once and in ascending order, while count goes up for every
  // entry. Three entries with symbols 7, 7 and 3 give "3 ENTRIES" and "(3 7)".
  std::set<int> symbols;
  int count = 0;
  auto check = [&](int i) {
    if (listed.count(ctx.IPLOT(i)) != 0) return;
    ++count;
    symbols.insert(ctx.IPLOT(i));
  };
  // The observation entries come first; the prior-information equations follow ND.
  for (int i = 1; i <= ctx.NOBS + ctx.NPRED + ctx.NOMIT; ++i) check(i);
  for (int i = 1; i <= ctx.NPRIOR; ++i) check(ctx.ND + i);
  if (count == 0) return;
  std::string text = std::to_string(count) + (count == 1 ? " ENTRY HAS A PLOT SYMBOL" : " ENTRIES HAVE PLOT SYMBOLS") +
                     " THAT NO SET LISTS (";
  for (auto it = symbols.begin(); it != symbols.end(); ++it) {
    if (it != symbols.begin()) text += ' ';
    text += std::to_string(*it);
  }
  text += "): USED FOR CALIBRATION WITH VARIANCE MULTIPLIER 1, IN NO SET SUMMARY";
  warn(ctx, text);
}

namespace {

/// The line of the SETS file that first holds each set name (its first word,
/// quotes dropped, cut to 12 characters, is the name), read in one pass; a
/// name not in it cannot be told.
std::unordered_map<std::string, int> set_lines(const std::string& file) {
  std::unordered_map<std::string, int> lines;
  const int unit = util::IGETUNIT(1, 95);
  // Without a free unit or a readable file the map stays empty, and the warning is then written
  // without a line number.
  if (unit < 1 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) return lines;
  std::string text;
  int number = 0;
  bool counted = false;  // the NSETS line comes first
  while (fortio::read_line(unit, text) == fortio::kIoOk) {
    ++number;
    const std::string_view line = util::trim_blanks(text);
    // Blank lines and comments are counted in number before they are skipped, so the result is the
    // line an editor shows. A '#' marks a comment only ahead of the NSETS line; after it, such a
    // line is taken as a set line, as read_set_line does.
    if (line.empty() || (!counted && line.front() == '#')) continue;
    if (!counted) {
      counted = true;
      continue;
    }
    std::string word;
    if (line.front() == '\'') {
      const std::size_t close = line.find('\'', 1);
      // For 'A B' the closing quote is at index 4, so 3 characters are taken from index 1. Without
      // a closing quote the rest of the line is the name.
      word = std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else {
      word = std::string(line.substr(0, line.find_first_of(" ,\t")));
    }
    // The word is cut first and trimmed afterwards, so that it equals the trimmed SETNAM it is
    // looked up with. emplace keeps the first line when a name occurs again.
    lines.emplace(std::string(util::trim_blanks(std::string_view(word).substr(0, 12))), number);
  }
  fortio::close(unit);
  return lines;
}

const char* set_type_word(int type) {
  switch (type) {
    case 1: return "CALIBRATION";
    case 2: return "PREDICTION";
    case 0: return "OMIT";
    default: return "CANDIDATE";
  }
}

}  // namespace

void warn_sets_without_entries(RunContext& ctx) {
  std::unordered_map<int, int> entries_of_symbol;
  // Counting all entries once by symbol keeps the check of each set to one lookup per symbol.
  for (int i = 1; i <= ctx.NTOT; ++i) ++entries_of_symbol[ctx.IPLOT(i)];
  const std::string file(ctx.SETSFIL.trimmed());
  std::optional<std::unordered_map<std::string, int>> lines;  // read once, at the first set without entries
  for (int s = 1; s <= ctx.NSETS; ++s) {
    std::string symbols;
    int members = 0;
    for (int j = 1; j <= ctx.ISYMBOL(s); ++j) {
      const int symbol = ctx.IPLOTSYM(s, j);
      if (symbol == kNotSupplied) continue;
      // The blank between symbols also serves further down to choose singular or plural: "4" gives
      // SYMBOL 4, "4 5" gives SYMBOLS 4 5.
      symbols += (symbols.empty() ? "" : " ") + std::to_string(symbol);
      const auto found = entries_of_symbol.find(symbol);
      if (found != entries_of_symbol.end()) members += found->second;
    }
    if (members > 0) continue;
    const std::string name(ctx.SETNAM(s).trimmed());
    // An empty map from a failed reading is kept as well, so the file is not tried again for the
    // next set.
    if (!lines) lines = set_lines(file);
    const auto at = lines->find(name);
    const int line = at == lines->end() ? 0 : at->second;
    std::string text = "SET " + name + " (" + set_type_word(ctx.ISETTYPE(s)) + ", " +
                       (line > 0 ? "LINE " + std::to_string(line) + " OF " : "") + file + ") LISTS NO ENTRY: ";
    if (symbols.empty()) {
      text += "IT HAS NO PLOT-SYMBOL - GIVE IT PLOT-SYMBOL = THE PLOT SYMBOL OF ITS ENTRIES";
    } else {
      text += "NO ENTRY HAS ITS PLOT SYMBOL" + std::string(symbols.find(' ') == std::string::npos ? " " : "S ") +
              symbols + " - CORRECT THE SET'S PLOT SYMBOLS, OR GIVE THE ENTRIES MEANT FOR IT THAT PLOT SYMBOL";
    }
    warn(ctx, text);
  }
}

}  // namespace kestraview::sets
