/*
 * Turns the argument strings into one CommandLine value and supplies the help text.
 * parse_command_line walks the arguments from left to right, handles the plain flags itself and
 * hands each option with a value to apply_valued, which checks the text and stores the result.
 * Failure travels in the error field rather than by exception: parsing stops at the first bad
 * option, and the settings made before it stay in the returned value. Combinations of options are
 * judged only after the whole line has been read, so their order does not matter.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace kestraview::driver {

namespace {

/// A positive number of seconds (a decimal fraction allowed).
std::optional<double> seconds_value(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed, so "30s" fails because ptr stops at the s, while "0.5" and
  // "1e3" pass. The isfinite test is needed because from_chars also accepts "inf" and "nan", and a
  // nan would slip through the comparison with zero.
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0.0) return std::nullopt;
  return value;
}

/// A whole number from 1 to 4096.
std::optional<int> count_value(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Text too large for an int comes back as an error in ec, and an empty text does too, so neither
  // reaches the range test as a number. "8x" parses as 8 but leaves ptr before end and is refused.
  if (ec != std::errc() || ptr != end || value < 1 || value > 4096) return std::nullopt;
  return value;
}

/// Applies one option that takes a value; false (with `error` set) when it is bad.
bool apply_valued(CommandLine& line, const std::string& name, const std::string& value) {
  // Each branch below returns, so the order of the names does not matter, except that the count at
  // the end takes whatever name is left.
  if (name == "--time-limit") {
    const auto seconds = seconds_value(value);
    if (!seconds) line.error = "--time-limit takes a positive number of seconds, not '" + value + "'";
    else line.time_limit_seconds = *seconds;
    return seconds.has_value();
  }
  if (name == "--nonlinear") {
    // The flag is set for the list form as well as the bare one. What tells them apart afterwards
    // is nonlinear_names, which stays empty for the bare form.
    line.nonlinear = true;
    std::size_t start = 0;
    // The test is <= so that an empty piece at the end is still seen. For "a,b" (size 3) start
    // goes 0, 2, 4 and the loop ends after two names; for "a," (size 2) start reaches 2, the word
    // is empty and the list is refused. An empty value is refused in the same way on the first
    // pass.
    while (start <= value.size()) {
      // find gives npos when no comma is left, and min turns that into the end of the text, so the
      // last name is cut like the others and start = comma + 1 cannot wrap round to zero.
      const std::size_t comma = std::min(value.find(',', start), value.size());
      std::string word = value.substr(start, comma - start);
      // Names are stored in upper case, so "head1" and "HEAD1" give the same word. The cast to
      // unsigned char is required because toupper is undefined for negative values other than EOF,
      // which a plain char above 127 can be.
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (word.empty() || word.size() > 12) {
        line.error = "--nonlinear= takes prediction names (at most 12 characters) separated by commas, not '" +
                     value + "'";
        return false;
      }
      // Names are appended, so a repeated --nonlinear= adds to the earlier list, and a name given
      // twice is held twice.
      line.nonlinear_names.push_back(word);
      start = comma + 1;
    }
    return true;
  }
  if (name == "--worth-table") {
    using Table = RunContext::WorthTable;
    if (value == "auto") line.worth_table = Table::Automatic;
    else if (value == "text") line.worth_table = Table::Text;
    else if (value == "npy") line.worth_table = Table::Binary;
    else if (value == "none") line.worth_table = Table::None;
    else line.error = "--worth-table takes auto, text, npy or none, not '" + value + "'";
    // An empty error stands for success here. That works because parse_command_line returns at the
    // first error, so the field is always empty on entry; a caller that carried on after an error
    // would see good values reported as bad.
    return line.error.empty();
  }
  if (name == "--dfbetas-table") {
    using Table = RunContext::DfbetasTable;
    if (value == "auto") line.dfbetas_table = Table::Automatic;
    else if (value == "all") line.dfbetas_table = Table::All;
    else if (value == "large") line.dfbetas_table = Table::Large;
    else if (value == "none") line.dfbetas_table = Table::None;
    else line.error = "--dfbetas-table takes auto, all, large or none, not '" + value + "'";
    return line.error.empty();
  }
  if (name == "--limits-list" || name == "--search-limit") {
    // An empty value comes from a form such as "--limits-list=". It has to be refused because
    // parse_command_line reads an empty search_limit as the option not having been given.
    if (value.empty()) {
      line.error = name + " needs a file name";
      return false;
    }
    (name == "--limits-list" ? line.limits_list : line.search_limit) = value;
    return true;
  }
  // Only --threads and --jobs should get this far. Any name other than --jobs is stored as
  // threads, so an option added to the list in parse_command_line needs its own branch above this
  // point.
  const auto count = count_value(value);
  if (!count) line.error = name + " takes a whole number from 1 to 4096, not '" + value + "'";
  else (name == "--jobs" ? line.jobs : line.threads) = *count;
  return count.has_value();
}

}  // namespace

// Expects the arguments without the program's own path: index 0 is parsed like the rest, and a
// path there would end the options and become part of the tail. The caller has to look at error
// before using the other fields.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The marker itself is skipped, so that what follows goes into the tail even when it starts
    // with dashes, as in "-- --odd.nam".
    if (arg == "--") {
      ++i;
      break;
    }
    // Parsing goes on after help or version, so a later bad option can still set error alongside
    // the flag.
    if (arg == "-h" || arg == "--help") {
      line.help = true;
      continue;
    }
    if (arg == "--version") {
      line.version = true;
      continue;
    }
    // The first argument that does not start with two dashes ends the options without being
    // consumed. Everything from there on belongs to the tail, so "model.nam --jobs 4" sets no job
    // count.
    if (arg.rfind("--", 0) != 0) break;
    const std::size_t eq = arg.find('=');
    // Without an equals sign eq is npos and the name is the whole argument. Only the first equals
    // sign splits, so "--limits-list=a=b" has the value "a=b".
    const std::string name = arg.substr(0, eq);
    // The bare form never takes the next argument as its value: in "--nonlinear HEAD1" the word
    // HEAD1 starts the tail. Names must be joined with an equals sign.
    if (arg == "--nonlinear") {
      line.nonlinear = true;
      continue;
    }
    if (arg == "--gather") {
      line.gather = true;
      continue;
    }
    if (name == "--gather") {
      line.error = "--gather takes no value";
      return line;
    }
    // Unknown names are stopped before a value is looked for, so a misspelt option is reported as
    // unknown rather than as lacking a value.
    if (name != "--time-limit" && name != "--threads" && name != "--jobs" && name != "--worth-table" &&
        name != "--dfbetas-table" && name != "--limits-list" && name != "--search-limit" &&
        !(name == "--nonlinear" && eq != std::string::npos)) {
      line.error = "unknown option " + name;
      return line;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Advancing i consumes the next argument, so the loop does not read it again as an option.
      // It is taken whatever it looks like: "--jobs --gather" passes "--gather" to count_value,
      // which refuses it.
      value = args[++i];
    } else {
      line.error = name + " needs a value";
      return line;
    }
    if (!apply_valued(line, name, value)) return line;
  }
  // The remaining arguments are joined with single spaces, so an unquoted name containing a space
  // arrives whole: "my" and "run.nam" give "my run.nam". Keeping the starting index in first
  // avoids a leading space.
  for (std::size_t first = i; i < args.size(); ++i) {
    if (i > first) line.tail += ' ';
    line.tail += args[i];
  }
  // These checks need the finished line, since the conflicting option may stand on either side of
  // --search-limit and the tail is known only now. When both conflicts are present, the one about
  // the program name file is reported.
  if (!line.search_limit.empty() && !line.tail.empty()) {
    line.error = "--search-limit runs the search prepared in its folder and takes no program name file";
  } else if (!line.search_limit.empty() && (!line.limits_list.empty() || line.gather || line.nonlinear)) {
    line.error = "--search-limit takes no other option of the nonlinear intervals";
  }
  return line;
}

// The text is separate from the parser, so a new option, accepted word or default has to be
// entered here by hand as well. Adjacent literals join into one string, which is why each line
// carries its own newline.
std::string usage_text() {
  return "Usage: kestraview [options] [--] [program-name-file]\n"
         "\n"
         "Options:\n"
         "  --time-limit SECONDS  end any model run that takes longer (default: no limit)\n"
         "  --threads N           worker threads (default: the cores the process may use)\n"
         "  --nonlinear[=NAMES]   search the nonlinear confidence and prediction intervals of\n"
         "                        every prediction, or of those named (NAME,NAME,...)\n"
         "  --jobs N              model runs of the nonlinear searches at once (default: the\n"
         "                        cores the process may use)\n"
         "  --gather              nonlinear intervals, each limit taken from its folder when\n"
         "                        that holds the finished result of the same search, the\n"
         "                        others searched now (with --nonlinear=NAMES: of those)\n"
         "  --limits-list FILE    nonlinear intervals, each limit's search prepared in its\n"
         "                        folder but not run: FILE gets one command line per limit\n"
         "                        (for GNU parallel or a Slurm job array); --gather then\n"
         "                        writes the results\n"
         "  --search-limit DIR    run the one search --limits-list prepared in folder DIR\n"
         "                        (its command line in FILE); no program name file\n"
         "  --worth-table WHAT    the worth of each observation to each prediction in full:\n"
         "                        auto (text ._pwo up to 1,000,000 figures, default), text,\n"
         "                        npy (float32 ._pwo.npy with _pwo_rows.csv), none\n"
         "  --dfbetas-table WHAT  the DFBETAS of the calibration data (_dfbetas.csv): auto\n"
         "                        (every figure up to 1,000,000 of them, else the figures\n"
         "                        above 2/sqrt(n); default), all, large, none\n"
         "  -h, --help            print this text and exit\n"
         "  --version             print the version and exit\n"
         "  --                    end of the options; the rest names the program name file\n"
         "\n"
         "Without a program name file, kestraview asks for its name. It runs in the\n"
         "current folder, which holds the program name file.\n"
         "\n"
         "Files read:\n"
         "  the program name file  PRD and SETS lines, optional OBS/HOB/flow/ADV2/SEN/PES\n"
         "                         entries and replacement files for the predictions-only case\n"
         "  PRD                    the prediction input file: MODFLOW-2000 name file and\n"
         "                         command, the prefixes of the run cases (OB_, PR_, PE_);\n"
         "                         ERROR_VARIANCE 1 takes the error variance as 1 for the\n"
         "                         intervals and the worth of data\n"
         "  SETS                   the sets of plot symbols: CALIBRATION, PREDICTION, OMIT,\n"
         "                         CANDIDATE (data not yet collected)\n"
         "  the MODFLOW-2000 name file and the files it cites (OBS, HOB, DROB, RVOB,\n"
         "  GBOB, CHOB, ADV2, SEN, PES, DIS)\n"
         "\n"
         "Files written:\n"
         "  KESTRAVIEW.OUT         the listing, in the current folder\n"
         "  KESTRAVIEW.html        the report, a page for any browser (works offline)\n"
         "  KESTRAVIEW.json        the summary for scripts: settings, exit status, error,\n"
         "                         model runs, counts, notes and the files written\n"
         "  OB_<outnam>.NAM, PR_<outnam>.NAM, PE_<outnam>.NAM\n"
         "                         the name files of the run cases, in the current folder\n"
         "  OB_<file>, PR_<file>, PE_<file>\n"
         "                         the case's OBS, observation, SEN and PES files, beside\n"
         "                         the model's own (PE_<sen file>: the calibrated values)\n"
         "  <case name file>.console  MODFLOW-2000's console output of the case\n"
         "  PR_<outnam>._spp ._spr ._sps  scaled prediction sensitivities\n"
         "  PR_<outnam>._pun ._pws ._ppc ._ppr  linear uncertainty of the predictions\n"
         "  PR_<outnam>._pwo ._pwc  worth of each observation and of each candidate\n"
         "  PR_<outnam>._pnl ._pnb  nonlinear limits of the predictions and the parameter\n"
         "                         values at each (--nonlinear); each limit's search in\n"
         "                         PR_<outnam>_nonlinear/<n>_<name>_<limit>/, what it was\n"
         "                         asked and found in KESTRAVIEW.limit there (--gather)\n"
         "                         (--limits-list: the search prepared in KESTRAVIEW.search\n"
         "                         there, the run's state in PR_<outnam>_nonlinear/\n"
         "                         KESTRAVIEW.state)\n"
         "  PR_<outnam>._pwo.npy _pwo_rows.csv _pwo_columns.csv  the same for each\n"
         "                         observation as float32 (--worth-table npy)\n"
         "  OB_<outnam>._obw ._obo ._obr, PR_<outnam>._prw ._pro ._prr  set summaries\n"
         "  CSV tables, PR_<outnam> or OB_<outnam> then:\n"
         "    _observations.csv _predictions.csv _uncertainty.csv _set_worth.csv\n"
         "    _contributions.csv _ppr.csv _data_worth.csv _largest_worth.csv\n"
         "    _scaled_sensitivities.csv _css.csv _correlation.csv _calibration_correlation.csv\n"
         "    _set_statistics.csv\n"
         "    _candidate_worth.csv _candidates_chosen.csv _nonlinear.csv\n"
         "    _influence.csv _dfbetas.csv (calibration diagnostics of each datum)\n"
         "  KESTRAVIEW.lock, OB_KESTRAVIEW.lock, ...  the locks of the run (empty)\n"
         "\n"
         "The environment variable KESTRAVIEW_MODFLOW, when set, names the program that\n"
         "runs MODFLOW-2000 in place of the command of the prediction input file.\n"
         "Exit status: 0 normal, 1 error, 2 usage error, 3 model run failed,\n"
         "4 a model run of a nonlinear search failed, 100 fatal report,\n"
         "128+n interrupted by signal n.\n";
}

}  // namespace kestraview::driver
