// The two name files of a run: the program name file (SPRD1NAM2OPEN), whose
// files stay open on their units, and the MODFLOW-2000 name file
// (SPRD1NAM1OPEN), whose files are opened only to prove that they exist.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fortio/fortio.h"
#include "inputs/inputs.h"
#include "platform/platform.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::inputs {

namespace {

/// One entry of a name file: type (upper case), unit and file name.
struct NameEntry {
  std::string type;
  int unit = 0;
  std::string name;
};

template <std::size_t N>
bool skipped(const Chars<N>& line) {
  return line.blank() || line.at1(1) == '#';
}

bool skipped(const std::string& line) {
  return line.find_first_not_of(' ') == std::string::npos || line.front() == '#';
}

/// The three words of an entry, as URWORD takes them apart.
NameEntry take_words(std::span<char> line, int iout, int in) {
  int icol = 1, istart = 0, istop = 0, n = 0;
  float r = 0.0f;
  NameEntry entry;
  util::URWORD(line, icol, istart, istop, 1, n, r, iout, in);
  entry.type = util::trim_trailing_blanks(util::word_at(line, istart, istop));
  util::URWORD(line, icol, istart, istop, 2, n, r, iout, in);
  entry.unit = n;
  util::URWORD(line, icol, istart, istop, 0, n, r, iout, in);
  entry.name = util::trim_trailing_blanks(util::word_at(line, istart, istop));
  return entry;
}

template <std::size_t N>
NameEntry take_words(Chars<N>& line, int iout, int in) {
  return take_words(line.span(), iout, in);
}

/// First package slot whose type word is `type`; 0 when none.
int cunit_slot(std::string_view type) {
  if (type.empty()) return 0;
  for (int i = 1; i <= NIUNIT; ++i) {
    if (!CUNIT[i].blank() && CUNIT[i].trimmed() == type) return i;
  }
  return 0;
}

/// Units that a cited file must not take: the console (5, 6), the listing file
/// (98) and the MODFLOW-2000 name file (99), all connected while the name files
/// are read.
bool reserved_unit(int unit) {
  return unit == fortio::kStdin || unit == fortio::kStdout || unit == kUnitListing ||
         unit == kUnitMfName;
}

/// Refuses an entry on a reserved unit, on the console and the listing, and stops.
[[noreturn]] void refuse_reserved_unit(const RunContext& ctx, const NameEntry& entry) {
  constexpr std::string_view kReserved =
      "(/,1X,'FILE ',A,' IS GIVEN UNIT ',I4,', WHICH IS RESERVED - STOPPING',/,"
      "1X,'(UNITS 5 AND 6: CONSOLE; 98: KESTRAVIEW.OUT; 99: MODFLOW NAME FILE)')";
  fortio::fwrite(fortio::kStdout, kReserved, entry.name, entry.unit);
  fortio::fwrite(ctx.IOUTP, kReserved, entry.name, entry.unit);
  fortio::stop(fortio::kExitError);
}

/// Refuses an entry on a unit that the I/O runtime cannot connect (below 1 or
/// above 99), on the console and the listing, and stops: opening it would fail
/// with a message that blames a file that exists.
void check_unit_range(const RunContext& ctx, const NameEntry& entry) {
  constexpr std::string_view kOutside =
      "(/,1X,'FILE ',A,' IS GIVEN UNIT ',I0,', OUTSIDE THE UNITS 1 TO ',I2,"
      "' THAT KESTRAVIEW CAN OPEN - STOPPING')";
  if (entry.unit >= 1 && entry.unit <= fortio::kMaxUnit) return;
  fortio::fwrite(fortio::kStdout, kOutside, entry.name, entry.unit, fortio::kMaxUnit);
  fortio::fwrite(ctx.IOUTP, kOutside, entry.name, entry.unit, fortio::kMaxUnit);
  fortio::stop(fortio::kExitError);
}

/// A file name that does not fit the field it is kept in is refused rather
/// than cut, so that no run works on a different file than the one cited.
bool name_fits(const RunContext& ctx, const NameEntry& entry, std::size_t length) {
  constexpr std::string_view kTooLong =
      "(/,1X,'FILE NAME LONGER THAN ',I3,' CHARACTERS: ',A,' - STOPPING')";
  if (entry.name.size() <= length) return true;
  fortio::fwrite(ctx.IOUTP, kTooLong, static_cast<int>(length), entry.name);
  return false;
}

// ---- program name file ------------------------------------------------------

enum class Kind { None, Prd, Sets, Package, Replacement };

/// The type table of the program name file, tested in order; `slot` receives
/// the package slot of a Package or Replacement.
Kind classify(std::string_view type, int& slot) {
  slot = 0;
  if (type == "PRD") return Kind::Prd;
  if (type == "SETS") return Kind::Sets;
  for (int s : IOBSPK) {
    if (CUNIT[s].trimmed() == type) {
      slot = s;
      return Kind::Package;
    }
  }
  if (type == "OBS") slot = slot::OBS;
  if (type == "SEN") slot = slot::SEN;
  if (type == "PES") slot = slot::PES;
  if (slot != 0) return Kind::Package;
  slot = cunit_slot(type);
  return slot != 0 ? Kind::Replacement : Kind::None;
}

void record(Kind kind, int slot, const NameEntry& entry, RunContext& ctx) {
  switch (kind) {
    case Kind::Prd:
      ctx.IUPRD = entry.unit;
      ctx.IUNIT[slot::PRD] = entry.unit;
      ctx.PRDFIL = entry.name;
      break;
    case Kind::Sets:
      ctx.IUNIT[slot::SETS] = entry.unit;
      ctx.SETSFIL = entry.name;
      break;
    case Kind::Package:
      ctx.IUNIT[static_cast<std::size_t>(slot)] = entry.unit;
      ctx.FNAMES[static_cast<std::size_t>(slot)] = entry.name;
      break;
    case Kind::Replacement:
      ctx.IUNITPR[static_cast<std::size_t>(slot)] = entry.unit;
      ctx.FNAMESPR[static_cast<std::size_t>(slot)] = entry.name;
      break;
    case Kind::None:
      break;
  }
}

/// Reads every line of the name file and closes it, so that a cited file on
/// the name file's own unit cannot cut the reading short.
bool read_all_lines(int unit, std::vector<std::string>& lines) {
  std::string line;
  int ios = 0;
  while ((ios = fortio::read_line(unit, line)) == fortio::kIoOk) lines.push_back(line);
  fortio::close(unit);
  return ios < 0;
}

/// Opens a cited file (as an existing file) on its unit; an empty name never opens.
bool open_existing(int unit, std::string_view name) {
  return !name.empty() && fortio::open(unit, name, fortio::Status::Old) == fortio::kIoOk;
}

/// Why a cited file cannot be opened, and what to change: the system's
/// reason as the file system tells it, then the fix.
std::pair<std::string, std::string> open_failure(const std::string& name) {
  platform::FileIdentity id;
  if (name.empty()) return {"NO FILE NAME", "GIVE THE FILE'S NAME ON THAT LINE"};
  if (!platform::path_exists(name))
    return {"NO SUCH FILE", "CORRECT THE FILE NAME ON THAT LINE (IT IS READ FROM THE CURRENT FOLDER)"};
  if (platform::path_identity(name, id) && id.directory)
    return {"IT IS A FOLDER", "NAME A FILE ON THAT LINE, NOT A FOLDER"};
  return {"IT CANNOT BE READ", "MAKE THE FILE READABLE, OR NAME ANOTHER ON THAT LINE"};
}

/// The entry of one accepted line (line `number` of the file): checked,
/// echoed, opened and recorded. Returns false (IERR) for a refused line.
bool accept_line(std::string& line, int number, int INNAM, int accepted, RunContext& ctx) {
  constexpr std::string_view kIllegal = "(1X,'ILLEGAL FILE TYPE IN NAME FILE: ',A)";
  constexpr std::string_view kChecking = "(3X,'CHECKING ',A,1X,'TYPE:',A,' UNIT: ',I4)";
  constexpr std::string_view kOpenError =
      "(/,1X,'ERROR OPENING FILE ',A,' - ',A,/,1X,'LINE ',I0,' OF PROGRAM NAME FILE ',A,': ',A,/,1X,A,"
      "' - STOPPING')";
  const std::string as_written(util::trim_blanks(line));
  // The words are taken from the whole line (a line holds at least 300
  // positions, the last one reserved), so that a long line never cuts a name.
  line.resize(std::max(line.size(), Chars<300>::size() - 1) + 1, ' ');
  const NameEntry entry = take_words(std::span<char>(line), ctx.IOUTP, INNAM);
  int slot = 0;
  const Kind kind = classify(entry.type, slot);
  if (kind == Kind::None) {
    fortio::fwrite(ctx.IOUTP, kIllegal, entry.type);
    return false;
  }
  const bool long_name = kind == Kind::Prd || kind == Kind::Sets;
  if (!name_fits(ctx, entry, long_name ? 200 : 100)) return false;
  if (reserved_unit(entry.unit)) refuse_reserved_unit(ctx, entry);
  check_unit_range(ctx, entry);
  if (fortio::is_connected(entry.unit)) fortio::close(entry.unit);
  if (accepted > 0) fortio::fwrite(ctx.IOUTP, kChecking, entry.name, entry.type, entry.unit);
  if (!open_existing(entry.unit, entry.name)) {
    const auto [reason, fix] = open_failure(entry.name);
    for (int out : {fortio::kStdout, ctx.IOUTP})
      fortio::fwrite(out, kOpenError, entry.name, reason, number, ctx.NAMFIL.trimmed(), as_written, fix);
    ctx.error_cause = {"ERROR OPENING FILE " + entry.name + " - " + reason,
                       "LINE " + std::to_string(number) + " OF PROGRAM NAME FILE " +
                           std::string(ctx.NAMFIL.trimmed()) + ": " + as_written,
                       fix + " - STOPPING"};
    fortio::stop(fortio::kExitError);
  }
  record(kind, slot, entry, ctx);
  return true;
}

// ---- MODFLOW-2000 name file ----------------------------------------------------

enum class MfKind { None, Global, List, Bas6, Data, DataBinary, Package };

MfKind classify_mf(std::string_view type, int& slot) {
  slot = 0;
  if (type == "GLOBAL") return MfKind::Global;
  if (type == "LIST") return MfKind::List;
  if (type == "BAS6") return MfKind::Bas6;
  if (type == "DATA" || type == "DATAGLO") return MfKind::Data;
  if (type == "DATA(BINARY)" || type == "DATAGLO(BINARY)") return MfKind::DataBinary;
  slot = cunit_slot(type);
  return slot != 0 ? MfKind::Package : MfKind::None;
}

/// The open mode of an entry, with the words the error report shows.
struct OpenMode {
  fortio::OpenSpec options;
  Chars<7> status;
  Chars<20> form, access, action;
};

OpenMode open_mode(MfKind kind, const std::string& name) {
  OpenMode mode;
  mode.options.file = name;
  if (kind == MfKind::Data || kind == MfKind::DataBinary) {
    mode.options.status = fortio::Status::Unknown;
    mode.options.action = fortio::Action::ReadWrite;
    mode.status = "UNKNOWN";
    mode.action = "READWRITE";
    if (kind == MfKind::DataBinary) {
      mode.options.form = fortio::Form::Unformatted;
      mode.options.access = fortio::Access::Stream;
      mode.form = "UNFORMATTED";
      mode.access = "TRANSPARENT";
    } else {
      mode.form = "FORMATTED";
      mode.access = "SEQUENTIAL";
    }
    return mode;
  }
  mode.options.status = fortio::Status::Old;
  mode.options.action = fortio::Action::Read;
  mode.status = "OLD";
  mode.form = "FORMATTED";
  mode.access = "SEQUENTIAL";
  mode.action = "READ";
  return mode;
}

/// True when `name` is already open on some unit (a file of the program name
/// file), whatever spelling of its name either name file uses.
bool open_on_a_unit(const std::string& name) { return fortio::file_unit(name) > 0; }

/// Proves that the file of an entry exists (or, for the DATA types, can be
/// created) by opening and closing it. A file or a unit already held by the
/// program name file is left alone: such a file exists, and for a unit in use
/// the check takes a free unit.
void check_file(MfKind kind, const NameEntry& entry, const RunContext& ctx) {
  constexpr std::string_view kOpenError =
      "(/,1X,'*** ERROR OPENING FILE ','\"',A,'\"',' ON UNIT ',I5,/,"
      "7X,'SPECIFIED FILE STATUS: ',A,/,7X,'SPECIFIED FILE FORMAT: ',A,/,"
      "7X,'SPECIFIED FILE ACCESS: ',A,/,7X,'SPECIFIED FILE ACTION: ',A,/,"
      "2X,'-- STOP EXECUTION (SPRD1NAM1OPEN)')";
  const OpenMode mode = open_mode(kind, entry.name);
  if (!entry.name.empty() && open_on_a_unit(entry.name)) return;
  const int unit = fortio::is_connected(entry.unit) ? util::IGETUNIT(1, 95) : entry.unit;
  // A DATA file that the check had to create is deleted again: MODFLOW-2000
  // creates its own, and a run that stops before the model runs leaves none.
  const bool created = (kind == MfKind::Data || kind == MfKind::DataBinary) && !entry.name.empty() &&
                       !fortio::file_exists(entry.name);
  if (!entry.name.empty() && unit > 0 && fortio::open(unit, mode.options) == fortio::kIoOk) {
    if (created) fortio::close_delete(unit);
    else fortio::close(unit);
    return;
  }
  for (int out : {fortio::kStdout, ctx.IOUTP}) {
    fortio::fwrite(out, kOpenError, entry.name, entry.unit, mode.status, mode.form, mode.access,
                   mode.action);
  }
  fortio::stop(fortio::kExitError);
}

/// Records an entry: the package slot (only where the program name file left
/// it empty), the GLOBAL, LIST or BAS6 entry, or a verbatim DATA line.
void record_mf(MfKind kind, int slot, const NameEntry& entry, const Chars<200>& line,
               RunContext& ctx) {
  constexpr int kMaxLines = 100;
  constexpr std::string_view kTooMany =
      "(/,1X,'MORE THAN ',I3,' DATA LINES IN MODFLOW NAME FILE ',A,' - STOPPING')";
  switch (kind) {
    case MfKind::Global:
      ctx.IUGLO = entry.unit;
      ctx.FNGLO = entry.name;
      break;
    case MfKind::List:
      ctx.IULST = entry.unit;
      ctx.FNLST = entry.name;
      break;
    case MfKind::Bas6:
      ctx.IUBAS = entry.unit;
      ctx.FNBAS = entry.name;
      break;
    case MfKind::Data:
    case MfKind::DataBinary:
      if (ctx.NNAMLIN >= kMaxLines) {
        fortio::fwrite(fortio::kStdout, kTooMany, kMaxLines, ctx.MFNAM.trimmed());
        fortio::fwrite(ctx.IOUTP, kTooMany, kMaxLines, ctx.MFNAM.trimmed());
        fortio::stop(fortio::kExitError);
      }
      ++ctx.NNAMLIN;
      ctx.NAMLIN[static_cast<std::size_t>(ctx.NNAMLIN)] = line;
      util::ULSHIFT(ctx.NAMLIN[static_cast<std::size_t>(ctx.NNAMLIN)].span());
      break;
    case MfKind::Package: {
      const auto s = static_cast<std::size_t>(slot);
      if (ctx.IUNIT[s] == 0) ctx.IUNIT[s] = entry.unit;
      if (ctx.FNAMES[s].blank()) ctx.FNAMES[s] = entry.name;
      break;
    }
    case MfKind::None:
      break;
  }
}

/// A DATA line is kept as a line of 200 characters, which the case name files
/// repeat: a file name that runs past it would reach MODFLOW-2000 cut, and the
/// check would create a file of the cut name. Such a line is refused.
void check_kept_line(const NameEntry& entry, const Chars<200>& line, int INMF, const RunContext& ctx) {
  constexpr std::string_view kTooLong =
      "(/,1X,'DATA LINE OF FILE ',A,' LONGER THAN ',I3,' CHARACTERS IN MODFLOW NAME FILE ',A,"
      "' - STOPPING')";
  Chars<200> kept = line;
  util::ULSHIFT(kept.span());
  if (take_words(kept, ctx.IOUTP, INMF).name == entry.name) return;
  for (int out : {fortio::kStdout, ctx.IOUTP}) {
    fortio::fwrite(out, kTooLong, entry.name, static_cast<int>(Chars<200>::size()) - 1, ctx.MFNAM.trimmed());
  }
  fortio::stop(fortio::kExitError);
}

/// One entry of the MODFLOW-2000 name file; `count` entries came before it.
/// The words are taken from the whole line `text`, so that a long line never
/// yields a cut file name; `line` is the line as it is kept (200 characters).
void check_entry(const std::string& text, Chars<200>& line, int INMF, int count, RunContext& ctx) {
  constexpr std::string_view kIllegal = "(1X,'ILLEGAL FILE TYPE IN NAME FILE: ',A)";
  constexpr std::string_view kChecking = "(3X,'CHECKING ',A,1X,'TYPE:',A,' UNIT: ',I4)";
  constexpr std::string_view kGlobalFile = "(3X,'GLOBAL FILE: ',A,1X,'UNIT ',I4)";
  std::string whole = text;
  whole.resize(std::max(whole.size(), Chars<200>::size()) + 1, ' ');  // the last position is reserved
  const NameEntry entry = take_words(std::span<char>(whole), ctx.IOUTP, INMF);
  // The kept line as URWORD leaves a line of 200: type word in upper case, last position blank.
  line = std::string_view(whole).substr(0, Chars<200>::size() - 1);
  if (count == 0 && entry.type != "GLOBAL" && entry.type != "LIST") {
    fortio::write_line(fortio::kStdout, " FIRST ENTRY IN NAME FILE MUST BE \"GLOBAL\" OR \"LIST\".");
    fortio::stop(fortio::kExitError);
  }
  int slot = 0;
  const MfKind kind = classify_mf(entry.type, slot);
  if (kind == MfKind::None) {
    fortio::fwrite(ctx.IOUTP, kIllegal, entry.type);
    fortio::stop(fortio::kExitError);
  }
  const bool data = kind == MfKind::Data || kind == MfKind::DataBinary;
  if (!data && !name_fits(ctx, entry, 100)) fortio::stop(fortio::kExitError);
  if (data) check_kept_line(entry, line, INMF, ctx);
  const bool opened = kind != MfKind::Global && kind != MfKind::List;
  if (opened && reserved_unit(entry.unit)) refuse_reserved_unit(ctx, entry);
  if (opened) check_unit_range(ctx, entry);
  record_mf(kind, slot, entry, line, ctx);
  if (opened) {
    if (count > 0) fortio::fwrite(ctx.IOUTP, kChecking, entry.name, entry.type, entry.unit);
    check_file(kind, entry, ctx);
  }
  if (count < 2) fortio::fwrite(ctx.IOUTP, kGlobalFile, entry.name, entry.unit);
}

}  // namespace

