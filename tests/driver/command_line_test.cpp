/*
 * Checks how arguments become a CommandLine and how the program answers when it has nothing to
 * run. The first tests call parse_command_line directly and compare fields of its result, where a
 * usage error comes back as text in `error`. The later ones start the program in a scratch folder
 * and look at its exit status, its console and whether a listing appeared, then hold the help text
 * against the names of the result files. Messages are compared word for word, so rewording one
 * means changing it here too.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <memory>

#include "state/context.h"
#include "tests/driver/program_run.h"

namespace kestraview::driver {
namespace {

// A time limit of 0.0 and a thread count of 0 mean that the option was not given. Neither can be
// asked for: the parser demands a positive time and at least 1 thread.
struct LineCase {
  std::vector<std::string> args;
  double time_limit;
  int threads;
  std::string tail;
  bool help;
};

TEST(CommandLineTest, OptionsComeFirstAndTheRestNamesTheFile) {
  // Options are read from the front up to the first other word or a bare `--`, and what follows is
  // joined with blanks. So `run.nam --threads 2` is a tail as a whole and leaves threads at 0,
  // while `--` lets a file name begin with dashes.
  const LineCase cases[] = {
      {{}, 0.0, 0, "", false},
      {{"run.nam"}, 0.0, 0, "run.nam", false},
      {{"my", "run.nam"}, 0.0, 0, "my run.nam", false},
      {{"--time-limit", "60", "run.nam"}, 60.0, 0, "run.nam", false},
      {{"--time-limit=2.5", "--threads=4", "run.nam"}, 2.5, 4, "run.nam", false},
      {{"--threads", "1", "--", "--odd name"}, 0.0, 1, "--odd name", false},
      {{"run.nam", "--threads", "2"}, 0.0, 0, "run.nam --threads 2", false},
      {{"-h"}, 0.0, 0, "", true},
      {{"--help", "run.nam"}, 0.0, 0, "run.nam", true},
  };
  for (const LineCase& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.error, "") << c.tail;
    EXPECT_EQ(line.time_limit_seconds, c.time_limit) << c.tail;
    EXPECT_EQ(line.threads, c.threads) << c.tail;
    EXPECT_EQ(line.tail, c.tail);
    EXPECT_EQ(line.help, c.help) << c.tail;
  }
}

TEST(CommandLineTest, BadOptionsAreUsageErrors) {
  // An option without a value has a message of its own, apart from a value that is refused. `-5`
  // is taken as the value of --time-limit although it begins with a dash, `inf` is refused
  // although it reads as a number, and `2x` fails for the character after its digit.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--time-limit"}, "--time-limit needs a value"},
      {{"--time-limit", "-5"}, "--time-limit takes a positive number of seconds, not '-5'"},
      {{"--time-limit=abc"}, "--time-limit takes a positive number of seconds, not 'abc'"},
      {{"--time-limit=inf"}, "--time-limit takes a positive number of seconds, not 'inf'"},
      {{"--threads=0"}, "--threads takes a whole number from 1 to 4096, not '0'"},
      {{"--threads", "2x"}, "--threads takes a whole number from 1 to 4096, not '2x'"},
      {{"--worth-table", "csv"}, "--worth-table takes auto, text, npy or none, not 'csv'"},
      {{"--worth-table"}, "--worth-table needs a value"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(parse_command_line(args).error, error);
}

TEST(CommandLineTest, NonlinearIntervalsAndJobs) {
  struct Case {
    std::vector<std::string> args;
    bool nonlinear;
    std::vector<std::string> names;
    int jobs;
    std::string error;
  };
  // Names are optional and follow an equals sign: in `--nonlinear run.nam` the next word is not
  // taken as a name. Names are turned to upper case, so `p1` gives P1. A bad list still sets
  // `nonlinear` and keeps the names before the fault: `P1,,P2` leaves P1, while the message quotes
  // the whole list. A234567890123 has 13 characters, one over the limit.
  const Case cases[] = {
      {{"run.nam"}, false, {}, 0, ""},
      {{"--nonlinear", "run.nam"}, true, {}, 0, ""},
      {{"--nonlinear=p1,Head_07", "--jobs", "4", "run.nam"}, true, {"P1", "HEAD_07"}, 4, ""},
      {{"--jobs=2", "--nonlinear=P1", "run.nam"}, true, {"P1"}, 2, ""},
      {{"--nonlinear="}, true, {}, 0,
       "--nonlinear= takes prediction names (at most 12 characters) separated by commas, not ''"},
      {{"--nonlinear=P1,,P2"}, true, {"P1"}, 0,
       "--nonlinear= takes prediction names (at most 12 characters) separated by commas, not 'P1,,P2'"},
      {{"--nonlinear=A234567890123"}, true, {}, 0,
       "--nonlinear= takes prediction names (at most 12 characters) separated by commas, not 'A234567890123'"},
      {{"--jobs=0"}, false, {}, 0, "--jobs takes a whole number from 1 to 4096, not '0'"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    // The first argument labels a failure, so a row needs at least one argument.
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.nonlinear, c.nonlinear);
    EXPECT_EQ(line.nonlinear_names, c.names);
    EXPECT_EQ(line.jobs, c.jobs);
  }
}

TEST(CommandLineTest, GatherTakesNoValue) {
  // --gather can be combined with a list of names, and the name file still ends up in the tail.
  const CommandLine gather = parse_command_line({"--gather", "--nonlinear=P1", "run.nam"});
  EXPECT_EQ(gather.error, "");
  EXPECT_TRUE(gather.gather);
  EXPECT_EQ(gather.nonlinear_names, std::vector<std::string>{"P1"});
  EXPECT_EQ(gather.tail, "run.nam");
  EXPECT_FALSE(parse_command_line({"run.nam"}).gather);
  EXPECT_EQ(parse_command_line({"--gather=yes", "run.nam"}).error, "--gather takes no value");
}

// --limits-list takes the file of the commands; --search-limit the folder of
// one prepared search, alone.
TEST(CommandLineTest, LimitsListAndSearchLimit) {
  const CommandLine listed = parse_command_line({"--limits-list", "limits.txt", "--nonlinear=P1", "run.nam"});
  EXPECT_EQ(listed.error, "");
  EXPECT_EQ(listed.limits_list, "limits.txt");
  EXPECT_EQ(listed.tail, "run.nam");
  // The folder goes into search_limit and not into the tail; the rows below show that a name file
  // or --gather beside this option is an error.
  const CommandLine search = parse_command_line({"--search-limit=/runs/PR_tc1_nonlinear/1_TR12_CI-LOWER"});
  EXPECT_EQ(search.error, "");
  EXPECT_EQ(search.search_limit, "/runs/PR_tc1_nonlinear/1_TR12_CI-LOWER");
  // `--limits-list=` has a value, but an empty one, and so gets a different message from the
  // option standing last with nothing after it.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--limits-list"}, "--limits-list needs a value"},
      {{"--limits-list="}, "--limits-list needs a file name"},
      {{"--search-limit", "dir", "run.nam"},
       "--search-limit runs the search prepared in its folder and takes no program name file"},
      {{"--gather", "--search-limit", "dir"}, "--search-limit takes no other option of the nonlinear intervals"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_command_line(c.args).error, c.error) << c.args[0];
}

TEST(CommandLineTest, WorthTableNamesHowTheWorthOfEachDatumIsWritten) {
  using Table = RunContext::WorthTable;
  // Leaving the option out means the same as `auto`, and the word `npy` selects Binary. Other
  // words are refused, as the `csv` row among the usage errors shows.
  const std::pair<std::vector<std::string>, Table> cases[] = {
      {{"run.nam"}, Table::Automatic},          {{"--worth-table=auto", "run.nam"}, Table::Automatic},
      {{"--worth-table", "text", "run.nam"}, Table::Text}, {{"--worth-table=npy", "run.nam"}, Table::Binary},
      {{"--worth-table=none", "run.nam"}, Table::None},
  };
  for (const auto& [args, table] : cases) {
    const CommandLine line = parse_command_line(args);
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.worth_table, table) << args[0];
    EXPECT_EQ(line.tail, "run.nam");
  }
}

}  // namespace
}  // namespace kestraview::driver

namespace kestraview::driver {
namespace {

using testing::CaseFolder;
using testing::run_program;

// The informational options and usage errors answer on the console and leave
// the folder as it was: no listing file is created or replaced.
TEST(CommandLineProgramTest, HelpVersionAndUsageErrorsWriteNoListing) {
  // Help and version end with status 0, usage errors with 2. The rows that also name run.nam show
  // that these answers come first: the folder is not given such a file, and still the expected
  // text appears.
  struct Case {
    const char* args;
    int status;
    const char* console;  // a line the console shows
  } cases[] = {
      {"--help", 0, "Usage: kestraview [options] [--] [program-name-file]"},
      {"-h run.nam", 0, "  KESTRAVIEW.OUT         the listing, in the current folder"},
      {"--version", 0, "kestraview 1.0.0"},
      {"--frobnicate run.nam", 2, " unknown option --frobnicate"},
      {"--threads=0", 2, "Usage: kestraview [options] [--] [program-name-file]"},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps a listing written by one row from being blamed on the next.
    CaseFolder folder("cmdline");
    const auto out = run_program(folder, c.args);
    EXPECT_EQ(out.status, c.status) << c.args;
    // The added newline demands that the text ends its console line; what stands before it on that
    // line is not checked.
    EXPECT_NE(out.console.find(std::string(c.console) + "\n"), std::string::npos)
        << c.args << "\n" << out.console;
    EXPECT_FALSE(folder.exists("KESTRAVIEW.OUT")) << c.args;
  }
}

// The help names every kind of file a run writes and every kind of set.
TEST(CommandLineProgramTest, HelpNamesEveryFileARunWritesAndEverySetType) {
  const std::string help = usage_text();
  auto ctx = std::make_unique<RunContext>();  // blank bases: the names are their suffixes
  // The suffixes come from the program's own list, so a result file added there fails this test
  // until the help mentions it.
  for (const std::string& suffix : result_file_names(*ctx)) EXPECT_NE(help.find(suffix), std::string::npos) << suffix;
  // This list is kept by hand: a new option, set type or fixed file name is checked only once it
  // is added here.
  for (const char* word : {"KESTRAVIEW.OUT", "KESTRAVIEW.html", "KESTRAVIEW.json", "KESTRAVIEW.lock", ".console",
                           "CALIBRATION", "PREDICTION", "OMIT", "CANDIDATE", "KESTRAVIEW_MODFLOW", "--time-limit",
                           "--threads", "--worth-table", "--version", "--limits-list", "--search-limit"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace kestraview::driver
