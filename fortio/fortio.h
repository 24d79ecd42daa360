// The Fortran-style I/O runtime: units 1..99, formatted output under an
// edit-descriptor format interpreted at run time, list-directed input and
// output, formatted input with a run-time format, and unformatted sequential
// records. Every reader and writer of the system does its I/O through it.
//
// The unit table is process-wide, like the file table of the operating system
// that it stands for. Units 5 and 6 are preconnected to standard input and
// standard output.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fortio/chars.h"
#include "fortio/stop.h"
#include "platform/platform.h"

namespace kestraview::fortio {

constexpr int kStdin = 5;
constexpr int kStdout = 6;
constexpr int kMaxUnit = 99;

// ---------------------------------------------------------------------------
// I/O status, as Fortran's IOSTAT: 0 success, negative end of file, positive error.
constexpr int kIoOk = 0;
constexpr int kIoEnd = -1;
constexpr int kIoError = 1;

// ---------------------------------------------------------------------------
// Units.

/// Growing: a file that is read while it is written (a listing people watch):
/// a file or link of its name is deleted first (never followed), then it is
/// created new and written in place.
enum class Status { Old, New, Replace, Unknown, Scratch, Growing };
enum class Form { Formatted, Unformatted };
enum class Access { Sequential, Stream };  // Stream: the name file's "TRANSPARENT" access
enum class Action { Read, Write, ReadWrite };

struct OpenSpec {
  std::string file;  // trimmed file name
  Status status = Status::Unknown;
  Form form = Form::Formatted;
  Access access = Access::Sequential;
  Action action = Action::ReadWrite;
};

/// OPEN: connects `unit` (1..99) to a file. A unit that is already connected is
/// closed first. Returns the IOSTAT (0 on success). STATUS='REPLACE' writes
/// the file under its temporary name (temporary_name) and renames it over its
/// own name at a close without error: until then the name keeps what stood
/// there before, and a link of that name is replaced, never written through.
/// A folder of that name, or a file another unit holds, is refused.
int open(int unit, const OpenSpec& options);
/// Short form: open(unit, file, status) formatted, sequential, READWRITE
/// (READ for status OLD).
int open(int unit, std::string_view file, Status status);
/// CLOSE; closing a unit that is not connected does nothing. Returns the IOSTAT.
int close(int unit);
/// CLOSE with STATUS='DELETE'; a file opened REPLACE goes under both its
/// names, so that what stood under its own name before is gone too.
int close_delete(int unit);
/// INQUIRE(UNIT=, OPENED=). Units outside 1..99 are never connected.
bool is_connected(int unit);
/// INQUIRE(FILE=, EXIST=).
bool file_exists(std::string_view file);
/// Name of the file connected to `unit`, empty if none.
std::string unit_file(int unit);
/// INQUIRE(FILE=, NUMBER=): the unit connected to `file` (the same file under
/// any spelling of its name), or -1 when none is.
int file_unit(std::string_view file);
/// The name a file opened REPLACE is written under until it is closed
/// complete and renamed over `file`: `file` with ".kvtmp" added, in the same
/// folder. What a killed run leaves under such a name is never complete.
std::string temporary_name(std::string_view file);
/// REWIND; returns the IOSTAT.
int rewind(int unit);
/// BACKSPACE: step back one record of a sequential file; returns the IOSTAT.
int backspace(int unit);
/// Flush what has been written to `unit` to the file. Returns the IOSTAT.
int flush(int unit);
/// Closes every unit except the preconnected standard units (end of the
/// program). Returns the IOSTAT: an error when any file could not be completed.
int close_all_units();
/// Closes and removes every file that the program created (opened NEW or
/// REPLACE) and still holds open for writing, except the one on `keep`: at a
/// stop such a file is incomplete.
void discard_open_output(int keep);
/// Lowest free unit in first..last, or -1 when none is free.
int lowest_free_unit(int first, int last);
/// True when `unit` is connected to an interactive terminal (only the
/// preconnected standard units can be).
bool is_terminal(int unit);

// ---------------------------------------------------------------------------
// Failed writes. Output is buffered: a write that the system refuses (a full
// disk, an I/O error, a file grown past its limit) may come to light at a
// later write, at a flush or only at the close. The first failure of a unit
// is kept: later writes to it do nothing and return an error, and its close
// returns an error too.

/// A file whose writing failed: its unit, its name and the system's error number.
struct WriteFailure {
  int unit = 0;
  std::string file;
  int error = 0;
};

/// Installs the handler called once for each file whose writing fails, after
/// the unit is left consistent (at a failed close the unit is closed already);
/// it may end the program by throwing ProgramStop. The standard units never
/// call it, nor does a failure met while the handler runs. An empty handler
/// leaves failures to the IOSTAT of each call.
void on_write_failure(std::function<void(const WriteFailure&)> handler);
/// The system's error number of the first failed write of `unit` (0: none).
int write_error(int unit);

/// The logical position of `unit` in its file (bytes from the start).
std::int64_t position(int unit);
/// The first record of `unit`'s file at or after byte `from` for which `match`
/// holds (what is written is flushed first); none when no record matches or
/// the file cannot be read back.
std::optional<std::string> find_record(int unit, std::int64_t from,
                                       const std::function<bool(std::string_view)>& match);

// ---------------------------------------------------------------------------
// Items of a formatted or list-directed output list.

/// A count or an index for an Iw field: when its value does not fit the w
/// columns it takes the columns it needs instead of w asterisks, so that
/// listings and the files written for other programs (which read them word by
/// word) never lose it. A value that fits is written as Iw writes it.
struct Count {
  std::int32_t value;
};

class Item {
 public:
  enum class Kind { Integer, Real4, Real8, Character, Logical };
  Item(std::int32_t v) : kind_(Kind::Integer), i_(v) {}  // NOLINT
  Item(float v) : kind_(Kind::Real4), f_(v) {}           // NOLINT
  Item(double v) : kind_(Kind::Real8), d_(v) {}          // NOLINT
  Item(Count v) : kind_(Kind::Integer), widens_(true), i_(v.value) {}  // NOLINT
  Item(bool v) : kind_(Kind::Logical), i_(v ? 1 : 0) {}  // NOLINT
  Item(std::string_view v) : kind_(Kind::Character), s_(v) {}  // NOLINT
  Item(const char* v) : kind_(Kind::Character), s_(v) {}      // NOLINT
  Item(const std::string& v) : kind_(Kind::Character), s_(v) {}  // NOLINT
  template <std::size_t N>
  Item(const Chars<N>& v) : kind_(Kind::Character), s_(v.view()) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::int32_t integer() const { return i_; }
  /// A Count: an Iw field too narrow for it widens.
  bool widens() const { return widens_; }
  float real4() const { return f_; }
  double real8() const { return d_; }
  std::string_view text() const { return s_; }

