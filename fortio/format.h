// The edit-descriptor language of formatted I/O: a format text is parsed once
// into a list of edit items (cached by its text, since the same formats are
// used for every line of a long listing) and then walked by the formatted
// WRITE and READ. The numeric editing shared by formatted and list-directed
// output lives here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fortio/fortio.h"

namespace kestraview::fortio {

enum class EditCode : std::uint8_t {
  // Data edit descriptors: each one takes an item of the list.
  I, F, E, D, G, A, L,
  // Control edit descriptors.
  X, T, TL, TR, Slash, Colon, Scale, BN, BZ, Literal,
  GroupOpen, GroupClose,
};

/// True for the descriptors that take an item of the list.
constexpr bool is_data_edit(EditCode code) { return code <= EditCode::L; }

struct EditItem {
  EditCode code = EditCode::Literal;
  int repeat = 1;  // data descriptors, '/', groups
  int w = -1;      // field width; -1 when not given (A, L)
  int d = 0;       // digits after the point (F E D G); minimum digits m for I (-1: none)
  int e = -1;      // exponent digits of Ew.dEe (-1: not given)
  int n = 0;       // positions of X T TL TR; the factor k of kP
  int jump = 0;    // GroupOpen: index of its GroupClose; GroupClose: of its GroupOpen
  std::string text;  // Literal
};

struct Format {
  std::vector<EditItem> items;  // without the outermost parentheses
  std::size_t reversion = 0;    // where control goes back when the list outlasts the format
  bool has_data = false;        // the format holds at least one data edit descriptor
  int depth = 0;                // deepest nesting of groups
};

/// Parses a format such as "(1X,A12,1X,I6,500(1X,G14.7))". Throws
/// std::invalid_argument when the text is not a valid format.
Format parse_format(std::string_view text);
/// The parsed format for `text`, parsed on first use and kept for the run.
const Format& cached_format(std::string_view text);

/// Walks a format's items in the order a READ or WRITE processes them:
/// repeat counts and groups unfolded, stopping at the final parenthesis.
class FormatCursor {
 public:
  static constexpr int kMaxDepth = 32;
  explicit FormatCursor(const Format& format) : format_(format) {}
  /// The next item to process, or nullptr at the end of the format.
  const EditItem* next();
  /// Format reversion: continue at the reversion point.
  void revert();

 private:
  struct Level {
    std::size_t open;
    int left;
  };
  const Format& format_;
  std::size_t pos_ = 0;
  const EditItem* current_ = nullptr;
  int pending_ = 0;  // repetitions of current_ still to hand out
  int depth_ = 0;
  Level stack_[kMaxDepth] = {};
};

// ---------------------------------------------------------------------------
// Formatted input.

/// Supplies the records of a formatted READ: an internal file (records of a
/// text) or an external file (records of a unit).
class RecordReader {
 public:
  virtual ~RecordReader() = default;
  /// The next record; returns the IOSTAT (kIoEnd at the end of the file).
  virtual int next(std::string_view& record) = 0;
  /// On an external file a comma ends a numeric field early; on an internal
  /// file it is an error in the field.
  virtual bool external() const = 0;
};

/// The records of an internal file: the parts of a text between line feeds.
class InternalRecords : public RecordReader {
 public:
  explicit InternalRecords(std::string_view text) : text_(text) {}
  int next(std::string_view& record) override;
  bool external() const override { return false; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

/// One formatted READ statement: reads its first record, then as many as the
/// format and the list need. Returns the IOSTAT; the items read before an
/// error or the end of the file keep their new values.
int read_with_format(RecordReader& reader, const Format& format, std::span<const Target> targets);

// ---------------------------------------------------------------------------
// Numeric editing. Each routine appends one field of exactly w characters
// (w = 0: the minimal width), asterisks when the value does not fit.

/// Iw.m (m < 0: no minimum number of digits).
void edit_integer(std::string& out, std::int32_t value, int w, int m);
/// Fw.d under the scale factor k (the value is multiplied by 10**k).
void edit_fixed(std::string& out, double value, int w, int d, int k);
/// kPEw.dEe (e < 0: no exponent width given); `letter` is 'E' or 'D'.
/// Throws std::invalid_argument when k is out of range for d.
void edit_exponent(std::string& out, double value, int w, int d, int e, int k, char letter);
/// kPGw.dEe for a REAL(4) or REAL(8) value, F-form or E-form chosen as
/// gfortran chooses it (thresholds worked in the precision of the item).
void edit_general(std::string& out, float value, int w, int d, int e, int k);
void edit_general(std::string& out, double value, int w, int d, int e, int k);
/// Infinity or NaN in a field of w characters.
void edit_infnan(std::string& out, double value, int w);

/// List-directed form of a REAL(4) (16 columns) and a REAL(8) (25 columns).
void edit_list_real(std::string& out, float value);
void edit_list_real(std::string& out, double value);

}  // namespace kestraview::fortio
