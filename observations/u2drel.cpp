// MODFLOW-2000 real arrays: reading one 2-D array under its control record,
// and writing one back so that MODFLOW-2000 and U2DREL read the same values.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "observations/observations.h"
#include "observations/u2drel.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::observations {

namespace {

// Reads one 2-D real array under its control record and writes an array back in a form the same
// reader accepts. The record is first taken apart into a Control, which then decides whether one
// value fills the array or the values come row by row from text or as one block from a binary
// record. Failures write their message where they are found and travel up as an ArrayStatus; only
// U2DREL turns them into a program stop. The control record must be consumed before the values,
// since INTERNAL values follow it on the same unit.
constexpr int kMaxUnitNumber = fortio::kMaxUnit;

// What a control record says, whichever style it was written in. For Constant only cnstnt counts;
// for the other kinds unit, fmtin and file say where and how the values are read.
struct Control {
  enum class Kind { Constant, Formatted, Binary } kind = Kind::Constant;
  int unit = 0;
  // The array's one value when kind is Constant, otherwise the multiplier applied after reading.
  float cnstnt = 0;
  Chars<20> fmtin;
  int iprn = 0;
  bool open_close = false;
  std::string file;
};

// The sign of K picks the wording: positive names the layer, zero names none, negative means a
// cross section. The binary forms take no format argument, so they need their own calls.
void write_heading(int IOUT, std::string_view title, int K, int unit, std::string_view fmt,
                   bool binary) {
  constexpr std::string_view kLayer =
      "(1X,/,/,/,11X,A,' FOR LAYER',I4,/,1X,'READING ON UNIT ',I4,' WITH FORMAT: ',A)";
  constexpr std::string_view kNoLayer =
      "(1X,/,/,/,11X,A,/,1X,'READING ON UNIT ',I4,' WITH FORMAT: ',A)";
  constexpr std::string_view kSection =
      "(1X,/,/,/,11X,A,' FOR CROSS SECTION',/,1X,'READING ON UNIT ',I4,' WITH FORMAT: ',A)";
  constexpr std::string_view kBinLayer =
      "(1X,/,/,/,11X,A,' FOR LAYER',I4,/,1X,'READING BINARY ON UNIT ',I4)";
  constexpr std::string_view kBinNoLayer = "(1X,/,/,/,11X,A,/,1X,'READING BINARY ON UNIT ',I4)";
  constexpr std::string_view kBinSection =
      "(1X,/,/,/,11X,A,' FOR CROSS SECTION',/,1X,'READING BINARY ON UNIT ',I4)";
  if (IOUT <= 0) return;
  if (binary) {
    if (K > 0) fortio::fwrite(IOUT, kBinLayer, title, K, unit);
    if (K == 0) fortio::fwrite(IOUT, kBinNoLayer, title, unit);
    if (K < 0) fortio::fwrite(IOUT, kBinSection, title, unit);
    return;
  }
  if (K > 0) fortio::fwrite(IOUT, kLayer, title, K, unit, fmt);
  if (K == 0) fortio::fwrite(IOUT, kNoLayer, title, unit, fmt);
  if (K < 0) fortio::fwrite(IOUT, kSection, title, unit, fmt);
}

// Unlike the heading, a cross section (negative K) gets the wording without a layer here. An empty
// line still prints a blank second line.
void write_control_error(int IOUTP, std::string_view title, int K, std::string_view line) {
  constexpr std::string_view kLayer =
      "(1X,/,1X,'ERROR READING ARRAY CONTROL RECORD FOR ',A,' FOR LAYER',I4,':')";
  constexpr std::string_view kNoLayer = "(1X,/,1X,'ERROR READING ARRAY CONTROL RECORD FOR ',A,':')";
  constexpr std::string_view kLine = "(1X,A)";
  if (K >= 1)
    fortio::fwrite(IOUTP, kLayer, title, K);
  else
    fortio::fwrite(IOUTP, kNoLayer, title);
  fortio::fwrite(IOUTP, kLine, line);
}

/// Takes the control record apart; false (after its message) when it cannot be read.
ArrayStatus parse_control(Chars<200>& line, std::string_view title, int K, int IN, int IOUTP,
                          Control& c) {
  constexpr std::string_view kFixed = "(I10,F10.0,A20,I10)";
  // Copied before the first URWORD call, which changes letters to upper case within the line
  // itself, so that an error message can show the record as the user typed it.
  const std::string as_read(line.trimmed());
  int icol = 1, istart = 0, istop = 0, n = 0;
  float r = 0;
  // Each URWORD call moves icol past the word it took, so the calls below must follow the order of
  // the words in the record. The 1 asks for upper case, 2 for an integer, 3 for a real and 0 for
  // the word unchanged.
  util::URWORD(line.span(), icol, istart, istop, 1, n, r, IOUTP, IN);
  const std::string word(util::word_at(line.span(), istart, istop));
  auto next_real = [&] {
    util::URWORD(line.span(), icol, istart, istop, 3, n, c.cnstnt, IOUTP, IN);
  };
  auto next_format_and_print = [&] {
    util::URWORD(line.span(), icol, istart, istop, 1, n, r, IOUTP, IN);
    c.fmtin = util::word_at(line.span(), istart, istop);
    util::URWORD(line.span(), icol, istart, istop, 2, c.iprn, r, IOUTP, IN);
  };
  // Returned without a message, so that the caller can decide whether a parameter is acceptable.
  if (word == "PARAMETER") return ArrayStatus::Parameter;
  if (word == "CONSTANT") {
    next_real();
    c.kind = Control::Kind::Constant;
    return ArrayStatus::Ok;
  }
  if (word == "INTERNAL") {
    c.unit = IN;
    next_real();
    next_format_and_print();
  } else if (word == "EXTERNAL") {
    util::URWORD(line.span(), icol, istart, istop, 2, c.unit, r, IOUTP, IN);
    next_real();
    next_format_and_print();
  } else if (word == "OPEN/CLOSE") {
    // Read without case conversion, because file names can be case-sensitive.
    util::URWORD(line.span(), icol, istart, istop, 0, n, r, IOUTP, IN);
    c.file = std::string(util::word_at(line.span(), istart, istop));
    c.open_close = true;
    next_real();
    next_format_and_print();
  } else {
    // The fixed control record of older files.
    std::int32_t unit = 0;
    // Fields are taken by column: unit in 1-10, constant in 11-20, format in 21-40 and print code
    // in 41-50. The unit's sign then selects the kind: 0 is a constant, 30 reads text on unit 30,
    // and -30 reads binary on unit 30.
    if (fortio::fread_internal(line.view(), kFixed, unit, c.cnstnt, c.fmtin, c.iprn) != 0) {
      write_control_error(IOUTP, title, K, as_read);
      return ArrayStatus::Error;
    }
    c.unit = unit;
    if (unit == 0) {
      c.kind = Control::Kind::Constant;
      return ArrayStatus::Ok;
    }
    c.kind = unit < 0 ? Control::Kind::Binary : Control::Kind::Formatted;
    // Any unit beyond 99 is one that is not open; the negative of the lowest integer has no value.
    if (unit < 0) c.unit = unit < -kMaxUnitNumber ? kMaxUnitNumber + 1 : -unit;
    return ArrayStatus::Ok;
  }
  Chars<20> up;
  util::UCASE(c.fmtin.view(), up.span(), 1);
  // Reached by the keyword records only; the fixed record has already taken its kind from the sign
  // of the unit.
  c.kind = up == "(BINARY)" ? Control::Kind::Binary : Control::Kind::Formatted;
  return ArrayStatus::Ok;
}

/// The values of a formatted array, row by row.
int read_formatted_rows(std::span<float> A, int NROW, int NCOL, int unit, const Chars<20>& fmt) {
  Chars<20> up;
  util::UCASE(fmt.view(), up.span(), 1);
  const bool free_format = up == "(FREE)";
  if (!free_format && !fortio::is_valid_format(fmt.trimmed())) return fortio::kIoError;
  for (int i = 0; i < NROW; ++i) {
    std::span<float> row = A.subspan(static_cast<std::size_t>(i) * NCOL, NCOL);
    int ios = 0;
    try {
      ios = free_format ? fortio::lread(unit, row) : fortio::fread(unit, fmt.trimmed(), row);
    } catch (const std::invalid_argument&) {
      // A format that passes the validity check can still be refused by the read itself; the
      // exception becomes an ordinary read error so that callers have one failure path.
      return fortio::kIoError;
    }
    if (ios != 0) return ios;
  }
  return 0;
}

/// The header record and the values of an unformatted array.
int read_binary(std::span<float> A, int unit) {
  std::vector<char> bytes;
  // Read only to step past the header; the next read replaces its bytes.
  int ios = fortio::read_record(unit, bytes);  // KSTP KPER PERTIM TOTIM TEXT NCOL NROW ILAY
  if (ios != 0) return ios;
  ios = fortio::read_record(unit, bytes);
  if (ios != 0) return ios;
  // A shorter record would make the copy run past its end. A 3 x 4 array needs 48 bytes; bytes
  // beyond that are ignored.
  if (bytes.size() < A.size() * sizeof(float)) return fortio::kIoError;
  std::memcpy(A.data(), bytes.data(), A.size() * sizeof(float));
  return 0;
}

}  // namespace

