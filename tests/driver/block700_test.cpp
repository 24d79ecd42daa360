// Block 700 and the ends of a run, called inside the test with the listing
// file on a file of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "driver/kestraview.h"
#include "fortio/fortio.h"

namespace kestraview::driver {
namespace {

namespace fs = std::filesystem;

/// The listing file of one test on unit 98, read back after the stop.
class Listing {
 public:
  // The test's name and the process id make up the file name, so tests running at the same time in
  // separate processes do not write to one listing. GoogleTest's ASSERT macros cannot stand in a
  // constructor, so a failed open is recorded and the test goes on.
  explicit Listing(const std::string& name)
      : path_(fs::temp_directory_path() / ("kv_listing_" + name + "_" + std::to_string(::getpid()))) {
    EXPECT_EQ(fortio::open(kUnitListing, path_.string(), fortio::Status::Growing), 0);
  }
  // The unit is closed a second time here when text() has been called, and it is closed before the
  // removal because Windows does not delete an open file.
  ~Listing() {
    fortio::close(kUnitListing);
    fs::remove(path_);
  }
  // Closes the unit before reading, so that buffered output is in the file. Call it last: checks
  // on the open unit, such as the one after error_exit, have to come before it.
  std::string text() {
    fortio::close(kUnitListing);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path path_;
};

/// Runs `end` and returns the stop it ends with.
template <class F>
fortio::ProgramStop stop_of(F&& end) {
  try {
    end();
  } catch (const fortio::ProgramStop& stop) {
    // Other exception types are not caught here: they reach GoogleTest and fail the test.
    return stop;
  }
  ADD_FAILURE() << "no program stop";
  // Status -1 matches neither the 0 nor the 1 that callers expect, so their own checks fail as
  // well.
  return fortio::ProgramStop(-1);
}

// Padding the label to 69 characters puts the group in column 70: the 45 characters of the MAXITER
// = 0 observations label get 24 blanks. A label longer than 69 would be cut by the same resize.
std::string at_column_70(const std::string& label, const std::string& group) {
  std::string line = label;
  line.resize(69, ' ');
  return line + group + "\n";
}

const std::string kSummaryBanner =
    "======================      RUN FILES SUMMARY      =========================\n\n";
const std::string kClosing =
    "\n======================= PREDICTIVE ANALYSIS COMPLETE =======================\n" +
    std::string(76, '=') + "\n";

// `groups` is the exact text expected between the banner and the closing lines. `name` becomes
// part of the listing's file name and of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct SummaryCase {
  std::string name;
  int runtype;
  int maxiter;
  std::string groups;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SummaryCase; without it a failure would print the struct's raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class RunFilesSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(RunFilesSummary, GroupsInColumn70AndNormalEnd) {
  const SummaryCase& c = GetParam();
  RunContext ctx;
  ctx.RUNTYPE = c.runtype;
  ctx.MAXITER = c.maxiter;
  ctx.OBSBASE = "OB_run1";
  ctx.PREBASE = "  PR_run1";  // left-adjusted before use
  ctx.PESBASE = "out/PE_run1";
  Listing listing("summary_" + c.name);
  const fortio::ProgramStop stop = stop_of([&] { block700(ctx); });
  EXPECT_EQ(stop.status(), 0);
  EXPECT_EQ(stop.console(), "NORMAL TERMINATION OF KESTRA-VIEW");
  EXPECT_EQ(listing.text(), kSummaryBanner + c.groups + kClosing);
}

// MAXITER matters in the rows of run type 3: 0 gives a heading and two groups, 5 puts the
// calibration's group before those two, and -1 leaves nothing between banner and closing.
INSTANTIATE_TEST_SUITE_P(
    RunTypes, RunFilesSummary,
    ::testing::Values(
        SummaryCase{"Observation", 1, 0,
                    at_column_70(" \"OBSERVATION\" RUNTYPE OUTPUT FILES", "OB_run1.*") +
                        at_column_70(" \"OBSERVATION\" RUNTYPE OUTPUT FILES", "PR_run1.*")},
        SummaryCase{"Sensitivity", 2, 0,
                    at_column_70(" \"SENSITIVITY\" RUNTYPE OUTPUT FILES", "OB_run1.*") +
                        at_column_70(" \"SENSITIVITY\" RUNTYPE OUTPUT FILES", "PR_run1.*")},
        SummaryCase{"MaxIterZero", 3, 0,
                    " \"MAXITER = 0\" RUNTYPE OUTPUT FILES\n" +
                        at_column_70("   \"MAXITER = 0\" RUN OUTPUTS FOR OBSERVATIONS", "OB_run1.*") +
                        at_column_70("   \"MAXITER = 0\" RUN OUTPUTS FOR PREDICTIONS", "PR_run1.*")},
        SummaryCase{"Calibration", 3, 5,
                    " RUNTYPE = \"CALIBRATION\"\n" +
                        at_column_70("   \"CALIBRATION\" RUN OUTPUT (OBSERVATIONS ONLY)", "out/PE_run1.*") +
                        at_column_70("   \"MAXITER = 0\" RUN OUTPUTS FOR OBSERVATIONS", "OB_run1.*") +
                        at_column_70("   \"MAXITER = 0\" RUN OUTPUTS FOR PREDICTIONS", "PR_run1.*")},
        SummaryCase{"NegativeMaxIter", 3, -1, ""}),
    [](const auto& info) { return info.param.name; });

TEST(RunEnds, ErrorExitReleasesGroupsAndClosesPackageFiles) {
  RunContext ctx;
  ctx.NSETS = 2;
  ctx.create_set_group();
  ctx.create_parameter_group();
  Listing listing("error_exit");
  const fs::path package = fs::temp_directory_path() / ("kv_package_" + std::to_string(::getpid()));
  // ASSERT ends the test if the file cannot be opened; otherwise the later check that unit 30 is
  // no longer connected would pass without proving anything.
  ASSERT_EQ(fortio::open(30, package.string(), fortio::Status::Replace), 0);
  // This entry is what ties unit 30 to the context, the one argument that error_exit gets.
  ctx.IUNIT[slot::SEN] = 30;
  const fortio::ProgramStop stop = stop_of([&] { error_exit(ctx); });
  EXPECT_EQ(stop.status(), 1);
  EXPECT_EQ(stop.console(), "KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT");
  EXPECT_FALSE(ctx.sets_created);
  EXPECT_FALSE(ctx.parameters_created);
  EXPECT_FALSE(fortio::is_connected(30));
  EXPECT_TRUE(fortio::is_connected(kUnitListing));  // closed by the stop itself, not here
  EXPECT_EQ(listing.text(), "");  // no deallocation message
  fs::remove(package);
}

TEST(RunEnds, AllocationFailureWritesItsMessageOnce) {
  RunContext ctx;
  Listing listing("allocation");
  // The callback throws at once, which takes the path of a failed allocation without using up
  // memory. The whole listing is compared, so a message written twice would fail.
  const fortio::ProgramStop stop =
      stop_of([&] { create_group(ctx, [] { throw std::bad_alloc(); }); });
  EXPECT_EQ(stop.status(), 1);
  EXPECT_EQ(stop.console(), "KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT");
  EXPECT_EQ(listing.text(), "\n\n ERROR ALLOCATING ARRAYS - STOPPING (KESTRAVIEW)\n");
}

TEST(RunEnds, ReleaseFailure) {
  RunContext ctx;
  Listing listing("release");
  const fortio::ProgramStop stop = stop_of([&] { release_failure(ctx); });
  EXPECT_EQ(stop.status(), 1);
  EXPECT_EQ(stop.console(), "KESTRA-VIEW TERMINATED WITH ERRORS - CHECK KESTRAVIEW.OUT");
  EXPECT_EQ(listing.text(), "\n ERROR DEALLOCATING ARRAYS - STOPPING (KESTRAVIEW)\n");
}

TEST(RunEnds, ImmediateStopHasNoTerminationLine) {
  const fortio::ProgramStop stop = stop_of([] { immediate_stop(); });
  // Just a nonzero status is required, unlike the exact 1 of the other error ends.
  EXPECT_NE(stop.status(), 0);
  EXPECT_EQ(stop.console(), "");
}

TEST(RunEnds, CommandTailJoinsTheArguments) {
  EXPECT_EQ(command_tail({}), "");
  EXPECT_EQ(command_tail({"run.nam", "extra"}), "run.nam extra");
  // Joined, the arguments have 150 + 1 + 100 = 251 characters; the tail is cut to 200.
  EXPECT_EQ(command_tail({std::string(150, 'a'), std::string(100, 'b')}).size(), 200u);
}

}  // namespace
}  // namespace kestraview::driver