 private:
  friend class ItemList;
  Item() : kind_(Kind::Integer) {}  // a free place in an ItemList
  Kind kind_;
  bool widens_ = false;
  std::int32_t i_ = 0;
  float f_ = 0.0f;
  double d_ = 0.0;
  std::string_view s_;
};

/// Flattens output arguments into items: scalars, texts, Chars<N>, and
/// contiguous arrays (std::vector / std::span of int32_t, float, double), as
/// an implied-DO list would.
class ItemList {
 public:
  template <class... A>
  explicit ItemList(const A&... args) {
    (add(args), ...);
  }
  std::span<const Item> items() const {
    return spilled_.empty() ? std::span<const Item>(local_, count_) : std::span<const Item>(spilled_);
  }

 private:
  // Most lists are short: they stay in the object, longer ones move to the heap.
  static constexpr std::size_t kLocal = 8;
  void add(const Item& item) {
    if (spilled_.empty() && count_ < kLocal) {
      local_[count_++] = item;
      return;
    }
    if (spilled_.empty()) spilled_.assign(local_, local_ + count_);
    spilled_.push_back(item);
  }
  template <class T>
  void add(std::span<T> values) {
    for (const auto& v : values) add(Item(v));
  }
  template <class T>
  void add(const std::vector<T>& values) {
    for (const auto& v : values) add(Item(v));
  }
  Item local_[kLocal];
  std::size_t count_ = 0;
  std::vector<Item> spilled_;
};

// ---------------------------------------------------------------------------
// Formatted output.

/// Writes the records that `format` (for example "(3X,'READ ',A,' - OK')")
/// produces for `items` to `unit`. Returns the IOSTAT. A malformed format
/// throws std::invalid_argument: it is a fault of the program, not of input.
int write_formatted(int unit, std::string_view format, std::span<const Item> items);
/// True when `format` is a valid format text. A format read from an input
/// file (a covariance matrix's FMTIN) is checked with it before it is used,
/// since using a malformed one throws.
bool is_valid_format(std::string_view format);
/// Internal WRITE: the records `format` produces, joined by '\n'.
std::string format_records(std::string_view format, std::span<const Item> items);

template <class... A>
int fwrite(int unit, std::string_view format, const A&... args) {
  ItemList list(args...);
  return write_formatted(unit, format, list.items());
}
/// Internal WRITE into a string (one record per '\n').
template <class... A>
std::string fformat(std::string_view format, const A&... args) {
  ItemList list(args...);
  return format_records(format, list.items());
}

/// List-directed WRITE(unit,*) of the items: one record.
int write_list(int unit, std::span<const Item> items);
std::string list_record(std::span<const Item> items);
template <class... A>
int lwrite(int unit, const A&... args) {
  ItemList list(args...);
  return write_list(unit, list.items());
}

/// Writes one record of text unchanged.
int write_line(int unit, std::string_view text);
/// The last records (up to 32) written to the console (unit 6 while it is
/// the standard output), oldest first: what the user has seen last.
std::vector<std::string> recent_console_records();

// ---------------------------------------------------------------------------
// Input targets: where a READ puts its values.

class Target {
 public:
  enum class Kind { Integer, Real4, Real8, Character };
  Target() : kind_(Kind::Integer) {}  // no target yet (room in a TargetList)
  Target(std::int32_t& v) : kind_(Kind::Integer), i_(&v) {}  // NOLINT
  Target(float& v) : kind_(Kind::Real4), f_(&v) {}           // NOLINT
  Target(double& v) : kind_(Kind::Real8), d_(&v) {}          // NOLINT
  Target(std::span<char> v) : kind_(Kind::Character), s_(v) {}  // NOLINT: fixed length field
  template <std::size_t N>
  Target(Chars<N>& v) : kind_(Kind::Character), s_(v.span()) {}  // NOLINT

