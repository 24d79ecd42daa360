// What the observation-package readers have in common: the leading comments,
// the class of an entry by its plot symbol, the per-entry arrays, the new-file
// names and which new files exist, the safe writing of new files, and the
// error exit.
#pragma once

#include <array>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sets/sets.h"
#include "state/context.h"
#include "util/counts.h"
#include "util/text.h"

namespace kestraview::observations {

/// Most lines that may precede the first data line of a package file.
constexpr int kMaxLeadingLines = 20;

/// The leading comment lines of a package file, by line number (a blank line
/// leaves its slot empty).
struct LeadingComments {
  std::vector<std::string> slots;  // 1..NCOMM as slots[0..NCOMM-1]
  int NCOMM = 0;
};

enum class LeadStatus { Ok, End, Error, TooMany };

/// Reads the leading comments and the first data line (cut to `width` characters).
LeadStatus read_leading_comments(int unit, std::size_t width, LeadingComments& comments,
                                 std::string& first_line);

/// Message of the too-many-leading-lines stop, naming the file.
void write_too_many_leading_lines(int IOUTP, std::string_view fname);

/// Class of an entry with plot symbol `iplot`: 'X' OMIT, `calibration_class`
/// CALIBRATION, 'P' PREDICTION, 'N' CANDIDATE, 'O' in no set; the last
/// matching set decides.
/// An unknown set type writes its message and sets `ierr`.
char classify(const RunContext& ctx, int iplot, char calibration_class, int& ierr);

/// True for the classes that go to the predictions file: predictions and
/// candidates (data not yet collected, simulated with the predictions).
inline bool in_predictions_file(char cls) { return cls == 'P' || cls == sets::kCandidateClass; }

/// Type of the last set that lists `iplot`, or -1 when none does.
int set_type_of(const RunContext& ctx, int iplot);

/// Appends one entry to the per-entry arrays (NENTRY grows by one).
void append_entry(RunContext& ctx, std::string_view name, std::string_view type, int iplot,
                  char cls, float stat, int statflag);
/// Replaces entry `n` of the per-entry arrays.
void set_entry(RunContext& ctx, int n, std::string_view name, std::string_view type, int iplot,
               char cls, float stat, int statflag);

/// Adds one class to the per-package counts.
void count_class(char cls, int& NOBSPK, int& NPREDPK, int& NOMITPK);

/// The statistic scaled by the variance multiplier of the set that lists `iplot`
/// (and checked); `illegal` is set when the statistic is not positive.
float scaled_statistic(const RunContext& ctx, std::string_view fname, float stat, int& statflag,
                       int iplot, bool& illegal);
/// Weight of one observation from its scaled statistic (stops on a weight <= 0).
float weight_of(float obsval, int statflag, float stat, float evfac, int num);

/// Variance multiplier of the first set that lists `iplot` (1 when none does).
float variance_multiplier(const RunContext& ctx, int iplot);

/// Starts a new row of XWTQ for entry `entry` (IWTROW(entry) = the row; IWTDIAG of
/// the row = 1 for a diagonal weight, 0 in a covariance block); false when the matrix has no room.
bool next_weight_row(RunContext& ctx, int entry, bool covariance);
/// A diagonal weight for entry `entry` (a new row and column of XWTQ); false when no room.
bool place_diagonal_weight(RunContext& ctx, int entry, float weight);

/// A covariance format read from a package file: a valid format with a real edit descriptor.
bool readable_format(const Chars<20>& fmtin);

/// Name of the new file of a case: the case prefix before the file part of F.
std::string new_file_name(const Chars<4>& prefix, std::string_view fname);

/// Sets FNEW(1..3, slot) by the counts and says which new files are written.
struct NewFiles {
  bool observations = false;
  bool predictions = false;
};
NewFiles set_new_file_names(RunContext& ctx, int slot_number, std::string_view fname,
                            int NOBSPK, int NPREDPK, int NOMITPK);

// The check against the model's input files belongs to the run state, so that
// every subsystem that writes files can make it.
using kestraview::input_file_named;

/// A new file being written: opened on a free unit, removed again unless it is
/// completed, so that no half-written file stays behind.
class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();
  /// Opens `name` for writing; false (with a message to IOUTP) when it would
  /// replace an input file of the model or cannot be opened.
  bool open(const RunContext& ctx, const std::string& name);
  int unit() const { return unit_; }
  /// Notes the IOSTAT of a write.
  void check(int ios) {
    if (ios != 0) failed_ = true;
  }
  bool failed() const { return failed_; }
  /// Closes the file; a file with a failed write is removed. Returns true when kept.
  bool finish();
  /// Removes the file (an error elsewhere).
  void discard();

