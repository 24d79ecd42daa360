/*
 * Turns the entries of an observation file into run data and into the separate files of the run
 * cases. The plot symbol of an entry leads classify to a class letter; that letter is stored with
 * the entry by append_entry and tallied by count_class, and the tallies let set_new_file_names
 * choose between the user's file, a new file and no file for each case. NewFile then writes a new
 * file and deletes it if it was not finished properly. The entry and weight positions live in the
 * run context as NENTRY, WMROW and WMCOL, so entries and weights must be added in file order.
 */
#include "observations/split.h"

#include "fortio/fortio.h"
#include "sets/sets.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::observations {

namespace {

bool blank_line(std::string_view line) {
  return line.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

// Up to kMaxLeadingLines blank or comment lines may stand before the data, so the data line is at
// the latest number kMaxLeadingLines + 1. The unit is left just after that line, whose text is
// handed back in first_line because it has already been consumed.
LeadStatus read_leading_comments(int unit, std::size_t width, LeadingComments& comments,
                                 std::string& first_line) {
  comments.slots.clear();
  comments.NCOMM = 0;
  for (int counter = 1;; ++counter) {
    std::string line;
    const int ios = fortio::read_line(unit, line);
    if (ios < 0) return LeadStatus::End;
    if (ios > 0) return LeadStatus::Error;
    // Text beyond the width is dropped before the blank test, so a line whose only text lies past
    // it counts as blank.
    if (line.size() > width) line.resize(width);
    if (blank_line(line)) {
      if (counter > kMaxLeadingLines) return LeadStatus::TooMany;
      // A blank line keeps an empty slot so that NCOMM still equals the number of lines before the
      // data; write_new_file_head leaves such slots out.
      comments.slots.emplace_back();
      continue;
    }
    std::string shifted(util::trim_blanks(line));
    if (shifted[0] != '#') {
      if (counter > kMaxLeadingLines + 1) return LeadStatus::TooMany;
      comments.NCOMM = counter - 1;
      comments.slots.resize(static_cast<std::size_t>(comments.NCOMM));
      first_line = shifted;
      return LeadStatus::Ok;
    }
    if (counter > kMaxLeadingLines) return LeadStatus::TooMany;
    comments.slots.push_back(std::move(shifted));
  }
}

void write_too_many_leading_lines(int IOUTP, std::string_view fname) {
  constexpr std::string_view kTooMany =
      "(/,1X,'MORE THAN ',I2,' LINES BEFORE THE FIRST DATA LINE OF ',A,' - STOPPING')";
  fortio::fwrite(IOUTP, kTooMany, kMaxLeadingLines, fname);
}

// The search does not stop at a match, so the last set holding the symbol decides: a symbol in set
// 1 of type 0 and set 3 of type 2 gets 'P'. A symbol in no set stays 'O'. An unknown set type sets
// ierr to 1 and returns the class reached so far; ierr is not cleared here, so the caller must
// start it at 0.
char classify(const RunContext& ctx, int iplot, char calibration_class, int& ierr) {
  constexpr std::string_view kBadType = "(/,1X,'ERROR ENCOUNTERED WITH SET TYPE')";
  char cls = 'O';
  for (int s = 1; s <= ctx.NSETS; ++s) {
    for (int j = 1; j <= ctx.ISYMBOL(s); ++j) {
      if (ctx.IPLOTSYM(s, j) != iplot) continue;
      switch (ctx.ISETTYPE(s)) {
        case 0: cls = 'X'; break;
        case 1: cls = calibration_class; break;
        case 2: cls = 'P'; break;
        case sets::kCandidateSetType: cls = sets::kCandidateClass; break;
        default:
          fortio::fwrite(ctx.IOUTP, kBadType);
          ierr = 1;
          return cls;
      }
    }
  }
  return cls;
}

// As in classify the last matching set counts; -1 means that no set holds the symbol.
int set_type_of(const RunContext& ctx, int iplot) {
  int type = -1;
  for (int s = 1; s <= ctx.NSETS; ++s)
    for (int j = 1; j <= ctx.ISYMBOL(s); ++j)
      if (ctx.IPLOTSYM(s, j) == iplot) type = ctx.ISETTYPE(s);
  return type;
}

// Overwrites entry n (1-based) and leaves NENTRY alone; append_entry is the one that makes the
// list longer.
void set_entry(RunContext& ctx, int n, std::string_view name, std::string_view type, int iplot,
               char cls, float stat, int statflag) {
  ctx.OBSNAM(n) = name;
  ctx.OBSTYP(n) = type;
  ctx.IPLOT(n) = iplot;
  ctx.OBSFLG(n) = cls;
  ctx.STAT(n) = stat;
  ctx.ISTATFLG(n) = statflag;
}

void append_entry(RunContext& ctx, std::string_view name, std::string_view type, int iplot,
                  char cls, float stat, int statflag) {
  ++ctx.NENTRY;
  set_entry(ctx, ctx.NENTRY, name, type, iplot, cls, stat, statflag);
}

// Any class that is neither 'X' nor meant for the predictions file counts as an observation, so
// each entry raises exactly one counter.
void count_class(char cls, int& NOBSPK, int& NPREDPK, int& NOMITPK) {
  if (cls == 'X')
    ++NOMITPK;
  else if (in_predictions_file(cls))
    ++NPREDPK;
  else
    ++NOBSPK;
}

// Works on its own copy of stat and returns it, whereas statflag is the caller's variable. The
// illegal flag is raised but never lowered, so one flag can collect the errors of a whole file.
float scaled_statistic(const RunContext& ctx, std::string_view fname, float stat, int& statflag,
                       int iplot, bool& illegal) {
  int ierr = 0;
  sets::SPRD1SETS1VM(ierr, stat, statflag, ctx.VARMULT, ctx.NSETS, fname, iplot, ctx.IPLOTSYM,
                     ctx.ISYMBOL, ctx.IOUTP);
  if (ierr != 0) illegal = true;
  return stat;
}

float weight_of(float obsval, int statflag, float stat, float evfac, int num) {
  int ierr = 0;
  float weight = 0.0f;
  sets::UWTCALC(ierr, obsval, statflag, stat, evfac, weight, num, kUnitListing);
  return weight;
}

// Returns at the first set that holds the symbol; a symbol in no set gets 1.0, which leaves its
// variance unscaled.
float variance_multiplier(const RunContext& ctx, int iplot) {
  for (int s = 1; s <= ctx.NSETS; ++s)
    for (int j = 1; j <= ctx.ISYMBOL(s); ++j)
      if (ctx.IPLOTSYM(s, j) == iplot) return ctx.VARMULT(s);
  return 1.0f;
}

// Returns false with nothing changed when all rows are used. IWTROW records which row belongs to
// the entry, and IWTDIAG whether that row carries a single weight (1) or part of a covariance
// block (0). An index outside either array skips that record, but the row is still taken.
bool next_weight_row(RunContext& ctx, int entry, bool covariance) {
  if (ctx.WMROW >= ctx.XWTQ.n) return false;
  ++ctx.WMROW;
  if (entry >= 1 && static_cast<std::size_t>(entry) <= ctx.IWTROW.size())
    ctx.IWTROW(static_cast<std::size_t>(entry)) = ctx.WMROW;
  if (static_cast<std::size_t>(ctx.WMROW) <= ctx.IWTDIAG.size())
    ctx.IWTDIAG(static_cast<std::size_t>(ctx.WMROW)) = covariance ? 0 : 1;
  return true;
}

bool place_diagonal_weight(RunContext& ctx, int entry, float weight) {
  // The column test has to come first: next_weight_row already moves WMROW, and a refusal after it
  // would leave row and column out of step. From WMCOL = WMROW = 4 the weight goes to (5,5).
  if (ctx.WMCOL >= ctx.XWTQ.n || !next_weight_row(ctx, entry, false)) return false;
  ++ctx.WMCOL;
  ctx.XWTQ(ctx.WMCOL, ctx.WMROW) = weight;
  return true;
}

// Only a format with a real-number descriptor will do, in either case: "(10f8.0)" passes, while
// "(10I5)" is valid but has none of F, G, E or D.
bool readable_format(const Chars<20>& fmtin) {
  Chars<20> up;
  util::UCASE(fmtin.view(), up.span(), 1);
  const std::string_view f = up.trimmed();
  return !f.empty() && fortio::is_valid_format(f) &&
         f.find_first_of("FGED") != std::string_view::npos;
}

std::string new_file_name(const Chars<4>& prefix, std::string_view fname) {
  return util::prefixed_name(prefix.sub(1, 3), util::trim_blanks(fname));
}

// Two or more kinds of entries call for new files; with one kind the user's file serves unchanged.
// For 5 observations, 0 predictions and 2 omitted entries, cases 1 and 3 share the new
// observations file and case 2 gets NOFILE. The returned flags tell the caller which files it
// still has to write.
NewFiles set_new_file_names(RunContext& ctx, int slot_number, std::string_view fname,
                            int NOBSPK, int NPREDPK, int NOMITPK) {
  constexpr std::string_view kAllOmitted =
      "(3X,'NOTE: ALL ENTRIES ARE \"OMIT\": FILE WILL NOT BE USED')";
  auto& f1 = ctx.FNEW[1][slot_number];
  auto& f2 = ctx.FNEW[2][slot_number];
  auto& f3 = ctx.FNEW[3][slot_number];
  const std::string nofile(ctx.NOFILE.view());
  NewFiles files;
  const int kinds = (NOBSPK >= 1) + (NPREDPK >= 1) + (NOMITPK >= 1);
  if (NOBSPK == 0 && NPREDPK == 0) {
    if (NOMITPK == 0) return files;  // no entries: every case uses the user's file
    f1 = nofile;
    f2 = nofile;
    f3 = nofile;
    fortio::fwrite(ctx.IOUTP, kAllOmitted);
  } else if (kinds >= 2) {
    f1 = NOBSPK >= 1 ? new_file_name(ctx.OBS_PREF, fname) : nofile;
    f2 = NPREDPK >= 1 ? new_file_name(ctx.PRE_PREF, fname) : nofile;
    f3 = f1;
    files.observations = NOBSPK >= 1;
    files.predictions = NPREDPK >= 1;
  } else if (NOBSPK >= 1) {
    f1 = fname;
    f2 = nofile;
    f3 = fname;
  } else {
    f1 = nofile;
    f2 = fname;
    f3 = nofile;
  }
  return files;
}

NewFile::~NewFile() {
  // Covers an early return between open and finish: the partly written file is deleted.
  if (unit_ > 0) discard();
}

bool NewFile::open(const RunContext& ctx, const std::string& name) {
  constexpr std::string_view kNoUnit = "(/,1X,'NO FREE UNIT TO OPEN NEW FILE ',A,' - STOPPING')";
  // This test must precede the open, because Status::Replace would wipe out an existing input file
  // of that name.
  if (replaces_input_file(ctx, name)) return false;
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0) {
    fortio::fwrite(ctx.IOUTP, kNoUnit, name);
    return false;
  }
  if (fortio::open(unit, name, fortio::Status::Replace) != 0) return false;
  // Set only after a successful open, so the destructor cannot delete a file that this object did
  // not create.
  unit_ = unit;
  failed_ = false;
  return true;
}

bool NewFile::finish() {
  if (unit_ < 0) return false;
  const int unit = unit_;
  // Giving up the unit first keeps the destructor from closing it again, and makes a second finish
  // return false. A file with a failed write is deleted, so a short file is not left for the model
  // to read.
  unit_ = -1;
  if (failed_) {
    fortio::close_delete(unit);
    return false;
  }
  return fortio::close(unit) == 0;
}

void NewFile::discard() {
  if (unit_ < 0) return;
  fortio::close_delete(unit_);
  unit_ = -1;
}

void write_new_file_head(NewFile& file, const LeadingComments& comments, std::string_view literal) {
  constexpr std::string_view kComment = "(A)";
  constexpr std::string_view kMarker = "('#',1X,A,A)";
  for (const std::string& slot : comments.slots)
    if (!slot.empty()) file.check(fortio::fwrite(file.unit(), kComment, slot));
  file.check(fortio::fwrite(file.unit(), kMarker, "KESTRA-VIEW PRODUCED THIS ", literal));
}

// Does not end the program despite its message: it sets IERR, closes the unit and returns, so the
// caller must return too.
void error_exit(RunContext& ctx, int& IERR, int unit, std::string_view routine) {
  constexpr std::string_view kStop = "('STOP EXECUTION (',A,')')";
  IERR = 1;
  fortio::close(unit);
  fortio::fwrite(ctx.IOUTP, kStop, routine);
}

bool open_or_rewind(int unit, std::string_view fname) {
  // A unit still connected from an earlier pass goes back to its first line, so a later pass sees
  // the same records; fname matters only when the unit is not connected.
  if (fortio::is_connected(unit)) return fortio::rewind(unit) == 0;
  return fortio::open(unit, util::trim_blanks(fname), fortio::Status::Old) == 0;
}

// Adds to lines without resetting it, counting comments, blank lines and the data line itself: two
// comments before the data raise it by 3. There is no limit on leading lines here, and the end of
// the file counts as Unreadable.
FirstLine read_first_data_line(int IOUTP, int unit, std::string_view fname,
                               const FirstLineMessages& messages, std::string& line, int& lines) {
  if (!open_or_rewind(unit, fname)) {
    fortio::fwrite(IOUTP, messages.open_error, fname);
    return FirstLine::NotOpened;
  }
  for (;;) {
    if (fortio::read_line(unit, line) != 0) {
      fortio::fwrite(IOUTP, messages.read_error, fname);
      fortio::fwrite(IOUTP, messages.stop);
      return FirstLine::Unreadable;
    }
    ++lines;
    const std::size_t a = line.find_first_not_of(' ');
    if (a != std::string::npos && line[a] != '#') return FirstLine::Ok;
  }
}

void write_too_large(int IOUTP, std::string_view fname) {
  constexpr std::string_view kTooLarge =
      "(/,1X,'THE SIZES GIVEN IN ',A,' EXCEED THE MEMORY AVAILABLE - STOPPING')";
  fortio::fwrite(IOUTP, kTooLarge, fname);
}

// Zero is accepted; only a value below it writes the message and returns false.
bool count_not_negative(int IOUTP, std::string_view fname, std::string_view name, int value) {
  constexpr std::string_view kNegative = "(/,1X,A,' = ',I10,' IN ',A,' MUST NOT BE NEGATIVE - STOPPING')";
  if (value >= 0) return true;
  fortio::fwrite(IOUTP, kNegative, name, value, fname);
  return false;
}

// Meant for a failed read: a negative ios is the end of the file, and any other value is reported
// as an unreadable item.
void write_unreadable_item(int IOUTP, std::string_view fname, std::string_view item, int ios) {
  constexpr std::string_view kEnd =
      "(/,1X,'UNEXPECTED END OF FILE ',A,' WHILE READING ',A,' - STOPPING')";
  constexpr std::string_view kBad = "(/,1X,'UNREADABLE VALUE IN FILE ',A,' IN ',A,' - STOPPING')";
  fortio::fwrite(IOUTP, ios < 0 ? kEnd : kBad, fname, item);
}

}  // namespace kestraview::observations
