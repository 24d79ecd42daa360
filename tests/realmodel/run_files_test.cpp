// What a whole job with the real MODFLOW-2000 tells the modeller about its
// files: KESTRAVIEW.json lists exactly the files that KESTRAVIEW wrote.
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "report/report.h"
#include "tests/realmodel/real_model.h"

namespace kestraview::realmodel {
namespace {

using Stamps = std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>>;

/// Every file of the job's run/ and data/ folders, as "run/NAME" or "data/NAME".
Stamps stamps_of(const Job& job) {
  Stamps stamps;
  for (const char* part : {"run", "data"})
    for (const auto& e : fs::directory_iterator(job.path() / part))
      if (e.is_regular_file())
        stamps[std::string(part) + "/" + e.path().filename().string()] = {e.last_write_time(), e.file_size()};
  return stamps;
}

/// The files that the recorded runs of the model wrote in the run folder.
std::set<std::string> model_files(const std::string& recorded_job) {
  std::set<std::string> files;
  for (const auto& c : fs::directory_iterator(recorded_jobs() / recorded_job / "recorded"))
    if (c.is_directory())
      for (const auto& f : fs::directory_iterator(c.path())) files.insert("run/" + f.path().filename().string());
  return files;
}

/// The "files" of KESTRAVIEW.json, as "run/NAME" or "data/NAME".
std::set<std::string> json_files(const fs::path& summary) {
  const std::string text = read_text(summary);
  std::set<std::string> files;
  const std::size_t at = text.find("\"files\":[");
  if (at == std::string::npos) return files;
  const std::size_t end = text.find(']', at);
  std::size_t i = text.find('"', at + 9);
  while (i != std::string::npos && i < end) {
    const std::size_t j = text.find('"', i + 1);
    std::string name = text.substr(i + 1, j - i - 1);
    files.insert(name.rfind("../data/", 0) == 0 ? "data/" + name.substr(8) : "run/" + name);
    i = text.find('"', j + 1);
  }
  return files;
}

TEST(RunFiles, TheSummaryListsExactlyTheFilesKestraviewWrote) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job job("files");
  job.copy_recorded("tc2");
  const Stamps before = stamps_of(job);
  // Files written in the same clock tick as the copies must still count as changed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Outcome out = job.run_with(mf2k, "tc2.kvn");
  ASSERT_EQ(out.status, 0) << out.console;
  // The console's end says where to look.
  EXPECT_TRUE(out.console.ends_with(std::string(report::kReportLine) + "\nNORMAL TERMINATION OF KESTRA-VIEW\n"))
      << out.console;

  const std::set<std::string> by_model = model_files("tc2");
  std::set<std::string> wrote;
  for (const auto& [name, stamp] : stamps_of(job)) {
    const auto was = before.find(name);
    if (was != before.end() && was->second == stamp) continue;
    if (by_model.count(name) != 0 || name.ends_with(".lock") || name == "run/kestraview.console") continue;
    wrote.insert(name);
  }
  const std::set<std::string> listed = json_files(job.run() / "KESTRAVIEW.json");
  EXPECT_EQ(listed, wrote);
  // What the run's inputs are is never listed as written; what the cases need is.
  for (const char* input : {"data/tc2.ogb", "data/tc2.pes", "data/tc2.sen"}) EXPECT_EQ(listed.count(input), 0u) << input;
  for (const char* output : {"data/PE_tc2.pes", "data/PE_tc2.sen", "run/PR_tc2._pwo", "run/PR_tc2._pwc"})
    EXPECT_EQ(listed.count(output), 1u) << output;
}

TEST(RunFiles, TheCorrelationTableHoldsOneExactlyOnItsDiagonal) {
  KV_REAL_MODEL_OR_SKIP(mf2k);
  Job job("correlation");
  job.copy_recorded("tc2");
  ASSERT_EQ(job.run_with(mf2k, "tc2.kvn").status, 0);
  const std::vector<std::string> rows = lines_of(read_text(job.run() / "OB_tc2_correlation.csv"));
  ASSERT_GT(rows.size(), 2u);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<std::string> fields;
    std::stringstream ss(rows[r]);
    for (std::string f; std::getline(ss, f, ',');) fields.push_back(f.substr(0, f.find('\r')));
    ASSERT_GT(fields.size(), r) << rows[r];
    EXPECT_EQ(fields[r], "1") << rows[r];
  }
}

// A model that never starts leaves no empty DATA(BINARY) file of the name file behind.
TEST(RunFiles, AModelThatNeverStartsLeavesNoDataFile) {
  Job job("never_started");
  job.copy_recorded("tc2");
  const Outcome out = job.run_with((job.path() / "no-such-mf2k").string(), "tc2.kvn");
  EXPECT_EQ(out.status, 3) << out.console;
  EXPECT_FALSE(fs::exists(job.run() / "tc2.bin"));
}

}  // namespace
}  // namespace kestraview::realmodel
