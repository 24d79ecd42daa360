// Shared set-up of the underscore-file tests: a scratch folder with copies of
// the result files MODFLOW-2000 1.19.01 wrote for the models tc1 and tc3, a
// listing file on unit 98, and a run context sized for the cases.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/context.h"
#include "fortio/fortio.h"

namespace kestraview::testing_support {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag) {
    dir_ = fs::temp_directory_path() / ("kv_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  /// Copies every fixture file `model`.* of tests/data/underscore as `base`.*.
  void copy_case(const std::string& model, const std::string& base) const {
    const fs::path data = fs::path(KV_TEST_DATA) / "underscore";
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(model + ".", 0) != 0) continue;
      fs::copy_file(entry.path(), dir_ / (base + name.substr(model.size())),
                    fs::copy_options::overwrite_existing);
    }
  }

 private:
  fs::path dir_;
};

/// Opens the listing file of a test on unit 98 and reads it back.
class Listing {
 public:
  explicit Listing(const fs::path& file) : file_(file) {
    fortio::open(kUnitListing, file.string(), fortio::Status::Replace);
  }
  ~Listing() { fortio::close(kUnitListing); }
  std::string text() {
    fortio::close(kUnitListing);
    return read_text(file_);
  }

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

}  // namespace kestraview::testing_support