namespace {

/// Largest layer array the readers allocate (testing::limit_layer_cells).
std::size_t& layer_cell_limit() {
  static std::size_t limit = std::numeric_limits<std::size_t>::max();
  return limit;
}

/// The array-control record of a layer's array.
ArrayStatus read_array_control(const Chars<24>& title, int K, int IN, int IOUTP, Control& c) {
  Chars<200> line;
  const int ios = fortio::read_line(IN, line);
  // The end of the file counts as a failure too, and there is then no record text to show.
  if (ios != 0) {
    write_control_error(IOUTP, title.view(), K, "");
    return ArrayStatus::Error;
  }
  return parse_control(line, title.view(), K, IN, IOUTP, c);
}

/// The values of a layer's array that is not CONSTANT, as its control record says.
ArrayStatus read_array_values(std::span<float> A, std::string_view TITLE, const Chars<24>& title, int NROW,
                              int NCOL, int K, int IOUT, int IOUTP, Control& c) {
  constexpr std::string_view kOpening = "(1X,/,1X,'OPENING FILE ON UNIT ',I4,':',/,1X,A)";
  constexpr std::string_view kBadValues =
      "(1X,/,1X,'ERROR READING ',A,' FOR LAYER',I4,' ON UNIT ',I4,' - STOPPING')";
  constexpr std::string_view kBadOpen = "(1X,/,1X,'ERROR OPENING FILE ',A,' FOR ',A,' - STOPPING')";
  const bool binary = c.kind == Control::Kind::Binary;
  if (c.open_close) {
    // A free unit below the listing and the model's name file, not unit 99 itself.
    c.unit = util::IGETUNIT(1, 95);
    if (IOUT > 0) fortio::fwrite(IOUT, kOpening, c.unit, c.file);
    fortio::OpenSpec options;
    options.file = c.file;
    options.status = fortio::Status::Old;
    options.form = binary ? fortio::Form::Unformatted : fortio::Form::Formatted;
    options.action = fortio::Action::Read;
    // A negative unit means that no free one was found, so it is tested before the open is tried.
    if (c.unit < 0 || fortio::open(c.unit, options) != 0) {
      fortio::fwrite(IOUTP, kBadOpen, c.file, TITLE);
      return ArrayStatus::Error;
    }
  }
  if (!fortio::is_connected(c.unit)) {
    // The files of the name files are opened only to prove that they exist.
    constexpr std::string_view kNotOpen =
        "(1X,/,1X,A,' FOR LAYER',I4,' IS TO BE READ ON UNIT ',I11,', WHICH IS NOT OPEN',/,1X,"
        "'(AN ARRAY OF THE OBSERVATION PROCESS IS READ INTERNAL OR FROM OPEN/CLOSE) - STOPPING')";
    fortio::fwrite(IOUTP, kNotOpen, TITLE, K, c.unit);
    return ArrayStatus::Error;
  }
  write_heading(IOUT, title.view(), K, c.unit, c.fmtin.trimmed(), binary);
  const int rios = binary ? read_binary(A, c.unit) : read_formatted_rows(A, NROW, NCOL, c.unit, c.fmtin);
  // Closed before the result is examined, so that the unit is released after a failed read as
  // well.
  if (c.open_close) fortio::close(c.unit);
  if (rios != 0) {
    fortio::fwrite(IOUTP, kBadValues, TITLE, K, c.unit);
    return ArrayStatus::Error;
  }
  // A multiplier of zero means no scaling: a value of 2.5 stays 2.5 under 0 and becomes 5.0 under
  // 2. Binary values are scaled as well.
  if (c.cnstnt != 0.0f)
    for (float& v : A) v *= c.cnstnt;
  return ArrayStatus::Ok;
}

}  // namespace