  Kind kind() const { return kind_; }
  std::int32_t* integer() const { return i_; }
  float* real4() const { return f_; }
  double* real8() const { return d_; }
  std::span<char> text() const { return s_; }

 private:
  Kind kind_;
  std::int32_t* i_ = nullptr;
  float* f_ = nullptr;
  double* d_ = nullptr;
  std::span<char> s_;
};

/// The targets of one READ. A few are held in the list itself, so that a
/// reader of many records allocates nothing per record; more (arrays) go to
/// the heap.
class TargetList {
 public:
  template <class... A>
  explicit TargetList(A&... args) {
    (add(args), ...);
  }
  TargetList(const TargetList&) = delete;
  TargetList& operator=(const TargetList&) = delete;
  std::span<const Target> targets() const {
    return many_.empty() ? std::span<const Target>(few_.data(), count_) : std::span<const Target>(many_);
  }

 private:
  static constexpr std::size_t kFew = 16;
  void push(const Target& t) {
    if (many_.empty() && count_ < kFew) {
      few_[count_++] = t;
      return;
    }
    if (many_.empty()) many_.assign(few_.begin(), few_.begin() + static_cast<std::ptrdiff_t>(count_));
    many_.push_back(t);
  }
  void add(const Target& t) { push(t); }
  template <std::size_t N>
  void add(Chars<N>& c) { push(Target(c)); }
  template <class T>
  void add(std::vector<T>& values) {
    for (auto& v : values) push(Target(v));
  }
  template <class T>
  void add(std::span<T> values) {
    for (auto& v : values) push(Target(v));
  }
  std::array<Target, kFew> few_;
  std::size_t count_ = 0;
  std::vector<Target> many_;
};

// ---------------------------------------------------------------------------
// Input.

/// Reads the next record of a formatted sequential unit into `line` (without
/// the line end; a CR before the line feed is dropped; a UTF-8 byte-order
/// mark at the start of the file is skipped, by every reader). Returns the IOSTAT.
int read_line(int unit, std::string& line);
/// The next record as read_line gives it, without a copy: `record` views the
/// unit's buffer and stays valid until the next operation on the unit.
int read_line(int unit, std::string_view& record);
/// Up to `wanted` records as read_line reads them, each appended to `text`
/// and its end in `text` to `ends`: the records of a large file without a
/// call each. Returns the IOSTAT of the record that ended the reading early
/// (it is not appended), or kIoOk.
int read_records(int unit, std::size_t wanted, std::string& text, std::vector<std::size_t>& ends);
/// For a reader that takes the records of a large disk file side by side:
/// the offset of the next record of formatted sequential unit `unit` and the
/// size of its file; false for any unit that is not read from a disk file so.
bool record_offsets(int unit, std::int64_t& next, std::int64_t& size);
/// Up to `n` bytes of the unit's file from `offset`, leaving the unit as it
/// stands: several threads may read one unit so at once, while nothing else
/// uses it. Returns the count (less only at the file's end), -1 on an error.
std::int64_t read_bytes_at(int unit, std::int64_t offset, char* into, std::size_t n);
/// The unit reads on from `offset` of its file, the start of a record.
int read_from(int unit, std::int64_t offset);
/// READ(unit,'(A)') into a fixed field: the record cut or blank-padded to N.
template <std::size_t N>
int read_line(int unit, Chars<N>& buffer) {
  // kept: readers take every record of large files through here
  std::string& line = platform::per_thread<std::string, struct FixedRecord>();
  const int ios = read_line(unit, line);
  if (ios == kIoOk) buffer.assign(line);
  return ios;
}

/// List-directed READ(unit,*): reads whole records until every target has a
/// value or a slash ends the list. Returns the IOSTAT.
int read_list(int unit, std::span<const Target> targets);
/// List-directed READ from an internal file (one record).
int read_list_internal(std::string_view record, std::span<const Target> targets);
/// Records that a reader hands to list-directed READs itself (records read
/// ahead of their READs, many at a time): next() gives the record, or the
/// IOSTAT, that the unit would give the READ at that point.
class RecordSource {
 public:
  virtual int next(std::string_view& record) = 0;

