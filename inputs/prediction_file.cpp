// SPRD1PRD1RD: the prediction input file, with its blocks MF2K_DATA (the
// MODFLOW-2000 name file and command) and FILENAMES (the prefixes of the run
// cases).
#include <array>
#include <exception>
#include <string>
#include <string_view>

#include "fortio/fortio.h"
#include "inputs/inputs.h"
#include "util/text.h"

namespace kestraview::inputs {

namespace {

constexpr std::string_view kObsKey = "OBSERVATION_RUN_FILENAME_BASE";
constexpr std::string_view kPreKey = "PREDICTION_RUN_FILENAME_BASE";
constexpr std::string_view kParKey = "PARAMETER_ESTIMATION_FILENAME_BASE";

std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

/// One prefix of the FILENAMES block: where it is kept, its default, and
/// whether the file gave it.
struct Prefix {
  std::string_view keyword;
  Chars<4>* value;
  std::string_view fallback;
  bool given = false;
};

/// The reader's state while it walks the file.
class PredictionFileReader {
 public:
  PredictionFileReader(const Chars<200>& file, int unit, RunContext& ctx)
      : file_(file),
        unit_(unit),
        ctx_(ctx),
        prefixes_{{{kObsKey, &ctx.OBS_PREF, "OB_"},
                   {kPreKey, &ctx.PRE_PREF, "PR_"},
                   {kParKey, &ctx.PAR_PREF, "PE_"}}} {}

  /// Reads the whole file; returns IERR.
  int read();

 private:
  enum class Next { Line, Stop, End };
  struct Words {
    std::string first;  // upper case
    std::string second;
  };

  int failure_ending();
  bool split(Words& words);
  Next outside_block();
  Next inside_block();
  bool keyword(const Words& words);
  int end_of_file();
  bool prefixes_distinct();

