/*
 * Saves a RunContext as a text file of named items and restores it from one. The list in visit is
 * run with a Writer, which gathers lines in memory, or with a Reader, which takes such lines back
 * in the same order. An item is a header line with its name and a value or sizes, then lines of
 * values where it has them. The word_of and value_of overloads turn single values into blank-free
 * words and back. The Reader keeps its first error, after which the remaining items leave the
 * context alone. A closing END line marks a file written to its end.
 */
#include "state/run_state.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fortio/fortio.h"

namespace kestraview {

namespace {

// The Reader compares the whole first line with this text, so a file with another number at its
// end is refused before an item is read.
constexpr std::string_view kHeading = "KESTRAVIEW RUN STATE 1";
// Has to stay even and at least 2, as a matrix line takes half as many index and value pairs. The
// Reader accepts other line lengths, so a new figure leaves existing files readable.
constexpr std::size_t kPerLine = 8;  // values on one line of the file

// ---- one value as a word of the file ------------------------------------------

/// A text as one word: bytes that are blanks, controls, beyond ASCII or '%'
/// as %XX; trailing blanks left off (a fixed-length name takes them back); a
/// lone '%' is the empty text.
std::string word_of_text(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Without this an empty text would give a header line with no second word, which Reader::header
  // refuses. A real percent sign is written %25, so the two cannot be confused.
  if (text.empty()) return "%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a byte beyond ASCII would be negative and the shift below would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    // The text "MY RUN%" becomes MY%20RUN%25: the blank is 0x20 and the percent sign 0x25. With
    // blanks escaped, a text stays one word when the Reader splits its line.
    if (c <= 0x20 || c >= 0x7f || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The inverse of word_of_text, except for the trailing blanks dropped there. False means a broken
// escape, and `text` then holds just the part decoded so far.
bool text_of_word(std::string_view word, std::string& text) {
  text.clear();
  if (word == "%") return true;
  // Takes upper-case digits only, as word_of_text writes them; -1 marks any other character.
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      text += word[i];
      continue;
    }
    // Both digits must lie within the word: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65,
    // the letter A.
    if (i + 2 >= word.size()) return false;
    const int hi = digit(word[i + 1]), lo = digit(word[i + 2]);
    if (hi < 0 || lo < 0) return false;
    text += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Hexadecimal floating point holds every bit of the fraction, so strtod gives back the same finite
// value without decimal rounding. The longest such word of an IEEE double has about 24 characters,
// well within the buffer.
std::string word_of(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}
std::string word_of(float v) { return word_of(static_cast<double>(v)); }
std::string word_of(int v) { return std::to_string(v); }
std::string word_of(bool v) { return v ? "1" : "0"; }
// Written as a number from 0 to 255, so that a blank or a control character cannot upset the
// splitting into words.
std::string word_of(char v) { return std::to_string(static_cast<unsigned char>(v)); }
template <std::size_t N>
std::string word_of(const Chars<N>& v) {
  return word_of_text(v.view());
}

// The whole word must be a number: strtol stops at the first character it cannot use, so "12x"
// leaves `end` at the x and fails. The narrower integer overloads and the item sizes build on this
// one.
bool value_of(std::string_view word, long& v) {
  // strtol needs a terminated string, and a view into a line does not end with one.
  const std::string text(word);
  char* end = nullptr;
  v = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0';
}
bool value_of(std::string_view word, double& v) {
  const std::string text(word);
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}
bool value_of(std::string_view word, float& v) {
  double d = 0.0;
  if (!value_of(word, d)) return false;
  v = static_cast<float>(d);  // written from a float: exact
  return true;
}
bool value_of(std::string_view word, int& v) {
  long l = 0;
  // The lower limit is written as a difference because 2147483648 does not fit a long of 32 bits.
  if (!value_of(word, l) || l < -2147483647L - 1 || l > 2147483647L) return false;
  v = static_cast<int>(l);
  return true;
}
bool value_of(std::string_view word, bool& v) {
  long l = 0;
  if (!value_of(word, l) || (l != 0 && l != 1)) return false;
  v = l == 1;
  return true;
}
bool value_of(std::string_view word, char& v) {
  long l = 0;
  if (!value_of(word, l) || l < 0 || l > 255) return false;
  v = static_cast<char>(static_cast<unsigned char>(l));
  return true;
}
template <std::size_t N>
bool value_of(std::string_view word, Chars<N>& v) {
  std::string text;
  // The length is checked after decoding, since an escape takes three characters in the word but
  // one in the name. A text longer than N is refused, not cut.
  if (!text_of_word(word, text) || text.size() > N) return false;
  v.assign(text);
  return true;
}

// A NaN compares unequal to zero, so it counts as an element to be written.
template <class T>
bool is_zero(const T& v) {
  return v == T();
}

// ---- the file, field by field -------------------------------------------------

class Writer {
 public:
  std::vector<std::string> lines{std::string(kHeading)};

  // Takes single values; for arrays and matrices the overloads below are more specialised and win.
  // An item's type needs both a word_of and a value_of, or one of the two directions does not
  // compile.
  template <class T>
  void operator()(const char* name, const T& v) {
    lines.push_back(std::string(name) + " " + word_of(v));
  }
  template <class T, std::size_t N>
  void operator()(const char* name, const std::array<T, N>& v) {
    list(name, v.begin(), v.end());
  }
  template <class T>
  void operator()(const char* name, const std::vector<T>& v) {
    list(name, v.begin(), v.end());
  }
  template <class T>
  void operator()(const char* name, const Array1<T>& v) {
    list(name, v.vec().begin(), v.vec().end());
  }
  /// A matrix by its nonzero elements (a weight matrix is mostly zeros).
  template <class T>
  void operator()(const char* name, const Array2<T>& v) {
    // Counted beforehand because the header line carries the number of pairs, from which the
    // Reader knows where the matrix ends.
    std::size_t nonzero = 0;
    for (const T& x : v.vec()) nonzero += is_zero(x) ? 0 : 1;
    lines.push_back(std::string(name) + " " + std::to_string(v.rows()) + " " + std::to_string(v.cols()) + " " +
                    std::to_string(nonzero));
    std::string line;
    std::size_t on_line = 0;
    for (std::size_t k = 0; k < v.vec().size(); ++k) {
      if (is_zero(v.vec()[k])) continue;
      // The index is the position in vec(), not a row and column. A 2 by 3 integer matrix with
      // just a 7 at position 4 gives "NAME 2 3 1" and then "4 7".
      line += (on_line == 0 ? "" : " ") + std::to_string(k) + " " + word_of(v.vec()[k]);
      if (++on_line == kPerLine / 2) {
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified content, so it is emptied before the next line is
        // built.
        line.clear();
        on_line = 0;
      }
    }
    // Writes the last, partly filled line. A matrix of zeros gets no line here, and the Reader
    // expects none.
    if (on_line > 0) lines.push_back(std::move(line));
  }
  /// An array whose figures every reading of a model run replaces: its size only.
  template <class T, class S>
  void size_only(const char* name, const Array2<T, S>& v) {
    lines.push_back(std::string(name) + " " + std::to_string(v.rows()) + " " + std::to_string(v.cols()));
  }

 private:
  // Shared by the one-dimensional kinds: a header with the count, then the values kPerLine to a
  // line. Ten values give a header, a line of 8 and a line of 2; an empty list gives the header
  // alone.
  template <class It>
  void list(const char* name, It first, It last) {
    lines.push_back(std::string(name) + " " + std::to_string(last - first));
    std::string line;
    std::size_t on_line = 0;
    for (; first != last; ++first) {
      line += (on_line == 0 ? "" : " ") + word_of(*first);
      if (++on_line == kPerLine) {
        lines.push_back(std::move(line));
        line.clear();
        on_line = 0;
      }
    }
    if (on_line > 0) lines.push_back(std::move(line));
  }
};

class Reader {
 public:
  explicit Reader(std::vector<std::string> lines) : lines_(std::move(lines)) {
    if (lines_.empty() || lines_[0] != kHeading) error = "IT IS NO RUN STATE OF THIS VERSION";
    // Skips the heading. After a wrong one the position no longer matters, since header returns at
    // once when an error is set.
    at_ = 1;
  }
  // Empty as long as all went well. Every method that reads tests it, so the message names the
  // first failure and not one that follows from it.
  std::string error;

  template <class T>
  void operator()(const char* name, T& v) {
    const auto words = header(name, 1);
    if (!words.empty() && !value_of(words[1], v)) fail(name);
  }
  template <class T, std::size_t N>
  void operator()(const char* name, std::array<T, N>& v) {
    const auto words = header(name, 1);
    long n = 0;
    if (words.empty()) return;
    // The array's size is fixed at compile time, so the count in the file must equal N.
    if (!value_of(words[1], n) || n != static_cast<long>(N)) return fail(name);
    values(name, v.begin(), v.end());
  }
  template <class T>
  void operator()(const char* name, std::vector<T>& v) {
    // count gives 0 both for an empty list and after a failure; the test of `error` below tells
    // them apart and leaves the vector as it was on failure.
    const std::size_t n = count(name);
    if (!error.empty()) return;
    v.assign(n, T());
    values(name, v.begin(), v.end());
  }
  template <class T>
  void operator()(const char* name, Array1<T>& v) {
    const std::size_t n = count(name);
    if (!error.empty()) return;
    v.assign(n);
    values(name, v.vec().begin(), v.vec().end());
  }
  template <class T>
  void operator()(const char* name, Array2<T>& v) {
    const auto words = header(name, 3);
    if (words.empty()) return;
    long rows = 0, cols = 0, nonzero = 0;
    if (!value_of(words[1], rows) || !value_of(words[2], cols) || !value_of(words[3], nonzero) || rows < 0 ||
        cols < 0 || nonzero < 0 || nonzero > rows * cols)
      return fail(name);
    // Only the listed elements are set below; the others keep what assign leaves in them.
    v.assign(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
    std::vector<std::string_view> pair;
    // Here k counts pairs, not lines, and the inner loop advances it. With no nonzero elements no
    // line is consumed, just as the Writer wrote none.
    for (long k = 0; k < nonzero && error.empty();) {
      if (at_ >= lines_.size()) return fail(name);
      const std::vector<std::string_view> line = split(lines_[at_++]);
      if (line.size() % 2 != 0 || line.empty()) return fail(name);
      for (std::size_t w = 0; w < line.size(); w += 2, ++k) {
        long index = 0;
        // The order of the tests matters: the index must be known to lie within the matrix before
        // the last one stores a value through it. The test of k refuses a line with more pairs
        // than the header announced.
        if (k >= nonzero || !value_of(line[w], index) || index < 0 || index >= rows * cols ||
            !value_of(line[w + 1], v.vec()[static_cast<std::size_t>(index)]))
          return fail(name);
      }
    }
  }
  template <class T, class S>
  void size_only(const char* name, Array2<T, S>& v) {
    const auto words = header(name, 2);
    if (words.empty()) return;
    long rows = 0, cols = 0;
    if (!value_of(words[1], rows) || !value_of(words[2], cols) || rows < 0 || cols < 0) return fail(name);
    v.assign(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
  }
  // To be called after the last item. Lines left over mean that the file holds more than the list
  // in visit, which the items alone would not notice.
  void finish() {
    if (error.empty() && at_ != lines_.size()) error = "IT GOES ON AFTER ITS LAST ITEM (LINE " + std::to_string(at_ + 1) + ")";
  }

 private:
  // The views point into the given line, so that line must outlive them; callers pass elements of
  // lines_, which stay unchanged after construction. Two blanks in a row give an empty word, which
  // the number readers refuse.
  static std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
      // find gives npos for the last word, which min turns into the end of the line.
      const std::size_t j = std::min(line.find(' ', i), line.size());
      out.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }
  void fail(const char* name) {
    // at_ has already moved past the line last read, so as it stands it is that line's number
    // counted from 1.
    if (error.empty()) error = std::string("ITEM ") + name + " IS DAMAGED (NEAR LINE " + std::to_string(at_) + ")";
  }
  /// The header line of item `name` with `items` words after the name; empty after a failure.
  std::vector<std::string_view> header(const char* name, std::size_t items) {
    if (!error.empty()) return {};
    if (at_ >= lines_.size()) {
      error = std::string("ITEM ") + name + " IS MISSING";
      return {};
    }
    std::vector<std::string_view> words = split(lines_[at_++]);
    // Checking the name as well as the word count catches an item added, dropped or moved in the
    // list at the first place where file and list differ.
    if (words.size() != items + 1 || words[0] != name) {
      error = std::string("ITEM ") + name + " IS MISSING (LINE " + std::to_string(at_) + ")";
      return {};
    }
    return words;
  }
  std::size_t count(const char* name) {
    const auto words = header(name, 1);
    long n = 0;
    if (words.empty()) return 0;
    if (!value_of(words[1], n) || n < 0) fail(name);
    return error.empty() ? static_cast<std::size_t>(n) : 0;
  }
  // Fills the range from as many lines as it takes. It fails when the lines run out, when a word
  // does not convert, or when a line holds more words than there are places left.
  template <class It>
  void values(const char* name, It first, It last) {
    while (first != last && error.empty()) {
      if (at_ >= lines_.size()) return fail(name);
      for (std::string_view word : split(lines_[at_++])) {
        if (first == last || !value_of(word, *first)) return fail(name);
        ++first;
      }
    }
  }

  // The words handed about while reading are views into these strings.
  std::vector<std::string> lines_;
  // Index of the next line to read, counted from 0.
  std::size_t at_ = 0;
};

/// Every item of the state, in the order of the file. The same list writes
/// and reads it.
template <class V, class C>
void visit(V& v, C& c) {
  // The driver's module.
  v("OUTPATH", c.OUTPATH);
  v("BASENAM", c.BASENAM);
  v("CLINE", c.CLINE);
  v("MF2KCOM", c.MF2KCOM);
  v("PAR_PREF", c.PAR_PREF);
  v("OBS_PREF", c.OBS_PREF);
  v("PRE_PREF", c.PRE_PREF);
  v("IPPTR", c.IPPTR);
  v("WT", c.WT);
  v("HWT", c.HWT);
  v("XWTQ_N", c.XWTQ.n);
  v("XWTQ", c.XWTQ.a);
  v("LBOTM", c.LBOTM);
  v("LAYCBD", c.LAYCBD);
  // The first pair fixes the element type of the list, so all members in one such loop must have
  // the same type. The pairs hold pointers, so that a Reader stores into the context itself and
  // not into copies.
  for (auto [name, value] : {std::pair{"NOMIT", &c.NOMIT}, {"NPRED", &c.NPRED}, {"NOBS", &c.NOBS},
                             {"IAROW", &c.IAROW}, {"IWTMAT", &c.IWTMAT}, {"WMCOLOLD", &c.WMCOLOLD},
                             {"WMROWOLD", &c.WMROWOLD}, {"WMCOL", &c.WMCOL}, {"WMROW", &c.WMROW},
                             {"LENUNI", &c.LENUNI}, {"ITMUNI", &c.ITMUNI}, {"NPER", &c.NPER}, {"NCOL", &c.NCOL},
                             {"NROW", &c.NROW}, {"NLAY", &c.NLAY}, {"NUMERR", &c.NUMERR}})
    v(name, *value);
  // The package slots.
  v("IUNIT", c.IUNIT);
  v("FNAMES", c.FNAMES);
  v("IUNITPR", c.IUNITPR);
  v("FNAMESPR", c.FNAMESPR);
  v("FNEW0", c.FNEW[0]);
  v("FNEW1", c.FNEW[1]);
  v("FNEW2", c.FNEW[2]);
  v("FNEW3", c.FNEW[3]);
  v("NAMLIN", c.NAMLIN);
  v("NNAMLIN", c.NNAMLIN);
  // The run's scalars.
  for (auto [name, value] :
       {std::pair{"ISTAT", &c.ISTAT}, {"RUNTYPE", &c.RUNTYPE}, {"NSETS", &c.NSETS}, {"ND", &c.ND}, {"IPR", &c.IPR},
        {"MPR", &c.MPR}, {"NTOT", &c.NTOT}, {"MPRDIM", &c.MPRDIM}, {"NPESLN", &c.NPESLN}, {"NPRIOR", &c.NPRIOR},
        {"NPLIST", &c.NPLIST}, {"NPE", &c.NPE}, {"NPDIM", &c.NPDIM}, {"ISENALL", &c.ISENALL},
        {"ISENSU", &c.ISENSU}, {"MAXITER", &c.MAXITER}, {"IWMFULL", &c.IWMFULL}, {"ISENACT", &c.ISENACT},
        {"IUPRD", &c.IUPRD}, {"NOBSPK", &c.NOBSPK}, {"NPREDPK", &c.NPREDPK}, {"NOMITPK", &c.NOMITPK},
        {"NENTRY", &c.NENTRY}, {"NPRHOB", &c.NPRHOB}, {"NPRFLW", &c.NPRFLW}, {"NPRADV", &c.NPRADV}})
    v(name, *value);
  // File names and bases.
  v("NAMFIL", c.NAMFIL);
  v("MFNAM", c.MFNAM);
  v("PRDFIL", c.PRDFIL);
  v("SETSFIL", c.SETSFIL);
  v("OUTNAM", c.OUTNAM);
  v("OBSBASE", c.OBSBASE);
  v("PREBASE", c.PREBASE);
  v("PESBASE", c.PESBASE);
  v("NAMOBS", c.NAMOBS);
  v("NAMPRE", c.NAMPRE);
  v("NAMPAR", c.NAMPAR);
  v("FNSENPAR", c.FNSENPAR);
  // The sets.
  v("SETS_CREATED", c.sets_created);
  v("ISETTYPE", c.ISETTYPE);
  v("ISETPRNT", c.ISETPRNT);
  v("ISENSCAL", c.ISENSCAL);
  v("ISYMBOL", c.ISYMBOL);
  v("IPLOTSYM", c.IPLOTSYM);
  v("VARMULT", c.VARMULT);
  v("SETNAM", c.SETNAM);
  v("SETSTATS", c.SETSTATS);
  // The parameters.
  v("PARAMETERS_CREATED", c.parameters_created);
  v("PARNAM", c.PARNAM);
  v("PARNAMU", c.PARNAMU);
  v("ISENS", c.ISENS);
  v("LN", c.LN);
  v("B", c.B);
  v("BL", c.BL);
  v("BU", c.BU);
  v("BSCAL", c.BSCAL);
  v("BFINAL", c.BFINAL);
  v("CSSSET", c.CSSSET);
  // The prior information.
  v("PRIOR_CREATED", c.prior_created);
  v("PESLIN", c.PESLIN);
  v("PESWK1", c.PESWK1);
  v("PESWK2", c.PESWK2);
  v("PRM", c.PRM);
  v("WTPRM", c.WTPRM);
  // The entries, with the results as the run left them.
  v("ENTRIES_CREATED", c.entries_created);
  v("OBSNAM", c.OBSNAM);
  v("OBSTYP", c.OBSTYP);
  v("PKGNAM", c.PKGNAM);
  v("PKGNAM2", c.PKGNAM2);
  v("OBSNAMU", c.OBSNAMU);
  v("OBSNAMS", c.OBSNAMS);
  v("OBSFLG", c.OBSFLG);
  v("IPLOT", c.IPLOT);
  v("ISTATFLG", c.ISTATFLG);
  v("IPLOTU", c.IPLOTU);
  v("IPLOTS", c.IPLOTS);
  v("ISETNUM", c.ISETNUM);
  v("STAT", c.STAT);
  v("WSIM", c.WSIM);
  v("WOBS", c.WOBS);
  v("SIMV", c.SIMV);
  v("OBSV", c.OBSV);
  v("WRES", c.WRES);
  v("RESV", c.RESV);
  // Neither direction handles values here: the file has the two dimensions and the Reader calls
  // assign with them.
  v.size_only("SENS", c.SENS);
  // The run driver and the program input files.
  v("IUOBS", c.IUOBS);
  v("TIME_LIMIT", c.time_limit_seconds);
  v("MODFLOW_COMMAND_LINE", c.modflow_command_line);
  v("FNGLO", c.FNGLO);
  v("FNLST", c.FNLST);
  v("FNBAS", c.FNBAS);
  v("IUGLO", c.IUGLO);
  v("IULST", c.IULST);
  v("IUBAS", c.IUBAS);
  // The observation readers.
  for (auto [name, value] :
       {std::pair{"ISCALS", &c.ISCALS}, {"NH", &c.NH}, {"MOBS", &c.MOBS}, {"MAXM", &c.MAXM}, {"NHTOT", &c.NHTOT},
        {"MOBSDIM", &c.MOBSDIM}, {"NHDIM", &c.NHDIM}, {"NLINES", &c.NLINES}, {"NHWT", &c.NHWT},
        {"NQDIM", &c.NQDIM}, {"NQCDIM", &c.NQCDIM}, {"NQTDIM", &c.NQTDIM}, {"NQTSUM", &c.NQTSUM},
        {"IPRN", &c.IPRN}, {"NPTH", &c.NPTH}, {"NTT2", &c.NTT2}, {"KTDIM", &c.KTDIM}})
    v(name, *value);
  v("NQPK", c.NQPK);
  v("NQCPK", c.NQCPK);
  v("NQTPK", c.NQTPK);
  v("GSOBSLN", c.GSOBSLN);
  v("GSPRELN", c.GSPRELN);
  v("GSPARLN", c.GSPARLN);
  // The SEN file's header items written back unchanged.
  for (auto [name, value] : {std::pair{"ISENPU", &c.ISENPU}, {"SEN_LINE1_ITEM3", &c.sen_line1_item3},
                             {"SEN_LINE1_ITEM4", &c.sen_line1_item4}, {"SEN_LINE2_ITEM1", &c.sen_line2_item1},
                             {"SEN_LINE2_ITEM4", &c.sen_line2_item4}})
    v(name, *value);
  // The weights.
  v("IWTROW", c.IWTROW);
  v("IWTDIAG", c.IWTDIAG);
  v("PPR_REDUCTION", c.PPR_REDUCTION);
  v("UNIT_ERROR_VARIANCE", c.unit_error_variance);
  v("XWTCOV_N", c.XWTCOV.n);
  v("XWTCOV", c.XWTCOV.a);
  v("CALIBRATION_CONVERGED", c.calibration_converged);
  v("VALUES_IN_ENTRY_ORDER", c.values_in_entry_order);
}

}  // namespace

// The complete text is formed before the file is opened.
bool write_run_state(const RunContext& ctx, const std::string& file) {
  Writer writer;
  visit(writer, ctx);
  writer.lines.emplace_back("END");
  const int unit = fortio::lowest_free_unit(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Replace) != fortio::kIoOk) return false;
  int ios = fortio::kIoOk;
  // The statuses are gathered and judged after the close, so the unit is closed even when a line
  // could not be written.
  for (const std::string& line : writer.lines) ios |= fortio::write_line(unit, line);
  return fortio::close(unit) == fortio::kIoOk && ios == fortio::kIoOk;
}

// Items are stored as they are read. After a nonempty return, `ctx` may hold the items before the
// failing one and must not be taken as a complete state.
std::string read_run_state(RunContext& ctx, const std::string& file) {
  const int unit = fortio::lowest_free_unit(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) return "IT CANNOT BE OPENED";
  std::vector<std::string> lines;
  std::string line;
  while (fortio::read_line(unit, line) == fortio::kIoOk) lines.push_back(line);
  fortio::close(unit);
  // The loop above stops at a read error just as at the end of the file; in both cases a missing
  // END line shows the loss before `ctx` is touched.
  if (lines.empty() || lines.back() != "END") return "IT IS INCOMPLETE (NO END LINE)";
  // END is no item of visit, so finish would report it as a line too many.
  lines.pop_back();
  Reader reader(std::move(lines));
  visit(reader, ctx);
  reader.finish();
  return reader.error;
}

}  // namespace kestraview