 protected:
  ~RecordSource() = default;
};
/// List-directed READ of the records of `records`, as read_list reads a unit's.
int read_list(RecordSource& records, std::span<const Target> targets);
template <class... A>
int lread(int unit, A&... args) {
  TargetList list(args...);
  return read_list(unit, list.targets());
}
template <class... A>
int lread(RecordSource& records, A&... args) {
  TargetList list(args...);
  return read_list(records, list.targets());
}
template <class... A>
int lread_internal(std::string_view record, A&... args) {
  TargetList list(args...);
  return read_list_internal(record, list.targets());
}

/// The value list-directed input gives an undelimited constant (a word with no
/// separator, delimiter or repeat count) read into an INTEGER or a REAL target;
/// false where the READ would fail. For readers that split plain records themselves.
bool list_value(std::string_view text, int& out);
bool list_value(std::string_view text, float& out);
bool list_value(std::string_view text, double& out);

/// Formatted READ(unit, format) with a format given at run time.
int read_formatted(int unit, std::string_view format, std::span<const Target> targets);
/// Formatted READ from an internal file (records separated by '\n').
int read_formatted_internal(std::string_view text, std::string_view format,
                            std::span<const Target> targets);
template <class... A>
int fread(int unit, std::string_view format, A&... args) {
  TargetList list(args...);
  return read_formatted(unit, format, list.targets());
}
template <class... A>
int fread_internal(std::string_view text, std::string_view format, A&... args) {
  TargetList list(args...);
  return read_formatted_internal(text, format, list.targets());
}

// ---------------------------------------------------------------------------
// Unformatted sequential records (4-byte length markers before and after the
// record, little-endian, as gfortran writes them).

/// Reads the next record's bytes. Returns the IOSTAT.
int read_record(int unit, std::vector<char>& bytes);
/// Writes one record.
int write_record(int unit, std::span<const char> bytes);

}  // namespace kestraview::fortio