void SPRD1NAM2OPEN(int& IERR, int INNAM, RunContext& ctx) {
  constexpr std::string_view kChecking = "(3X,'CHECKING ACTIVE PACKAGES IN KESTRAVIEW NAME FILE')";
  constexpr std::string_view kReadError = "(/,1X,'ERROR READING FILE ',A)";
  ctx.IUPRD = 0;
  ctx.IUNIT[slot::SETS] = 0;
  int accepted = 0;
  fortio::fwrite(ctx.IOUTP, kChecking);
  std::vector<std::string> lines;
  if (!read_all_lines(INNAM, lines)) {
    fortio::fwrite(ctx.IOUTP, kReadError, ctx.NAMFIL.trimmed());
    IERR = 1;
    return;
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string& line = lines[k];
    if (skipped(line)) continue;
    if (!accept_line(line, static_cast<int>(k) + 1, INNAM, accepted, ctx)) {
      IERR = 1;
      return;
    }
    ++accepted;
  }
  if (accepted == 0) {
    fortio::write_line(fortio::kStdout, " NAME FILE IS EMPTY.");
    IERR = 1;
  } else if (ctx.IUPRD == 0) {
    fortio::write_line(ctx.IOUTP, " PRD FILE HAS NOT BEEN OPENED.");
    IERR = 1;
  } else if (ctx.IUNIT[slot::SETS] == 0) {
    fortio::write_line(ctx.IOUTP, " SETS FILE HAS NOT BEEN OPENED.");
    IERR = 1;
  }
}

