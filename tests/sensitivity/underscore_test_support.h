// Shared set-up of the underscore-file tests: a scratch folder with copies of
// the result files MODFLOW-2000 1.19.01 wrote for the models tc1 and tc3, a
// listing file on unit 98, and a run context sized for the cases.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "state/context.h"
#include "fortio/fortio.h"
#include "tests/support/scratch.h"

namespace kestraview::testing_support {

namespace fs = std::filesystem;

using test_files::lines_of;
using test_files::read_text;
using test_files::write_text;

/// The scratch folder of a test, able to take copies of the fixture cases.
class ScratchFolder : public test_files::ScratchFolder {
 public:
  using test_files::ScratchFolder::ScratchFolder;
  /// Copies every fixture file `model`.* of tests/data/underscore as `base`.*.
  void copy_case(const std::string& model, const std::string& base) const {
    const fs::path data = fs::path(KV_TEST_DATA) / "underscore";
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(model + ".", 0) != 0) continue;
      fs::copy_file(entry.path(), path() / (base + name.substr(model.size())),
                    fs::copy_options::overwrite_existing);
    }
  }
};

/// Opens the listing file of a test on unit 98 and reads it back.
class Listing {
 public:
  explicit Listing(const fs::path& file) : file_(file) {
    fortio::open(kUnitListing, file.string(), fortio::Status::Growing);
  }
  ~Listing() { fortio::close(kUnitListing); }
  std::string text() {
    fortio::close(kUnitListing);
    return read_text(file_);
  }
  /// A fresh listing for what follows.
  void restart() { fortio::open(kUnitListing, file_.string(), fortio::Status::Growing); }

 private:
  fs::path file_;
};

/// Sizes `ctx` for NPRED predictions, NOBS observations and NPLIST parameters
/// (all with sensitivities) and creates the parameter and entry groups.
inline void size_context(RunContext& ctx, int npred, int nobs, int nplist, int mpr = 0) {
  ctx.NPRED = npred;
  ctx.NOBS = nobs;
  ctx.ND = npred + nobs;
  ctx.MPR = mpr;
  ctx.NTOT = ctx.ND + mpr;
  ctx.NPLIST = nplist;
  ctx.NPE = nplist;
  ctx.NPDIM = nplist > 0 ? nplist : 1;
  ctx.create_parameter_group();
  for (int k = 1; k <= nplist; ++k) {
    ctx.IPPTR(k) = k;
    ctx.ISENS(k) = 1;
  }
  ctx.create_entry_group(0);
}

/// Names entries `first`, `first`+1, ... after the records of the observation
/// file `os_file`, as heads of class `flag`.
inline void name_entries(RunContext& ctx, const fs::path& os_file, int first, char flag) {
  int i = first;
  for (const auto& line : lines_of(read_text(os_file))) {
    std::istringstream in(line);
    double simulated = 0.0, observed = 0.0;
    int plot = 0;
    std::string name;
    in >> simulated >> observed >> plot >> name;
    ctx.OBSNAM(i) = name;
    ctx.IPLOT(i) = plot;
    ctx.OBSFLG(i) = flag;
    ctx.OBSTYP(i) = "HEADS";
    ++i;
  }
}

}  // namespace kestraview::testing_support