// A must hold exactly NROW x NCOL values: the formatted read cuts rows by those sizes, while the
// binary read and the constant fill go by the size of A.
ArrayStatus read_real_array(std::span<float> A, std::string_view TITLE, int NROW, int NCOL, int K,
                            int IN, int IOUT, int IOUTP) {
  // The title stands in its field of 24 characters in the reading messages.
  const Chars<24> title(TITLE);
  Control c;
  const ArrayStatus parsed = read_array_control(title, K, IN, IOUTP, c);
  if (parsed != ArrayStatus::Ok) return parsed;
  if (c.kind == Control::Kind::Constant) {
    std::fill(A.begin(), A.end(), c.cnstnt);
    return ArrayStatus::Ok;
  }
  return read_array_values(A, TITLE, title, NROW, NCOL, K, IOUT, IOUTP, c);
}

ArrayStatus read_layer_array(std::vector<float>& A, std::string_view TITLE, int NROW, int NCOL, int K,
                             int IN, int IOUT, int IOUTP) {
  const Chars<24> title(TITLE);
  Control c;
  const ArrayStatus parsed = read_array_control(title, K, IN, IOUTP, c);
  if (parsed != ArrayStatus::Ok) return parsed;
  if (c.kind == Control::Kind::Constant) {
    // Size 1 stands for the whole layer, so users of A must test its size before indexing by cell.
    // ULAPRWC1 does this.
    A.assign(1, c.cnstnt);
    return ArrayStatus::Ok;
  }
  // Checked before the conversion below, where a negative size would turn into a huge unsigned
  // one. A constant array never gets here, since it needs no sizes.
  if (NROW < 1 || NCOL < 1) {
    write_control_error(IOUTP, title.view(), K, "");
    return ArrayStatus::Error;
  }
  // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than a 32-bit int holds.
  const std::size_t cells = static_cast<std::size_t>(NROW) * static_cast<std::size_t>(NCOL);
  // Thrown like a real failed allocation, so a caller using within_memory handles both in the same
  // way.
  if (cells > layer_cell_limit()) throw std::bad_alloc();
  A.assign(cells, 0.0f);
  return read_array_values(A, TITLE, title, NROW, NCOL, K, IOUT, IOUTP, c);
}