 private:
  int unit_ = -1;
  bool failed_ = false;
};

/// Writes the new observations and predictions files of a package that the
/// split calls for: both are opened first, then written by
/// `write(file, observations)`, then completed; after any failure both are
/// removed, so that no half-written file stays cited. True when both are kept.
template <class Write>
bool write_package_files(RunContext& ctx, int slot_number, NewFiles wanted, Write&& write) {
  NewFile obs_file, pred_file;
  bool ok = true;
  if (wanted.observations) ok = obs_file.open(ctx, ctx.FNEW[1][slot_number].str());
  if (ok && wanted.predictions) ok = pred_file.open(ctx, ctx.FNEW[2][slot_number].str());
  if (ok && wanted.observations) ok = write(obs_file, true);
  if (ok && wanted.predictions) ok = write(pred_file, false);
  if (ok && wanted.observations) ok = obs_file.finish();
  if (ok && wanted.predictions) ok = pred_file.finish();
  if (!ok) {
    obs_file.discard();
    pred_file.discard();
  }
  return ok;
}

/// Writes the head of a new package file: the comments, then "# KESTRA-VIEW
/// PRODUCED THIS " and `literal`.
void write_new_file_head(NewFile& file, const LeadingComments& comments, std::string_view literal);

/// The error exit of a package reader: IERR = 1, the user's file closed,
/// "STOP EXECUTION (routine)" on the listing.
void error_exit(RunContext& ctx, int& IERR, int unit, std::string_view routine);

/// Opens the user's package file on `unit` (or rewinds it when connected).
/// Returns false when it cannot be opened (no message).
bool open_or_rewind(int unit, std::string_view fname);

/// Messages of a sizing pass that does not reach the first data line of its
/// package file: formats with the file name as their one item.
struct FirstLineMessages {
  std::string_view open_error;  // the file cannot be opened
  std::string_view read_error;  // its end or a bad record comes first
  std::string_view stop;        // "STOP EXECUTION (routine)", after read_error
};

enum class FirstLine { Ok, NotOpened, Unreadable };

/// Opens (or rewinds) the package file on `unit` and reads past its comment
/// lines (blank or starting with '#'): the first other line is left in `line`,
/// and `lines` counts the lines read. A failure leaves its messages on IOUTP.
FirstLine read_first_data_line(int IOUTP, int unit, std::string_view fname,
                               const FirstLineMessages& messages, std::string& line, int& lines);

/// The counts that open a first data line: DATA is shifted left, then each
/// count is read by URWORD as an integer word (a bad one reported to IOUT).
template <std::size_t N>
void read_counts(Chars<N>& data, int IOUT, int IN, std::initializer_list<int*> counts) {
  util::ULSHIFT(data.span());
  int icol = 1, istart = 0, istop = 0;
  float r = 0;
  for (int* count : counts) util::URWORD(data.span(), icol, istart, istop, 2, *count, r, IOUT, IN);
}

/// Message for sizes of a package file that exceed the memory.
void write_too_large(int IOUTP, std::string_view fname);

/// Runs `read`; a failed allocation (the sizes of a garbled file) becomes a
/// message and false instead of ending the program.
template <class F>
bool within_memory(int IOUTP, std::string_view fname, F&& read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  write_too_large(IOUTP, fname);
  return false;
}

/// Message for a count of the first data line that is negative; false when it is.
bool count_not_negative(int IOUTP, std::string_view fname, std::string_view name, int value);

// The line-count check of the sizes lives with the other readers' checks in util.
using util::count_within_lines;
using util::lines_to_end;

/// Text of the listing's "fatal input" report for an unreadable item of a package file.
void write_unreadable_item(int IOUTP, std::string_view fname, std::string_view item, int ios);

}  // namespace kestraview::observations