  const Chars<200>& file_;
  int unit_;
  RunContext& ctx_;
  std::array<Prefix, 3> prefixes_;
  Chars<300> line_;
  int line_number_ = 0;
  int lines_read_ = 0;  // every line, also the uncounted one after a START line
  int starts_ = 0;
  bool inside_ = false;
  std::string title_;
  int ierr_ = 0;
};

bool skipped(const Chars<300>& line) { return line.blank() || line.at1(1) == '#'; }

/// The word that starts at `at` when it is put between apostrophes or double
/// quotes (a name with blanks, such as 'C:\Program Files\mf2k\mf2k.exe'),
/// without them; empty when the word is not quoted or its quote is not closed.
std::string quoted_word(std::string_view line, std::size_t at) {
  if (at >= line.size() || (line[at] != '\'' && line[at] != '"')) return {};
  const std::size_t close = line.find(line[at], at + 1);
  if (close == std::string_view::npos) return {};
  return std::string(line.substr(at + 1, close - at - 1));
}

int PredictionFileReader::failure_ending() {
  constexpr std::string_view kError = "(/,/,3X,'ERROR READING FILE ',A,' - STOPPING')";
  constexpr std::string_view kStop = "('STOP EXECUTION (SPRD1PRD1RD)')";
  fortio::fwrite(ctx_.IOUTP, kError, file_);
  fortio::fwrite(ctx_.IOUTP, kStop);
  return 1;
}

/// Left-adjusts the line and takes its first two words; false (with the
/// TWO ENTRIES message) when it holds fewer.
bool PredictionFileReader::split(Words& words) {
  constexpr std::string_view kTwoEntries =
      "(/,/,1X,'TWO ENTRIES EXPECTED ON LINE ',I4,' OF FILE ',A)";
  util::ULSHIFT(line_.span());
  std::array<int, 2> lw{}, rw{};
  int ifail = 0;
  util::ULINESPLIT(ifail, 2, lw, rw, line_.span());
  if (ifail != 0) {
    fortio::fwrite(ctx_.IOUTP, kTwoEntries, line_number_, file_.trimmed());
    return false;
  }
  words.first = upper(line_.sub(static_cast<std::size_t>(lw[0]), static_cast<std::size_t>(rw[0])));
  words.second = quoted_word(line_.trimmed(), static_cast<std::size_t>(lw[1]) - 1);
  if (words.second.empty()) {
    words.second = std::string(line_.sub(static_cast<std::size_t>(lw[1]), static_cast<std::size_t>(rw[1])));
  }
  return true;
}

/// A line outside a block must be a START line opening the next block.
PredictionFileReader::Next PredictionFileReader::outside_block() {
  constexpr std::string_view kMustBe = "(/,/,1X,'FIRST ITEM ON LINE ',I4,' OF FILE ',A,A)";
  Words words;
  if (!split(words)) {
    ierr_ = failure_ending();
    return Next::Stop;
  }
  if (words.first != "START") {
    fortio::fwrite(ctx_.IOUTP, kMustBe, line_number_, file_.trimmed(), " MUST BE \"START\".");
    ierr_ = failure_ending();
    return Next::Stop;
  }
  ++starts_;
  if (starts_ > 2) return inside_block();  // a third block: its START line is refused
  const std::string_view expected = starts_ == 1 ? "MF2K_DATA" : "FILENAMES";
  if (upper(words.second) != expected) {
    fortio::fwrite(ctx_.IOUTP, kMustBe, line_number_, file_.trimmed(),
                   " MUST BE \"" + std::string(expected) + "\".");
    ierr_ = failure_ending();
    return Next::Stop;
  }
  fortio::write_line(ctx_.IOUTP, starts_ == 1 ? " - READING BLOCK MF2K DATA"
                                              : " - READING BLOCK FILENAMES");
  title_ = words.second;
  inside_ = true;
  // The line after a START line is read without being counted.
  const int ios = fortio::read_line(unit_, line_);
  ++lines_read_;
  if (ios < 0) return Next::End;
  if (ios > 0) {
    ierr_ = failure_ending();
    return Next::Stop;
  }
  if (skipped(line_)) return Next::Line;
  return inside_block();
}

/// A keyword line or the END line of the open block.
PredictionFileReader::Next PredictionFileReader::inside_block() {
  constexpr std::string_view kEnd = "(1X,'- READ BLOCK ',A)";
  constexpr std::string_view kUnrecognized =
      "(1X,'UNRECOGNIZED BLOCK TITLE \"',A,'\" AT LINE ',I4,' OF PREDICTION INPUT FILE ',A)";
  Words words;
  if (!split(words)) {
    ierr_ = failure_ending();
    return Next::Stop;
  }
  if (words.first == "START") ++starts_;
  if (keyword(words)) return ierr_ != 0 ? Next::Stop : Next::Line;
  if (words.first == "END") {
    fortio::fwrite(ctx_.IOUTP, kEnd, title_);
    inside_ = false;
    return Next::Line;
  }
  fortio::fwrite(ctx_.IOUTP, kUnrecognized, words.first, line_number_, file_.trimmed());
  ierr_ = 1;
  return Next::Stop;
}

/// Stores a keyword's value and writes its listing line; false for any other word.
bool PredictionFileReader::keyword(const Words& words) {
  constexpr std::string_view kNameFile = "(3X,'MODFLOW NAME FILE               : ',A)";
  constexpr std::string_view kCommand = "(3X,'MODFLOW COMMAND                 : ',A)";
  constexpr std::string_view kObsBase = "(3X,'OBSERVATION RUN FILENAME BASE   : ',A)";
  constexpr std::string_view kPreBase = "(3X,'PREDICTION RUN FILENAME BASE    : ',A)";
  constexpr std::string_view kParBase = "(3X,'PARAMETER ESTIMATION FILENAME BASE     : ',A)";
  constexpr std::string_view kNameTooLong =
      "(/,/,1X,'MODFLOW NAME FILE NAME LONGER THAN 100 CHARACTERS ON LINE ',I4,' OF FILE ',A)";
  if (words.first == "MODFLOW_NAME_FILE") {
    if (words.second.size() > Chars<100>::size()) {
      // Cut to its field, the name could be that of another file.
      fortio::fwrite(ctx_.IOUTP, kNameTooLong, line_number_, file_.trimmed());
      ierr_ = failure_ending();
      return true;
    }
    ctx_.MFNAM = words.second;
    fortio::fwrite(ctx_.IOUTP, kNameFile, ctx_.MFNAM);
    return true;
  }
  if (words.first == "MODFLOW_COMMAND") {
    ctx_.MF2KCOM = words.second;
    ctx_.modflow_command_line = lines_read_;
    fortio::fwrite(ctx_.IOUTP, kCommand, ctx_.MF2KCOM);
    return true;
  }
  if (words.first == "ERROR_VARIANCE") {
    constexpr std::string_view kUnit =
        "(3X,'ERROR VARIANCE OF THE INTERVALS AND THE WORTH OF DATA: 1 (ERROR_VARIANCE 1)')";
    constexpr std::string_view kCalculated =
        "(3X,'ERROR VARIANCE OF THE INTERVALS AND THE WORTH OF DATA: CALCULATED')";
    constexpr std::string_view kBadVariance =
        "(/,/,1X,'ERROR_VARIANCE ON LINE ',I4,' OF FILE ',A,' IS \"',A,'\": IT TAKES CALCULATED OR 1')";
    const std::string value = upper(words.second);
    if (value != "CALCULATED" && value != "1") {
      fortio::fwrite(ctx_.IOUTP, kBadVariance, line_number_, file_.trimmed(), words.second);
      ierr_ = failure_ending();
      return true;
    }
    ctx_.unit_error_variance = value == "1";
    fortio::fwrite(ctx_.IOUTP, ctx_.unit_error_variance ? kUnit : kCalculated);
    return true;
  }
  if (words.first == "NONLINEAR_INTERVALS") {
    constexpr std::string_view kNonlinear = "(3X,'NONLINEAR INTERVALS OF THE PREDICTIONS: ',A)";
    constexpr std::string_view kCommandLine = "(3X,'NONLINEAR INTERVALS AS THE COMMAND LINE ASKS (--nonlinear)')";
    constexpr std::string_view kBadNames =
        "(/,/,1X,'NONLINEAR_INTERVALS ON LINE ',I4,' OF FILE ',A,' IS \"',A,'\": IT TAKES ALL OR ',"
        "'PREDICTION NAMES (AT MOST 12 CHARACTERS) SEPARATED BY COMMAS')";
    // The names are the rest of the line, separated by commas (blanks around them allowed).
    std::string value(util::trim_blanks(line_.view()));
    value = upper(value.substr(std::min(value.size(), value.find_first_of(" \t,", 0))));
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    std::vector<std::string> names;
    bool good = !value.empty();
    for (std::size_t start = 0; value != "ALL" && start <= value.size() && good;) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      std::string name = value.substr(start, comma - start);
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      good = !name.empty() && name.size() <= 12 && name.find_first_of(" \t") == std::string::npos;
      names.push_back(name);
      start = comma + 1;
    }
    if (!good) {
      fortio::fwrite(ctx_.IOUTP, kBadNames, line_number_, file_.trimmed(), value);
      ierr_ = failure_ending();
      return true;
    }
    // The command line's --nonlinear is the later word, and decides.
    if (ctx_.nonlinear_from_command_line) {
      fortio::fwrite(ctx_.IOUTP, kCommandLine);
      return true;
    }
    ctx_.nonlinear = true;
    ctx_.nonlinear_names = names;
    fortio::fwrite(ctx_.IOUTP, kNonlinear, value);
    return true;
  }
  if (words.first == "PPR_REDUCTION_PERCENT") {
    constexpr std::string_view kReduction = "(3X,'PPR REDUCTION OF PARAMETER STD-DEV: ',F8.3,' PERCENT')";
    constexpr std::string_view kBadReduction =
        "(/,/,1X,'PPR_REDUCTION_PERCENT ON LINE ',I4,' OF FILE ',A,' MUST BE A NUMBER ABOVE 0 AND AT MOST 100')";
    double percent = 0.0;
    std::size_t used = 0;
    try {
      percent = std::stod(words.second, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != words.second.size() || !(percent > 0.0 && percent <= 100.0)) {
      fortio::fwrite(ctx_.IOUTP, kBadReduction, line_number_, file_.trimmed());
      ierr_ = failure_ending();
      return true;
    }
    ctx_.PPR_REDUCTION = percent / 100.0;
    fortio::fwrite(ctx_.IOUTP, kReduction, percent);
    return true;
  }
  constexpr std::string_view kShortPrefix =
      "(/,/,1X,A,' ON LINE ',I4,' OF FILE ',A,' IS \"',A,'\": A PREFIX NEEDS 3 CHARACTERS;',/,"
      "1X,'A SHORTER ONE WOULD PUT BLANKS INTO THE FILE NAMES OF THE RUN CASES - STOPPING')";
  const std::array<std::string_view, 3> formats = {kObsBase, kPreBase, kParBase};
  for (std::size_t i = 0; i < prefixes_.size(); ++i) {
    Prefix& prefix = prefixes_[i];
    if (words.first != prefix.keyword) continue;
    if (words.second.size() < 3) {
      // MODFLOW-2000 reads a name-file entry word by word: a blank inside a name cuts it.
      fortio::fwrite(ctx_.IOUTP, kShortPrefix, prefix.keyword, line_number_, file_.trimmed(),
                     words.second);
      ierr_ = failure_ending();
      return true;
    }
    *prefix.value = std::string_view(words.second).substr(0, 3);
    prefix.given = true;
    fortio::fwrite(ctx_.IOUTP, formats[i], prefix.value->sub(1, 3));
    return true;
  }
  return false;
}

/// Two prefixes that agree in their three characters would make two run cases
/// write the same files.
bool PredictionFileReader::prefixes_distinct() {
  constexpr std::string_view kSame =
      "(/,/,1X,A,' AND ',A,' GIVE THE SAME FILE-NAME PREFIX \"',A,'\" - STOPPING')";
  constexpr std::string_view kStop = "('STOP EXECUTION (SPRD1PRD1RD)')";
  for (std::size_t i = 0; i < prefixes_.size(); ++i) {
    for (std::size_t j = i + 1; j < prefixes_.size(); ++j) {
      if (prefixes_[i].value->sub(1, 3) != prefixes_[j].value->sub(1, 3)) continue;
      fortio::fwrite(ctx_.IOUTP, kSame, prefixes_[i].keyword, prefixes_[j].keyword,
                     prefixes_[i].value->sub(1, 3));
      fortio::fwrite(ctx_.IOUTP, kStop);
      return false;
    }
  }
  return true;
}

/// Defaults for a missing FILENAMES block, or for the prefixes it left out.
int PredictionFileReader::end_of_file() {
  constexpr std::string_view kDefaults =
      "(/,3X,'\"FILENAMES\" BLOCK NOT FOUND IN FILE ',A,/,"
      "3X,'THE FOLLOWING DEFAULTS WILL BE USED: ',/,"
      "3X,'PREDICTIONS_ONLY:       \"PR_\"        ',/,"
      "3X,'OBSERVATIONS ONLY:      \"OB_\"        ',/,"
      "3X,'PARAMETER ESTIMATION:   \"PE_\"        ')";
  constexpr std::string_view kMissing =
      "(3X,A,' NOT FOUND IN FILE ',A,' - DEFAULT \"',A,'\" WILL BE USED')";
  constexpr std::string_view kNoBlock =
      "(/,/,1X,'NO \"START MF2K_DATA\" BLOCK IN PREDICTION INPUT FILE ',A,"
      "', WHICH MUST NAME THE MODFLOW NAME FILE - STOPPING')";
  constexpr std::string_view kNoNameFile =
      "(/,/,1X,'NO MODFLOW_NAME_FILE IN THE MF2K_DATA BLOCK OF PREDICTION INPUT FILE ',A,"
      "' - STOPPING')";
  // Without the MODFLOW-2000 name file nothing can run: said here, where its cause is.
  if (starts_ == 0) {
    fortio::fwrite(ctx_.IOUTP, kNoBlock, file_.trimmed());
    return failure_ending();
  }
  if (ctx_.MFNAM.blank()) {
    fortio::fwrite(ctx_.IOUTP, kNoNameFile, file_.trimmed());
    return failure_ending();
  }
  if (starts_ == 1) {
    fortio::fwrite(ctx_.IOUTP, kDefaults, file_);
    for (Prefix& prefix : prefixes_) *prefix.value = prefix.fallback;
  } else if (starts_ >= 2) {
    for (Prefix& prefix : prefixes_) {
      if (prefix.given) continue;
      *prefix.value = prefix.fallback;
      fortio::fwrite(ctx_.IOUTP, kMissing, prefix.keyword, file_.trimmed(), prefix.fallback);
    }
  }
  return prefixes_distinct() ? 0 : 1;
}

int PredictionFileReader::read() {
  constexpr std::string_view kOpenError = "(/,/,1X,'ERROR OPENING PREDICTION INPUT FILE ',A)";
  constexpr std::string_view kReading = "(/,1X,'READING PREDICTION INPUT FILE ',A)";
  if (fortio::open(unit_, file_.trimmed(), fortio::Status::Old) != 0) {
    fortio::fwrite(ctx_.IOUTP, kOpenError, file_.trimmed());
    return failure_ending();
  }
  fortio::fwrite(ctx_.IOUTP, kReading, file_);
  fortio::fwrite(fortio::kStdout, kReading, file_);
  for (;;) {
    const int ios = fortio::read_line(unit_, line_);
    if (ios < 0) return end_of_file();
    if (ios > 0) return failure_ending();
    ++line_number_;
    ++lines_read_;
    if (skipped(line_)) continue;
    const Next next = inside_ ? inside_block() : outside_block();
    if (next == Next::End) return end_of_file();
    if (next == Next::Stop) return ierr_;
  }
}

}  // namespace

void SPRD1PRD1RD(int& IERR, const Chars<200>& PRDFIL, int IUPRD, RunContext& ctx) {
  IERR = 0;
  PredictionFileReader reader(PRDFIL, IUPRD, ctx);
  IERR = reader.read();
}

}  // namespace kestraview::inputs