void SPRD1NAM1OPEN(int INMF, RunContext& ctx) {
  constexpr std::string_view kChecking = "(3X,'CHECKING ACTIVE PACKAGES IN MODFLOW NAME FILE')";
  constexpr std::string_view kReadError = "(/,1X,'ERROR READING FILE ',A,' - STOPPING')";
  ctx.IUGLO = ctx.IULST = ctx.IUBAS = 0;
  ctx.NNAMLIN = 0;
  int count = 0;
  fortio::fwrite(ctx.IOUTP, kChecking);
  std::string text;
  int ios = 0;
  while ((ios = fortio::read_line(INMF, text)) == fortio::kIoOk) {
    Chars<200> line(std::string_view(text).substr(0, std::min(text.size(), Chars<200>::size())));
    if (skipped(line)) continue;
    check_entry(text, line, INMF, count, ctx);
    ++count;
  }
  if (ios > 0) {
    fortio::fwrite(ctx.IOUTP, kReadError, ctx.MFNAM.trimmed());
    fortio::stop(fortio::kExitError);
  }
  if (count == 0) {
    fortio::write_line(fortio::kStdout, " NAME FILE IS EMPTY.");
    fortio::stop(fortio::kExitError);
  }
  if (ctx.IUBAS == 0) {
    fortio::write_line(ctx.IOUTP, " BAS PACKAGE FILE HAS NOT BEEN OPENED.");
    fortio::stop(fortio::kExitError);
  }
  fortio::close(INMF);
}

}  // namespace kestraview::inputs
