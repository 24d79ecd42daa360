// The small groundwater model of the end-to-end tests (and of the fuzz
// harnesses), written file by file.
#pragma once

#include <map>
#include <string>

#include "tests/support/scratch.h"

namespace kestraview::e2e {

using test_files::write_text;

/// A small model: a 1-layer 5 x 5 grid (2 layers with advective transport),
/// heads with plot symbol 1 (calibration) and 2 (prediction), optional river
/// flows, advective-transport points, sensitivities, parameter estimation and
/// prior information. Each file is a text the test may change before writing.
struct Model {
  // The switches for sensitivities, estimation, flows and advective transport decide what the name
  // file cites; fill() makes those package files either way.
  bool sen = true;
  bool pes = true;
  int maxiter = 0;
  bool flows = false;
  // Takes effect only with `flows`, as the matrix is part of the river file.
  bool full_covariance = false;
  bool adv = false;
  bool adv_full_covariance = false;
  bool prior = false;
  // When false, only the heads p1 and p2 move to plot symbol 1; q2 and a3 keep their prediction
  // symbols.
  bool predictions = true;
  // Keyed by file name. A text put here before fill() wins over the generated one.
  std::map<std::string, std::string> files;

  std::string name_file() const {
    std::string t = "# MODFLOW-2000 name file of the test model\nGLOBAL 11 model.glo\nLIST 12 model.lst\n"
                    "BAS6 13 model.bas\nDIS 14 model.dis\nOBS 21 model.obs\nHOB 22 model.hob\n";
    if (flows) t += "RVOB 23 model.rvob\n";
    if (adv) t += "ADV2 24 model.adv\n";
    if (sen) t += "SEN 25 model.sen\n";
    if (pes) t += "PES 26 model.pes\n";
    return t;
  }
  std::string hob() const {
    // The 6 must match the number of rows below.
    std::string t = "# heads\n    6    0    0\n  1.0  1.0\n";
    const char* rows[] = {"h1 1 1 1 1 0.0 0.0 0.0 101.5 0.5 1 1", "h2 1 2 2 1 0.0 0.0 0.0 102.5 0.25 0 1",
                          "h3 1 3 3 1 0.0 0.0 0.0 103.5 0.01 2 1", "h4 1 4 4 1 0.0 0.0 0.0 104.5 0.5 1 1",
                          "p1 1 5 5 1 0.0 0.0 0.0 95.5 0.5 1 2",   "p2 1 2 5 1 0.0 0.0 0.0 96.5 0.02 2 2"};
    for (const char* r : rows) {
      std::string line = r;
      // The plot symbol is the last character of a row, so it has to stay a single digit with
      // nothing after it.
      if (!predictions && line[0] == 'p') line.back() = '1';
      t += line + "\n";
    }
    return t;
  }
  std::string rvob() const {
    // The counts 2, 3, 3 must agree with the body: two groups with three flows and three cells
    // between them. The closing flag announces the matrix appended below.
    std::string t = "# river flows\n    2    3    3\n  1.0  1.0  " + std::string(full_covariance ? "1" : "0") + "\n";
    t += "    2    -2\nq1  1  0.0  -4.4  0.4  1  1\nq2  1  0.0  -4.1  0.38 1  2\n1 1 1 1.0\n1 1 2 1.0\n";
    t += "    1    1\nq3  1  0.0  -2.2  0.21  1  1\n1 2 1 0.5\n";
    // Rows and columns follow q1, q2, q3. The diagonal holds the squares of their statistics: 0.4
    // gives 0.16, 0.38 gives 0.1444 and 0.21 gives 0.0441. The matrix must stay symmetric.
    if (full_covariance) {
      t += "(3F10.4) 0\n    0.1600    0.0100    0.0000\n    0.0100    0.1444    0.0200\n"
           "    0.0000    0.0200    0.0441\n";
    }
    return t;
  }
  std::string adv2() const {
    // Point a3 starts in layer 2, which is why fill() writes a two-layer grid when `adv` is set.
    // It alone has the prediction symbol 4; a1 and a2 have 3.
    const std::string points =
        "# advective transport\n    1    3    0    0    1   0.0  1.0\nCONSTANT 0.3\nCONSTANT 0.3\n"
        "    3    1    1    1  0.5  0.5  0.5\n"
        "a1  1  2  2  0.5  0.5  0.5  10.0  1  10.0  1  1.0  1  100.0  3\n"
        "a2  1  3  3  0.5  0.5  0.5  10.0  1  10.0  1  1.0  1  200.0  3\n"
        "a3  2  4  4  0.5  0.5  0.5  10.0  1  10.0  1  1.0  1  300.0  4\n";
    return points + (adv_full_covariance ? adv_covariance() : std::string("    0\n"));
  }
  /// IOWTADV 1 and a 9 x 9 variance-covariance matrix of the three points' coordinates.
  static std::string adv_covariance() {
    std::string t = "    1\n(9F8.3) 0\n";
    for (int r = 0; r < 9; ++r) {
      // Each value is exactly 8 characters wide to suit the 9F8.3 format. The neighbours' 1.0
      // beside a diagonal of 100 keeps the matrix symmetric and positive definite.
      for (int c = 0; c < 9; ++c) t += r == c ? " 100.000" : (r - c == 1 || c - r == 1 ? "   1.000" : "   0.000");
      t += "\n";
    }
    return t;
  }
  std::string sen_file() const {
    // The prior equations in pes_file() refer to these parameter names, so a renaming has to be
    // made in both.
    return "# sensitivities\n    3    0    0    3\n    0    0    0    0\n"
           "HK_1       1  1    5.0E-4   1.0E-5   1.0E-2   1.0E-6\n"
           "RCH_1      1  0    3.0E-4   1.0E-5   1.0E-2   1.0E-6\n"
           "WELL_Q     1  0   -150.0   -500.0    -10.0    1.0\n";
  }
  std::string pes_file() const {
    // `maxiter` opens the first record; the last number of the header is the count of prior
    // equations and must match those appended.
    std::string t = "# parameter estimation\n" + std::to_string(maxiter) +
                    "  2.0 0.01  0.0\n    0    0    0    0   0  0.0  0.001  1.5 0\n    2    0    0\n"
                    " 0.08  0.0    0\n    0    0    " +
                    std::string(prior ? "2" : "0") + "\n";
    // At the starting values EQ_SUM gives 2 * 3.0E-4 + 0.5 * -150 = -74.9994 against its 0.0. Both
    // equations end in plot symbol 9, which the PRIOR set lists.
    if (prior) t += "EQ_HK 5.0E-4 = HK_1 STAT 0.3 11 9\nEQ_SUM 0.0 = 2.0 * RCH_1 + 0.5 * WELL_Q STAT 10.0 1 9\n";
    return t;
  }
  std::string sets_file() const {
    // The count must equal the number of set lines, so it grows with the PRIOR set.
    std::string t = "# sets\n" + std::to_string(prior ? 3 : 2) + "\n";
    // In the plural form the first number is how many symbols follow: "2 1 3" means the two
    // symbols 1 and 3.
    t += adv ? "CAL CALIBRATION PLOT-SYMBOLS = 2 1 3\nPRED PREDICTION PRINT PLOT-SYMBOLS = 2 2 4\n"
             : "CAL CALIBRATION PLOT-SYMBOL = 1\nPRED PREDICTION PRINT PLOT-SYMBOL = 2\n";
    if (prior) t += "PRIOR CALIBRATION PLOT-SYMBOL = 9\n";
    return t;
  }

