// The prediction-uncertainty step on a large problem: N calibration entries
// (half heads with weights of their own, half flows in full weight blocks of
// 50), P parameters, Z predictions and C candidates (half with weights of their
// own, half in blocks of 50). Times forming A, the figures of every prediction
// and set, the worth of each entry, the candidates and their greedy choice,
// and, beside it, one reading of result files holding what the model would
// write for these entries (N + C + Z records of P sensitivities, in the
// format of "._su", converted with std::from_chars). Prints the peak memory
// beside the size of SENS (8·(N + C + Z)·P bytes). Then the whole step as a
// run makes it (gathering from the run state, the listing section and the five
// files), on N head observations (weights of their own: the run state keeps
// the flow weight matrix whole, which 10^5 flows would not fit).
//
// Usage: uncertainty_bench [entries] [parameters] [predictions] [candidates] [--no-sets]
//        (defaults 100000 100 10 1000; --no-sets leaves out the worth of the sets)
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timer.h"
#include "fortio/fortio.h"
#include "sets/sets.h"
#include "analysis/uncertainty.h"
#include "analysis/uncertainty_run.h"
#include "state/context.h"
#include "tests/test_temp.h"

namespace {

using kestraview::bench::Stopwatch;
using namespace kestraview::analysis;
using kestraview::sets::kCandidateClass;
using kestraview::sets::kCandidateSetType;
namespace fs = std::filesystem;

constexpr int kBlock = 50;

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

/// A covariance block of order n: unit variances, correlation 0.3 between neighbours.
Eigen::MatrixXd block_weights(int n) {
  Eigen::MatrixXd c = Eigen::MatrixXd::Identity(n, n);
  for (int k = 0; k + 1 < n; ++k) c(k, k + 1) = c(k + 1, k) = 0.3;
  return c.inverse();
}

struct Problem {
  std::vector<double> sens;  // column per row, as SENS holds them
  UncertaintyInput in;
};

void add_rows(Problem& pb, int count, bool candidate, std::mt19937& rng, int npe, int base) {
  std::normal_distribution<double> normal;
  const Eigen::MatrixXd w = block_weights(kBlock);
  const int singles = count / 2;
  for (int k = 0; k < count; ++k) {
    DataRow d;
    d.entry = base + k;
    d.set = candidate ? 3 : 1 + (k % 2);
    d.calibration = !candidate;
    d.candidate = candidate;
    d.residual = 0.1 * normal(rng);
    pb.in.rows.push_back(d);
  }
  const int first = static_cast<int>(pb.in.rows.size()) - count;
  for (int k = 0; k < singles; ++k) {
    pb.in.groups.emplace_back(first + k, 1.0);
  }
  for (int k = singles; k < count; k += kBlock) {
    std::vector<int> rows;
    for (int j = k; j < std::min(count, k + kBlock); ++j) rows.push_back(first + j);
    const int n = static_cast<int>(rows.size());
    pb.in.groups.emplace_back(std::move(rows), n == kBlock ? w : block_weights(n));
  }
  (void)npe;
}

Problem make_problem(int n, int npe, int npred, int ncand) {
  Problem pb;
  std::mt19937 rng(12345);
  pb.in.npe = npe;
  for (int p = 1; p <= npe; ++p) pb.in.parameter_names.push_back("P" + std::to_string(p));
  add_rows(pb, n, false, rng, npe, 1);
  add_rows(pb, ncand, true, rng, npe, n + 1);
  const std::size_t total = pb.in.rows.size() + static_cast<std::size_t>(npred);
  pb.sens.resize(total * static_cast<std::size_t>(npe));
  std::normal_distribution<double> normal;
  for (double& v : pb.sens) v = normal(rng);
  for (std::size_t r = 0; r < pb.in.rows.size(); ++r)
    pb.in.rows[r].x = pb.sens.data() + r * static_cast<std::size_t>(npe);
  for (int z = 0; z < npred; ++z) {
    PredictionRow p;
    p.entry = n + ncand + z + 1;
    p.set = 4;
    p.value = 1.0;
    p.weight = 4.0;
    p.x = pb.sens.data() + (pb.in.rows.size() + static_cast<std::size_t>(z)) * static_cast<std::size_t>(npe);
    pb.in.predictions.push_back(p);
  }
  pb.in.calibration_sets = {1, 2};
  pb.in.candidate_sets = {3};
  return pb;
}

/// Result records as the model writes its sensitivities: name, then P values (1P,E13.6).
fs::path write_result_file(const Problem& pb, int npe) {
  const fs::path file = kestraview::testing::test_temp_directory() / "uncertainty_bench._su";
  std::FILE* f = std::fopen(file.c_str(), "w");
  const std::size_t records = pb.sens.size() / static_cast<std::size_t>(npe);
  for (std::size_t r = 0; r < records; ++r) {
    std::fprintf(f, "O%-11zu", r + 1);
    for (int p = 0; p < npe; ++p) std::fprintf(f, " %13.6E", pb.sens[r * static_cast<std::size_t>(npe) + static_cast<std::size_t>(p)]);
    std::fputc('\n', f);
  }
  std::fclose(f);
  return file;
}

/// One reading of the result file: 4 MiB blocks, every number through std::from_chars.
double read_once(const fs::path& file, double& checksum) {
  const Stopwatch w;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(4u << 20);
  std::string carry;
  checksum = 0.0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::string text = carry + std::string(buf.data(), static_cast<std::size_t>(in.gcount()));
    const std::size_t cut = text.find_last_of(" \n");
    carry = cut == std::string::npos ? text : text.substr(cut + 1);
    const char* p = text.data();
    const char* end = text.data() + (cut == std::string::npos ? 0 : cut + 1);
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\n')) ++p;
      const char* q = p;
      while (q < end && *q != ' ' && *q != '\n') ++q;
      double v = 0.0;
      if (std::from_chars(p, q, v).ec == std::errc()) checksum += v;
      p = q;
    }
  }
  return w.cpu_seconds();
}

