// Support of the underscore-file harnesses: the result files MODFLOW-2000
// 1.19.01 wrote for tc1 stand as the predictions-only (PR_m), the
// observations-only (OB_m) and the calibration case (PE_m) of a run with
// sensitivities; an input replaces one of them and the reader reads the
// results as block 600 (or, for the parameter file, block 500) does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "fortio/fortio.h"
#include "fortio/stop.h"
#include "fuzz/fuzz_support.h"
#include "sensitivity/underscore.h"

namespace kestraview::fuzz {

/// The files of tc1 under the three case bases, as written by the model.
inline const std::map<std::string, std::string>& result_files() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> out;
    const fs::path data = fs::path(KV_TEST_DATA) / "underscore";
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("tc1.", 0) != 0) continue;
      for (const char* base : {"PR_m", "OB_m", "PE_m"}) {
        out[base + name.substr(3)] = test_files::read_text(entry.path());
      }
    }
    return out;
  }();
  return files;
}

/// A run context with tc1's 35 entries as predictions (1..35) and as
/// observations (36..70), all heads, and its nine parameters.
inline std::unique_ptr<RunContext> tc1_context() {
  static const char* const kParameters[] = {"WELLS_TR", "RCH_ZONE_1", "RCH_ZONE_2", "RIVERS", "SS_1",
                                            "HK_1",     "VERT_K_CB",  "SS_2",       "HK_2"};
  auto ctx = std::make_unique<RunContext>();
  ctx->NPRED = ctx->NOBS = 35;
  ctx->ND = ctx->NTOT = 70;
  ctx->NPLIST = ctx->NPE = ctx->NPDIM = 9;
  ctx->create_parameter_group();
  for (int k = 1; k <= 9; ++k) {
    ctx->IPPTR(k) = k;
    ctx->ISENS(k) = 1;
    ctx->PARNAM(k) = kParameters[k - 1];
  }
  ctx->create_entry_group(0);
  std::istringstream os(result_files().at("OB_m._os"));
  std::string line;
  for (int i = 1; i <= 35 && std::getline(os, line); ++i) {
    std::istringstream in(line);
    double simulated = 0.0, observed = 0.0;
    int plot = 0;
    std::string name;
    in >> simulated >> observed >> plot >> name;
    for (const int j : {i, i + 35}) {
      ctx->OBSNAM(j) = name;
      ctx->IPLOT(j) = plot;
      ctx->OBSTYP(j) = "HEADS";
      ctx->OBSFLG(j) = j <= 35 ? 'P' : 'O';
    }
  }
  ctx->PREBASE = "PR_m";
  ctx->OBSBASE = "OB_m";
  ctx->PESBASE = "PE_m";
  return ctx;
}

/// Reads the results in `mode` (2: observation and sensitivity files of both
/// cases; 4: the calibration case's parameter file) with `file` holding `text`.
inline void read_results(const std::string& harness, const std::string& file, const std::string& text, int mode) {
  enter_scratch_folder(harness);
  for (const auto& [name, content] : result_files()) {
    if (name == file || !fs::exists(name)) e2e::write_text(name, name == file ? text : content);
  }
  auto ctx = tc1_context();
  try {
    fortio::open(ctx->IOUTP, "KESTRAVIEW.OUT", fortio::Status::Replace);
    float sswr = 0.0f;
    sensitivity::SPRD1OBS1US(ctx->IERR, mode, *ctx, sswr);
    if (ctx->IERR == 0 && mode != 4) {
      sensitivity::pair_results_with_entries(*ctx);
      sensitivity::order_results_by_entry(*ctx);
    }
  } catch (const fortio::ProgramStop&) {
  }
  fortio::close_all_units();
  if (file != "KESTRAVIEW.OUT") e2e::write_text(file, result_files().at(file));
}

}  // namespace kestraview::fuzz