  /// Fills `files` (keeping texts a test has set already).
  void fill() {
    // The texts are built from the switches as they stand now, so set those before the first
    // fill(); changing one later does not alter a text already stored.
    const std::map<std::string, std::string> all = {
        {"model.kvn", "# KESTRAVIEW name file\nPRD 81 model.prd\nSETS 82 model.sets\n"},
        {"model.prd",
         "START MF2K_DATA\nMODFLOW_NAME_FILE model.nam\nMODFLOW_COMMAND mf2k\nEND MF2K_DATA\n"
         "START FILENAMES\nOBSERVATION_RUN_FILENAME_BASE OB_\nPREDICTION_RUN_FILENAME_BASE PR_\n"
         "PARAMETER_ESTIMATION_FILENAME_BASE PE_\nEND FILENAMES\n"},
        {"model.sets", sets_file()},
        {"model.nam", name_file()},
        {"model.bas", "# basic package\n"},
        {"model.dis", adv ? "  2  5  5  1  1  2\n  0  0\n" : "  1  5  5  1  1  2\n  0\n"},
        {"model.obs", "# observation process\nrun1  1\n"},
        {"model.hob", hob()},
        {"model.rvob", rvob()},
        {"model.adv", adv2()},
        {"model.sen", sen_file()},
        {"model.pes", pes_file()},
    };
    // emplace leaves an existing key alone, which is what keeps a test's own text and makes a
    // second fill() harmless.
    for (const auto& [name, text] : all) files.emplace(name, text);
  }
  void write_all() {
    fill();
    // Names are relative, so the files land in the current folder; extra entries a test has added
    // are written too.
    for (const auto& [name, text] : files) write_text(name, text);
  }
};

}  // namespace kestraview::e2e