namespace testing {
void limit_layer_cells(std::size_t cells) { layer_cell_limit() = cells; }
}  // namespace testing

void U2DREL(std::span<float> A, std::string_view TITLE, int NROW, int NCOL, int K, int IN,
            int IOUT) {
  constexpr std::string_view kParameter =
      "(1X,/,1X,A,' FOR LAYER',I4,' IS GIVEN BY A PARAMETER, WHICH IS NOT SUPPORTED - STOPPING')";
  const ArrayStatus status = read_real_array(A, TITLE, NROW, NCOL, K, IN, IOUT, kUnitListing);
  // The one failure that has no message yet; the others were reported during reading.
  if (status == ArrayStatus::Parameter) fortio::fwrite(kUnitListing, kParameter, TITLE, K);
  if (status != ArrayStatus::Ok) fortio::stop(fortio::kExitError);
}

// Returns the IOSTAT of the first failed write, or 0. NCOL comes before NROW here, the reverse of
// the reading functions.
int ULAPRWC1(std::span<const float> A, int NCOL, int NROW, int K, int IOUT, int IPRN,
             std::string_view TITLE) {
  // A constant array as a CONSTANT record, any other with every value, so
  // that the layer's array reads back with the precision of a single real.
  constexpr std::string_view kConstant = "('CONSTANT ',G15.7)";
  constexpr std::string_view kInternal = "('INTERNAL   1.0  (FREE)  ',I4)";
  constexpr std::string_view kRow = "(5(1X,G14.7))";
  (void)TITLE;
  (void)K;
  (void)IPRN;
  const std::size_t n = static_cast<std::size_t>(NCOL) * static_cast<std::size_t>(NROW);
  if (n == 0) return 0;
  // Must precede the comparison loop, which would index past a one-value array when n is larger.
  if (A.size() == 1) return fortio::fwrite(IOUT, kConstant, A[0]);  // kept as its one value
  bool constant = true;
  // The comparison is exact, so an array with even one slightly different value is written in
  // full.
  for (std::size_t i = 1; i < n && constant; ++i) constant = A[i] == A[0];
  if (constant) return fortio::fwrite(IOUT, kConstant, A[0]);
  // The multiplier 1.0 in this record makes the values read back unscaled, and (FREE) lets a row
  // span lines.
  int ios = fortio::fwrite(IOUT, kInternal, -1);
  for (int i = 0; i < NROW && ios == 0; ++i)
    ios = fortio::fwrite(IOUT, kRow, A.subspan(static_cast<std::size_t>(i) * NCOL, NCOL));
  return ios;
}

}  // namespace kestraview::observations