/// The run state of N heads (two calibration sets), Z head predictions and C candidate heads.
void fill_run(kestraview::RunContext& ctx, const Problem& pb, int n, int npe, int npred, int ncand) {
  ctx.NSETS = 4;
  ctx.create_set_group();
  const char* names[] = {"WELLS", "SPRINGS", "NEWWELLS", "FUTURE"};
  const int types[] = {1, 1, kCandidateSetType, 2};
  for (int s = 1; s <= 4; ++s) {
    ctx.SETNAM(s) = names[s - 1];
    ctx.ISETTYPE(s) = types[s - 1];
    ctx.ISYMBOL(s) = 1;
    ctx.IPLOTSYM(s, 1) = s;
  }
  ctx.NPLIST = ctx.NPE = ctx.NPDIM = npe;
  ctx.create_parameter_group();
  for (int p = 1; p <= npe; ++p) {
    ctx.PARNAMU(p) = "P" + std::to_string(p);
    ctx.IPPTR(p) = p;
  }
  ctx.ND = ctx.NTOT = n + ncand + npred;
  ctx.create_entry_group(0);
  for (int i = 1; i <= ctx.ND; ++i) {
    const bool pred = i > n + ncand, cand = i > n && !pred;
    ctx.OBSNAM(i) = (pred ? "Z" : cand ? "C" : "H") + std::to_string(i);
    ctx.OBSTYP(i) = "HEADS";
    ctx.OBSFLG(i) = pred ? 'P' : cand ? kCandidateClass : 'C';
    ctx.IPLOT(i) = pred ? 4 : cand ? 3 : 1 + (i % 2);
    ctx.HWT(i) = 1.0f;
    ctx.RESV(i) = static_cast<float>(0.1 * std::sin(i));
    ctx.SIMV(i) = 1.0f;
    ctx.STAT(i) = 0.5f;
    ctx.ISTATFLG(i) = 1;
    const double* x = pb.sens.data() + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(npe);
    std::copy(x, x + npe, ctx.SENS.column(static_cast<std::size_t>(i)));
  }
  ctx.PREBASE = (kestraview::testing::test_temp_directory() / "bench_PR").string();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int npe = argc > 2 ? std::atoi(argv[2]) : 100;
  const int npred = argc > 3 ? std::atoi(argv[3]) : 10;
  const int ncand = argc > 4 ? std::atoi(argv[4]) : 1000;
  Problem pb = make_problem(n, npe, npred, ncand);
  if (argc > 5 && std::string(argv[5]) == "--no-sets") pb.in.calibration_sets.clear(), pb.in.candidate_sets.clear();
  const double sens_mib = static_cast<double>(pb.sens.size()) * 8.0 / (1024.0 * 1024.0);
  const double before = peak_mib();
  std::printf("uncertainty_bench: %d entries (flows in full blocks of %d), %d parameters, %d predictions, %d candidates\n",
              n, kBlock, npe, npred, ncand);

  // Each timing is the least CPU time of three runs: the machine is shared.
  double t_form = 1e300, t_figures = 1e300, t_read = 1e300;
  UncertaintyResult r;
  for (int run = 0; run < 3; ++run) {
    const Stopwatch form;
    const CalibrationInformation info = calibration_information(pb.in);
    t_form = std::min(t_form, form.cpu_seconds());
    const Stopwatch figures;
    double sum = 0.0;
    r = compute_uncertainty(pb.in, info, [&sum](std::span<const EntryWorth> batch) {
      for (const EntryWorth& e : batch)
        if (!e.by_prediction.empty() && e.by_prediction[0]) sum += *e.by_prediction[0];
    });
    t_figures = std::min(t_figures, figures.cpu_seconds());
  }
  const double t_all = t_form + t_figures;

  const fs::path file = write_result_file(pb, npe);
  double checksum = 0.0;
  for (int run = 0; run < 3; ++run) t_read = std::min(t_read, read_once(file, checksum));
  const auto bytes = fs::file_size(file);
  fs::remove(file);

  std::printf("  CPU seconds, least of three runs:\n");
  std::printf("  forming A (X^T W X, by set)          %8.3f s\n", t_form);
  std::printf("  every figure (s_z, intervals, sets,\n"
              "   entry worth, candidates, greedy)   %8.3f s\n", t_figures);
  std::printf("  whole uncertainty step               %8.3f s\n", t_all);
  std::printf("  reading the result file once         %8.3f s (%.0f MB, %.3g checksum)\n", t_read,
              static_cast<double>(bytes) / 1e6, checksum);
  std::printf("  ratio step / reading                 %8.2f\n", t_all / t_read);
  std::printf("  peak memory %.0f MiB (%.0f MiB before the step; SENS %.0f MiB)\n", peak_mib(), before,
              sens_mib);
  {
    // The whole step as a run makes it, heads only.
    kestraview::RunContext ctx;
    fill_run(ctx, pb, n, npe, npred, ncand);
    const int listing = 97;
    kestraview::fortio::open(listing, (kestraview::testing::test_temp_directory() / "bench.lst").string(),
                 kestraview::fortio::Status::Replace);
    ctx.IOUTP = listing;
    double t_run = 1e300;
    for (int run = 0; run < 3; ++run) {
      const Stopwatch w;
      int IERR = 0;
      kestraview::analysis::write_prediction_uncertainty(IERR, ctx);
      t_run = std::min(t_run, w.cpu_seconds());
    }
    kestraview::fortio::close(listing);
    const auto pwo = fs::file_size(std::string(ctx.PREBASE.trimmed()) + "._pwo");
    std::printf("  the step as a run makes it (heads, listing, five files, ._pwo %.0f MB) %6.3f s\n",
                static_cast<double>(pwo) / 1e6, t_run);
    std::printf("  ratio run step / reading             %8.2f\n", t_run / t_read);
  }
  std::printf("  entry worth ranked %zu, candidate figures %zu, greedy steps of prediction 1: %zu, s_z = %.6g\n",
              r.predictions.empty() ? 0 : r.predictions[0].largest_worth.size(), r.candidate_worth.size(), r.predictions.empty() ? 0 : r.predictions[0].greedy.size(),
              r.predictions.empty() || !r.predictions[0].sd ? 0.0 : *r.predictions[0].sd);
  return 0;
}
