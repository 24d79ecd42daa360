// A stand-in for MODFLOW-2000, for tests and the example only.
//
// It reads the name file given as its one argument, the Observation-process
// files it cites (OBS, HOB, DROB/RVOB/GBOB/CHOB, ADV2), the SEN and the PES
// file, and writes the result files that MODFLOW-2000 1.19.01 writes, in the
// same record layouts: "._os" (five columns), "._ww", "._ws", "._r", "._w",
// "._nm"; with sensitivities "._sc", "._sd", "._s1" and, with ALLFILES after
// ISCALS, "._su"; with a PES file "._b". Simulated values, sensitivities and
// estimates are deterministic functions of the inputs: the numbers are
// synthetic. It ends with "Normal termination of MODFLOW-2000" on standard
// output, as MODFLOW-2000 does.
//
// Environment (for tests of the failure paths):
//   KV_STANDIN_MODEL      nonlinear: simulated values a known nonlinear function of the
//                         parameters' values in the SEN file (nonlinear_model.h), and their
//                         exact sensitivities
//   KV_STANDIN_FAIL       stop       error stop half-way: exit status 0, "._b", a partial
//                                    "._os" and "._sc", no normal-termination line
//                         noconverge the estimation does not converge ("FINAL PARAMETER
//                                    ESTIMATES" block in "._b")
//                         garble     a "._os" whose second record is not numbers
//                         shortsu    a "._su" cut after its header
//                         silent     writes nothing, exit status 0
//                         hang       starts a child that sleeps and then sleeps itself, for ever
//                         die        runs to its end, prints the normal-termination line and
//                                    is then killed by SIGKILL (on Windows: ends with an
//                                    access-violation status)
//                         exit       runs to its end, prints the normal-termination line and
//                                    ends with exit status 2
//   KV_STANDIN_ECHO       STATUS: writes its argument alone on a line and exits with STATUS
//                         (for tests of how programs are started)
//   KV_STANDIN_FAIL_CASE  the failure applies only when the name file's name contains this text
//   KV_STANDIN_FAIL_FOLDER  ... and only when the folder it runs in contains this text
//   KV_STANDIN_SLOW       seconds to sleep before the results are written
//   KV_STANDIN_DETACH     seconds: first starts a child in a session of its own (setsid)
//                         that sleeps this long, keeping what the stand-in inherited; its
//                         id goes to the pid file (POSIX only)
//   KV_STANDIN_PID_FILE   file that receives the process ids (the stand-in's, then its
//                         child's in hang mode), one a line, as soon as they are known
//   KV_STANDIN_DRY        comma-separated head names that go dry: left out of the
//                         observation result files, kept in "._su"
//   KV_STANDIN_DAMAGE     SUFFIX:HOW damages one result file after a normal run
//                         (with KV_STANDIN_FAIL_CASE: of that case only), e.g. "._r:empty".
//                         HOW is delete, empty, droplast (the last record goes),
//                         lastblock ("._b": its last PARAMETER-VALUE SET goes),
//                         cut (the file ends inside its last record), blank or comment
//                         (record 2 blanked or commented out), garble (record 2 not numbers),
//                         duplicate (the last record twice), rename ("._su": record 2
//                         names no entry)
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nonlinear_model.h"
#include "standin_process.h"

namespace {

// ---------------------------------------------------------------------------
// Text input: lines and list-directed records.

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      const std::size_t end = line.find(c, i + 1);
      const std::size_t stop = end == std::string::npos ? line.size() : end;
      words.push_back(line.substr(i + 1, stop - i - 1));
      i = stop + 1;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',' && line[j] != '\r')
      ++j;
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

struct InputError {
  std::string text;
};

class Reader {
 public:
  explicit Reader(const std::string& file) : file_(file) {
    std::ifstream in(file);
    if (!in) throw InputError{"CANNOT OPEN FILE " + file};
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
    }
  }
  /// Skips the leading comment lines ('#' in the first non-blank column) and blank lines.
  void skip_comments() {
    while (pos_ < lines_.size()) {
      const auto words = split_words(lines_[pos_]);
      if (!words.empty() && words[0][0] != '#') return;
      ++pos_;
    }
  }
  /// Next line as it stands.
  std::string line() {
    if (pos_ >= lines_.size()) throw InputError{"UNEXPECTED END OF FILE " + file_};
    return lines_[pos_++];
  }
  /// A list-directed record of `n` values: starts on a new line, continues over lines.
  std::vector<std::string> record(std::size_t n) {
    std::vector<std::string> out;
    while (out.size() < n) {
      const auto words = split_words(line());
      for (const auto& w : words) {
        if (out.size() < n) out.push_back(w);
      }
    }
    return out;
  }
  bool at_end() const { return pos_ >= lines_.size(); }

 private:
  std::string file_;
  std::vector<std::string> lines_;
  std::size_t pos_ = 0;
};

double real(const std::string& word) {
  std::string w = word;
  for (char& c : w) {
    if (c == 'd' || c == 'D') c = 'E';
  }
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  if (end == w.c_str()) throw InputError{"NOT A NUMBER: " + word};
  return v;
}
int integer(const std::string& word) { return static_cast<int>(std::lround(real(word))); }

// ---------------------------------------------------------------------------
// Fortran-style output fields.

std::string rjust(const std::string& s, int w) {
  if (static_cast<int>(s.size()) >= w) return s;
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}
std::string ljust(const std::string& s, int w) {
  std::string out = s.substr(0, static_cast<std::size_t>(w));
  out.resize(static_cast<std::size_t>(w), ' ');
  return out;
}
std::string I(int v, int w) { return rjust(std::to_string(v), w); }

std::string fixed(double v, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}
std::string scientific(double v, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
  return std::string(buf, r.ptr);
}

/// Gw.d as gfortran writes it.
std::string G(double v, int w, int d) {
  if (v == 0.0) return rjust(fixed(0.0, d - 1), w - 4) + "    ";
  const std::string e = scientific(v, d - 1);
  const int e10 = std::atoi(e.c_str() + e.find('e') + 1) + 1;  // exponent of the 0.1 <= |m| < 1 form
  if (e10 >= 0 && e10 <= d) {
    std::string f = fixed(v, d - e10);
    if (d - e10 == 0) f += '.';
    if (f.rfind("0.", 0) == 0 && static_cast<int>(f.size()) > w - 4) f.erase(0, 1);
    if (f.rfind("-0.", 0) == 0 && static_cast<int>(f.size()) > w - 4) f.erase(1, 1);
    return rjust(f, w - 4) + "    ";
  }
  std::string digits;
  for (char c : e.substr(0, e.find('e'))) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  }
  const std::string ex = std::to_string(std::abs(e10));
  const std::string tail = std::string("E") + (e10 < 0 ? "-" : "+") + (ex.size() < 2 ? "0" : "") + ex;
  return rjust(std::string(v < 0 ? "-" : "") + "0." + digits.substr(0, static_cast<std::size_t>(d)) + tail, w);
}

// ---------------------------------------------------------------------------
// The model as the stand-in sees it.

struct Entry {
  std::string name;
  int plot = 0;
  double observed = 0.0;
  double stat = 1.0;
  int flag = 1;
  double evmult = 1.0;
  double time = 0.0;
  bool prior = false;
  std::vector<std::pair<int, double>> terms;  // prior: (parameter, coefficient)
  bool log_prior = false;
  double weight = 1.0;
  double simulated = 0.0;
  std::vector<double> sens;  // per parameter with sensitivities
};

struct Parameter {
  std::string name;
  int isens = 0;
  int ln = 0;
  double b = 0.0, bl = 0.0, bu = 0.0, bscal = 0.0;
};

struct Model {
  std::string outnam;
  bool allfiles = false;
  int nlay = 1, nrow = 1, ncol = 1;
  std::vector<Entry> entries;  // observations, then prior-information equations
  std::vector<Parameter> params;
  bool have_sen = false, have_pes = false;
  int isenall = 0;
  int maxiter = 0;
  std::string global_file, list_file;
};

using standin::hash01;

double variance(double stat, int flag, double value) {
  switch (flag) {
    case 0: return stat;
    case 2: return (stat * value) * (stat * value);
    default: return stat * stat;
  }
}

void read_dis(Model& m, const std::string& file) {
  Reader r(file);
  r.skip_comments();
  const auto w = split_words(r.line());
  if (w.size() >= 3) {
    m.nlay = integer(w[0]);
    m.nrow = integer(w[1]);
    m.ncol = integer(w[2]);
  }
}

void read_obs(Model& m, const std::string& file) {
  Reader r(file);
  r.skip_comments();
  const auto w = split_words(r.line());
  if (w.empty()) throw InputError{"NO OUTNAM IN " + file};
  m.outnam = w[0];
  m.allfiles = w.size() >= 3 && upper(w[2]) == "ALLFILES";
}

void read_hob(Model& m, const std::string& file) {
  Reader r(file);
  r.skip_comments();
  const auto item1 = split_words(r.line());
  const int nh = integer(item1.at(0));
  const auto item2 = r.record(2);
  const double tomult = real(item2[0]);
  const double evh = real(item2[1]);
  int slots = 0;
  while (slots < nh) {
    const auto loc = r.record(12);
    const int layer = integer(loc[1]);
    const int irefsp = integer(loc[4]);
    if (layer < 0) r.record(static_cast<std::size_t>(-2 * layer));
    if (irefsp > 0) {
      Entry e;
      e.name = loc[0];
      e.time = (irefsp - 1) * 86400.0 + real(loc[5]) * tomult;
      e.observed = real(loc[8]);
      e.stat = real(loc[9]);
      e.flag = integer(loc[10]);
      e.plot = integer(loc[11]);
      e.evmult = evh;
      m.entries.push_back(e);
      ++slots;
      continue;
    }
    const int itt = integer(r.record(1)[0]);
    for (int t = 0; t < -irefsp; ++t) {
      const auto rec = r.record(8);
      Entry e;
      e.name = rec[0];
      e.time = (integer(rec[1]) - 1) * 86400.0 + real(rec[2]) * tomult;
      e.observed = real(rec[3]);
      e.stat = (itt == 2 && t > 0) ? real(rec[5]) : real(rec[4]);
      e.flag = integer(rec[6]);
      e.plot = integer(rec[7]);
      e.evmult = evh;
      m.entries.push_back(e);
      ++slots;
    }
  }
}

void read_flow(Model& m, const std::string& file) {
  Reader r(file);
  r.skip_comments();
  const auto item1 = split_words(r.line());
  const int nq = integer(item1.at(0));
  const int nqt = integer(item1.at(2));
  const auto item2 = r.record(3);
  const double tomult = real(item2[0]);
  const double evf = real(item2[1]);
  const int iowtq = integer(item2[2]);
  const std::size_t first = m.entries.size();
  for (int g = 0; g < nq; ++g) {
    const auto item3 = r.record(2);
    const int nqob = integer(item3[0]);
    const int nqcl = std::abs(integer(item3[1]));
    for (int k = 0; k < nqob; ++k) {
      const auto rec = r.record(7);
      Entry e;
      e.name = rec[0];
      e.time = (integer(rec[1]) - 1) * 86400.0 + real(rec[2]) * tomult;
      e.observed = real(rec[3]);
      e.stat = real(rec[4]);
      e.flag = integer(rec[5]);
      e.plot = integer(rec[6]);
      e.evmult = evf;
      m.entries.push_back(e);
    }
    for (int c = 0; c < nqcl; ++c) r.record(4);
  }
  if (iowtq > 0 && nqt >= 1) {
    r.record(2);  // FMTIN IPRN
    const auto values = r.record(static_cast<std::size_t>(nqt) * static_cast<std::size_t>(nqt));
    for (int i = 0; i < nqt && first + static_cast<std::size_t>(i) < m.entries.size(); ++i) {
      Entry& e = m.entries[first + static_cast<std::size_t>(i)];
      e.stat = std::fabs(real(values[static_cast<std::size_t>(i) * static_cast<std::size_t>(nqt) +
                                     static_cast<std::size_t>(i)]));
      e.flag = 0;
    }
  }
}

/// One porosity array: CONSTANT, INTERNAL/EXTERNAL/OPEN-CLOSE or the fixed control record.
void skip_array(Reader& r, int nrow, int ncol) {
  const auto words = split_words(r.line());
  const std::string key = words.empty() ? "" : upper(words[0]);
  if (key == "CONSTANT" || key == "OPEN/CLOSE" || key == "EXTERNAL") return;
  if (key != "INTERNAL" && !words.empty() && integer(words[0]) == 0) return;  // unit 0: constant
  r.record(static_cast<std::size_t>(nrow) * static_cast<std::size_t>(ncol));
}

void read_adv(Model& m, const std::string& file) {
  Reader r(file);
  r.skip_comments();
  const auto item1 = split_words(r.line());
  const int npth = integer(item1.at(0));
  const int ntt2 = integer(item1.at(1));
  for (int k = 0; k < m.nlay; ++k) skip_array(r, m.nrow, m.ncol);
  const int ktdim = m.nlay == 1 ? 2 : 3;
  const std::size_t first = m.entries.size();
  for (int p = 0; p < npth; ++p) {
    const int npnt = integer(split_words(r.line()).at(0));
    for (int k = 0; k < npnt; ++k) {
      const auto w = split_words(r.line());
      if (w.size() < 15) throw InputError{"SHORT ADV2 POINT RECORD IN " + file};
      const double pos[3] = {(integer(w[3]) - 1 + real(w[4])) * 100.0,
                             (integer(w[2]) - 1 + real(w[5])) * 100.0, integer(w[1]) - real(w[6])};
      for (int c = 0; c < ktdim; ++c) {
        Entry e;
        e.name = w[0];
        e.observed = pos[c];
        e.stat = real(w[static_cast<std::size_t>(7 + 2 * c)]);
        e.flag = integer(w[static_cast<std::size_t>(8 + 2 * c)]);
        e.time = real(w[13]);
        e.plot = integer(w[14]);
        m.entries.push_back(e);
      }
    }
  }
  const int iowtadv = integer(r.record(1)[0]);
  if (iowtadv > 0) {
    const int n = ntt2 * ktdim;
    r.record(2);
    const auto values = r.record(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int i = 0; i < n && first + static_cast<std::size_t>(i) < m.entries.size(); ++i) {
      Entry& e = m.entries[first + static_cast<std::size_t>(i)];
      e.stat = std::fabs(real(values[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
                                     static_cast<std::size_t>(i)]));
      e.flag = 0;
    }
  }
}

void read_sen(Model& m, const std::string& file) {
  Reader r(file);
  r.skip_comments();
  const auto item1 = split_words(r.line());
  const int nplist = integer(item1.at(0));
  m.isenall = item1.size() > 1 ? integer(item1[1]) : 0;
  r.line();  // item 2
  for (int k = 0; k < nplist; ++k) {
    const auto w = r.record(7);
    Parameter p;
    p.name = w[0];
    p.isens = integer(w[1]);
    p.ln = integer(w[2]);
    p.b = real(w[3]);
    p.bl = real(w[4]);
    p.bu = real(w[5]);
    p.bscal = real(w[6]);
    if (m.isenall > 0) p.isens = 1;
    m.params.push_back(p);
  }
  m.have_sen = true;
}

int find_parameter(const Model& m, const std::string& name) {
  for (std::size_t j = 0; j < m.params.size(); ++j) {
    if (upper(m.params[j].name) == upper(name)) return static_cast<int>(j);
  }
  throw InputError{"PRIOR-INFORMATION PARAMETER NOT DEFINED: " + name};
}

Entry prior_equation(const Model& m, const std::string& line) {
  const auto w = split_words(line);
  if (w.size() < 7 || w[2] != "=") throw InputError{"BAD PRIOR-INFORMATION EQUATION: " + line};
  Entry e;
  e.prior = true;
  e.name = w[0];
  const double estimate = real(w[1]);
  double sign = 1.0;
  std::size_t i = 3;
  while (i < w.size() && upper(w[i]) != "STAT") {
    if (w[i] == "+" || w[i] == "-") {
      sign = w[i] == "-" ? -1.0 : 1.0;
      ++i;
      continue;
    }
    double coef = 1.0;
    std::string par = w[i];
    if (i + 2 < w.size() && w[i + 1] == "*") {
      coef = real(w[i]);
      par = w[i + 2];
      i += 2;
    }
    e.terms.emplace_back(find_parameter(m, par), coef * sign);
    sign = 1.0;
    ++i;
  }
  if (i + 3 >= w.size()) throw InputError{"BAD PRIOR-INFORMATION EQUATION: " + line};
  e.stat = real(w[i + 1]);
  e.flag = integer(w[i + 2]);
  e.plot = integer(w[i + 3]);
  e.time = -1.0;
  e.log_prior = e.terms.size() == 1 && m.params[static_cast<std::size_t>(e.terms[0].first)].ln > 0;
  e.observed = e.log_prior ? std::log(estimate) : estimate;
  const double ln10 = std::log(10.0);
  double var = variance(e.stat, e.flag % 10, estimate);
  if (e.log_prior) {
    if (e.flag >= 10) {
      var = ln10 * ln10 * variance(e.stat, e.flag - 10, 1.0);
    } else {
      var = std::log(1.0 + var / (estimate * estimate));
    }
  }
  e.stat = var;
  e.flag = 0;
  return e;
}

void read_pes(Model& m, const std::string& file) {
  Reader r(file);
  r.skip_comments();
  m.maxiter = integer(split_words(r.line()).at(0));
  r.line();
  r.line();
  r.line();
  const auto item5 = split_words(r.line());
  const int npng = integer(item5.at(0));
  const int mpr = item5.size() > 2 ? integer(item5[2]) : 0;
  if (npng > 0) r.record(static_cast<std::size_t>(npng));
  for (int k = 0; k < mpr; ++k) m.entries.push_back(prior_equation(m, r.line()));
  m.have_pes = true;
}

void read_name_file(Model& m, const std::string& file) {
  Reader r(file);
  std::vector<std::pair<std::string, std::string>> files;
  while (!r.at_end()) {
    const auto w = split_words(r.line());
    if (w.size() < 3 || w[0][0] == '#') continue;
    files.emplace_back(upper(w[0]), w[2]);
  }
  for (const auto& [type, name] : files) {
    if (type == "DIS") read_dis(m, name);
    if (type == "GLOBAL") m.global_file = name;
    if (type == "LIST") m.list_file = name;
  }
  // Order of the observation entries: heads, flows, advective transport, then prior.
  for (const char* want : {"OBS", "HOB", "DROB", "RVOB", "GBOB", "CHOB", "ADV2", "SEN", "PES"}) {
    for (const auto& [type, name] : files) {
      if (type != want) continue;
      if (type == "OBS") read_obs(m, name);
      if (type == "HOB") read_hob(m, name);
      if (type == "DROB" || type == "RVOB" || type == "GBOB" || type == "CHOB") read_flow(m, name);
      if (type == "ADV2") read_adv(m, name);
      if (type == "SEN") read_sen(m, name);
      if (type == "PES") read_pes(m, name);
    }
  }
  if (m.outnam.empty()) throw InputError{"NO OBS FILE IN NAME FILE " + file};
}

// ---------------------------------------------------------------------------
// The synthetic model.

std::vector<int> sensitive(const Model& m) {
  std::vector<int> out;
  if (!m.have_sen || m.isenall < 0) return out;
  for (std::size_t j = 0; j < m.params.size(); ++j) {
    if (m.params[j].isens > 0) out.push_back(static_cast<int>(j));
  }
  return out;
}

/// Estimated value of parameter j after `step` of `steps` iterations.
double estimate(const Parameter& p, int step, int steps) {
  if (p.isens <= 0 || steps <= 0) return p.b;
  const double target = p.b * (1.0 + 0.08 * (hash01(p.name) - 0.5));
  return p.b + (target - p.b) * step / steps;
}

/// KV_STANDIN_MODEL=nonlinear: every simulated value a product of powers of
/// the parameters' values (nonlinear_model.h), with its exact derivatives.
bool nonlinear_model() {
  const char* model = std::getenv("KV_STANDIN_MODEL");
  return model != nullptr && std::string(model) == "nonlinear";
}

void simulate_nonlinear(Model& m, Entry& e, const std::vector<int>& sens) {
  double sim = standin::base_value(e.name, e.plot, e.observed);
  for (const Parameter& p : m.params) sim *= standin::factor(p.b, standin::reference_value(p.bl, p.bu),
                                                             standin::exponent(e.name, p.name));
  for (int j : sens) {
    const Parameter& p = m.params[static_cast<std::size_t>(j)];
    const double a = standin::exponent(e.name, p.name);
    e.sens.push_back(p.ln > 0 ? sim * a : sim * a / p.b);  // log-transformed: with respect to ln b
  }
  e.simulated = sim;
}

void simulate(Model& m) {
  const auto sens = sensitive(m);
  const bool nonlinear = nonlinear_model();
  for (Entry& e : m.entries) {
    e.weight = 1.0 / std::max(1e-30, variance(e.stat, e.flag, e.observed) * e.evmult);
    if (e.prior) {
      double v = 0.0;
      for (const auto& [j, coef] : e.terms) {
        const double b = m.params[static_cast<std::size_t>(j)].b;
        v += coef * (e.log_prior ? std::log(std::fabs(b) + 1e-30) : b);
      }
      e.simulated = v;
      continue;
    }
    if (nonlinear) {
      simulate_nonlinear(m, e, sens);
      continue;
    }
    const double h = hash01(e.name + std::to_string(e.plot));
    double sim = e.observed + 0.02 * (std::fabs(e.observed) + 1.0) * (h - 0.5);
    for (int j : sens) {
      const Parameter& p = m.params[static_cast<std::size_t>(j)];
      const double scale = std::max(std::fabs(p.b), std::fabs(p.bscal));
      const double s = (hash01(e.name + p.name) - 0.4) * (std::fabs(e.observed) + 1.0) / (scale + 1e-30) * 0.1;
      e.sens.push_back(s);
      sim += 1e-3 * s * p.b;
    }
    e.simulated = sim;
  }
}

// ---------------------------------------------------------------------------
// Result files.

struct Failure {
  std::string mode;
};

std::set<std::string> dry_heads() {
  std::set<std::string> out;
  const char* env = std::getenv("KV_STANDIN_DRY");
  if (env == nullptr) return out;
  std::stringstream ss(env);
  std::string name;
  while (std::getline(ss, name, ',')) {
    if (!name.empty()) out.insert(name);
  }
  return out;
}

void write_file(const std::string& name, const std::vector<std::string>& records) {
  std::ofstream out(name);
  for (const auto& r : records) out << r << '\n';
}

double normal_quantile(double p) {
  // Rational approximation of the inverse standard normal distribution.
  const double t = std::sqrt(-2.0 * std::log(p < 0.5 ? p : 1.0 - p));
  const double z = t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                           (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
  return p < 0.5 ? -z : z;
}

void write_observation_files(const Model& m, const Failure& f) {
  const auto dry = dry_heads();
  std::vector<const Entry*> rows;
  for (const Entry& e : m.entries) {
    if (!e.prior && dry.count(e.name) != 0) continue;
    rows.push_back(&e);
  }
  std::size_t count = rows.size();
  if (f.mode == "stop") count = (count + 1) / 2;
  std::vector<std::string> os, ww, ws, r, w;
  std::vector<std::pair<double, const Entry*>> sorted;
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = *rows[i];
    const double sw = std::sqrt(e.weight);
    const std::string tag = I(e.plot, 5) + "  " + ljust(e.name, 12);
    os.push_back(G(e.simulated, 15, 7) + " " + G(e.observed, 15, 7) + " " + tag + "  " + G(e.time, 15, 7));
    ww.push_back(G(sw * e.simulated, 15, 7) + " " + G(sw * e.observed, 15, 7) + " " + tag);
    ws.push_back(G(sw * e.simulated, 15, 7) + " " + G(sw * (e.observed - e.simulated), 15, 7) + " " + tag);
    r.push_back(G(e.observed - e.simulated, 15, 7) + " " + tag);
    w.push_back(G(sw * (e.observed - e.simulated), 15, 7) + " " + tag);
    sorted.emplace_back(sw * (e.observed - e.simulated), &e);
  }
  if (f.mode == "garble" && os.size() > 1) os[1] = "   NOT-A-NUMBER   ???   x  garbled";
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> nm;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const double p = (static_cast<double>(i) + 1.0 - 0.375) / (static_cast<double>(sorted.size()) + 0.25);
    const Entry& e = *sorted[i].second;
    nm.push_back(G(sorted[i].first, 15, 7) + " " + G(normal_quantile(p), 15, 7) + " " + I(e.plot, 5) + "  " +
                 ljust(e.name, 12));
  }
  write_file(m.outnam + "._os", os);
  if (f.mode == "stop") return;
  write_file(m.outnam + "._ww", ww);
  write_file(m.outnam + "._ws", ws);
  write_file(m.outnam + "._r", r);
  write_file(m.outnam + "._w", w);
  write_file(m.outnam + "._nm", nm);
}

/// The value that scales a parameter's sensitivities: 1 for a log-transformed
/// parameter (its sensitivities are taken with respect to the logarithm),
/// otherwise the magnitude of its value, raised to BSCAL when smaller.
double scaling_value(const Parameter& p) {
  return p.ln > 0 ? 1.0 : std::max(std::fabs(p.b), std::fabs(p.bscal));
}

void write_sensitivity_files(const Model& m, const Failure& f) {
  const auto sens = sensitive(m);
  if (sens.empty()) return;
  std::vector<std::string> sc;
  std::vector<const Entry*> obs;
  for (const Entry& e : m.entries) {
    if (!e.prior) obs.push_back(&e);
  }
  for (std::size_t k = 0; k < sens.size(); ++k) {
    const double b = scaling_value(m.params[static_cast<std::size_t>(sens[k])]);
    double sum = 0.0;
    for (const Entry* e : obs) {
      const double v = e->sens[k] * b * std::sqrt(e->weight);
      sum += v * v;
    }
    const double css = obs.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(obs.size()));
    sc.push_back(" " + ljust(m.params[static_cast<std::size_t>(sens[k])].name, 10) + G(css, 15, 7));
  }
  write_file(m.outnam + "._sc", sc);
  if (f.mode == "stop") return;
  std::string header = " OBSERVATION  SYMBOL";
  for (int j : sens) header += "  " + ljust(m.params[static_cast<std::size_t>(j)].name, 10) + "   ";
  header.resize(header.size() - 3);  // a trailing 3X writes nothing at the end of a record
  std::vector<std::string> sd{header}, s1{header}, su{header};
  for (const Entry* e : obs) {
    std::string a = " " + ljust(e->name, 12) + " " + I(e->plot, 6);
    std::string b = a, c = a;
    for (std::size_t k = 0; k < sens.size(); ++k) {
      const double scale = scaling_value(m.params[static_cast<std::size_t>(sens[k])]);
      const double s = e->sens[k];
      a += " " + G(s * scale * std::sqrt(e->weight), 14, 7);
      b += " " + G(s * scale / 100.0, 14, 7);
      c += " " + G(s, 14, 7);
    }
    sd.push_back(a);
    s1.push_back(b);
    su.push_back(c);
  }
  write_file(m.outnam + "._sd", sd);
  write_file(m.outnam + "._s1", s1);
  if (f.mode == "shortsu") su.resize(1);
  if (m.allfiles) write_file(m.outnam + "._su", su);
}

std::string parameter_line(const Parameter& p, double value) {
  return ljust(p.name, 10) + I(p.isens, 5) + I(p.ln, 5) + G(value, 15, 6) + G(p.bl, 15, 6) + G(p.bu, 15, 6) +
         G(p.bscal, 15, 6);
}

/// "._b": one PARAMETER-VALUE SET block per iteration; "._pa": each
/// parameter's estimate at each iteration, as MODFLOW-2000 writes them too
/// (a final row after the last set when the estimation did not converge).
void write_parameter_file(Model& m, const Failure& f) {
  if (!m.have_pes) return;
  std::vector<std::string> b, pa;
  const int steps = m.maxiter > 0 ? std::min(m.maxiter, 3) : 0;
  const int blocks = f.mode == "stop" ? 1 : (f.mode == "noconverge" ? std::max(m.maxiter, 1) : steps + 1);
  for (int it = 1; it <= blocks; ++it) {
    b.push_back(" PARAMETER-VALUE SET " + I(it, 4) + ":");
    for (const Parameter& p : m.params) b.push_back(parameter_line(p, estimate(p, it - 1, steps)));
  }
  if (f.mode == "noconverge") {
    b.push_back(" FINAL PARAMETER ESTIMATES:");
    for (const Parameter& p : m.params) b.push_back(parameter_line(p, estimate(p, blocks, steps)));
  }
  const int rows = f.mode == "noconverge" ? blocks + 1 : blocks;
  for (const Parameter& p : m.params) {
    pa.push_back(" PARAMETER: " + ljust(p.name, 10));
    pa.push_back(" ITERATION   ESTIMATE");
    for (int it = 1; it <= rows; ++it) pa.push_back(I(it, 6) + "       " + G(estimate(p, it - 1, steps), 13, 7));
  }
  write_file(m.outnam + "._b", b);
  write_file(m.outnam + "._pa", pa);
}

void write_listing(const std::string& file, const std::string& text) {
  if (file.empty()) return;
  std::ofstream out(file);
  out << " MODFLOW-2000 STAND-IN (SYNTHETIC RESULTS)\n" << text;
}

Failure failure_for(const std::string& name_file) {
  Failure f;
  const char* mode = std::getenv("KV_STANDIN_FAIL");
  const char* only = std::getenv("KV_STANDIN_FAIL_CASE");
  if (mode == nullptr) return f;
  if (only != nullptr && *only != '\0' && name_file.find(only) == std::string::npos) return f;
  const char* folder = std::getenv("KV_STANDIN_FAIL_FOLDER");
  if (folder != nullptr && *folder != '\0' && std::filesystem::current_path().string().find(folder) == std::string::npos) return f;
  f.mode = mode;
  return f;
}

/// Applies KV_STANDIN_DAMAGE to the result files of base `outnam`.
void damage_results(const std::string& outnam, const std::string& name_file) {
  const char* damage = std::getenv("KV_STANDIN_DAMAGE");
  const char* only = std::getenv("KV_STANDIN_FAIL_CASE");
  if (damage == nullptr || *damage == '\0') return;
  if (only != nullptr && *only != '\0' && name_file.find(only) == std::string::npos) return;
  const std::string text(damage);
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  const std::string file = outnam + text.substr(0, colon);
  const std::string how = text.substr(colon + 1);
  if (how == "delete") {
    std::remove(file.c_str());
    return;
  }
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  std::ofstream out(file, std::ios::trunc);
  if (how == "empty") return;
  if (how == "droplast" && !lines.empty()) lines.pop_back();
  if (how == "lastblock") {  // "._b": the last PARAMETER-VALUE SET goes, heading and all
    std::size_t at = lines.size();
    while (at > 0 && lines[at - 1].find("PARAMETER-VALUE SET") == std::string::npos) --at;
    if (at > 0) lines.resize(at - 1);
  }
  if (how == "blank" && lines.size() > 1) lines[1] = std::string(lines[1].size(), ' ');
  if (how == "comment" && lines.size() > 1) lines[1] = "#" + lines[1];
  if (how == "garble" && lines.size() > 1) lines[1] = "   NOT-A-NUMBER   ???   x  garbled";
  if (how == "duplicate" && !lines.empty()) lines.push_back(lines.back());
  if (how == "rename" && lines.size() > 1 && lines[1].size() > 13) lines[1].replace(1, 12, "NOSUCHNAME  ");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (how == "cut" && i + 1 == lines.size()) {
      out << lines[i].substr(0, lines[i].size() / 2);
      break;
    }
    out << lines[i] << '\n';
  }
}

/// KV_STANDIN_PID_FILE: the process ids, written at once, so that a test
/// can check that each process is gone after it was ended.
void write_pids(const std::vector<long>& pids) {
  const char* file = std::getenv("KV_STANDIN_PID_FILE");
  if (file == nullptr || *file == '\0') return;
  std::ofstream out(file);
  for (long pid : pids) out << pid << "\n";
}

void sleep_seconds(const char* text) {
  if (text != nullptr) standin::sleep_seconds(std::strtod(text, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  if (standin::is_sleeping_child(argc, argv)) standin::sleep_for_ever();
  if (const char* echo = std::getenv("KV_STANDIN_ECHO"); echo != nullptr && *echo != '\0') {
    for (int k = 1; k < argc; ++k) std::cout << argv[k] << "\n";
    return std::atoi(echo);
  }
  std::cout << "\n                                  MODFLOW-2000 STAND-IN\n"
            << "    (synthetic results for testing; this is not MODFLOW-2000)\n\n";
  if (argc < 2) {
    std::cout << " Name file must be given on the command line\n";
    return 1;
  }
  const std::string name_file = argv[1];
  const Failure f = failure_for(name_file);
  write_pids({standin::process_id()});
  if (f.mode == "silent") return 0;
  if (f.mode == "hang") {
    std::cout << " Solving: the stand-in hangs (KV_STANDIN_FAIL=hang)" << std::endl;
    const long child = standin::start_sleeping_child(argv[0]);
    write_pids({standin::process_id(), child});
    standin::sleep_for_ever();
  }
  if (const char* detach = std::getenv("KV_STANDIN_DETACH"); detach != nullptr && *detach != '\0') {
    write_pids({standin::process_id(), standin::start_detached_child(std::strtod(detach, nullptr))});
  }
  sleep_seconds(std::getenv("KV_STANDIN_SLOW"));
  std::cout << " Using NAME file: " << name_file << "\n";
  try {
    Model m;
    read_name_file(m, name_file);
    write_parameter_file(m, f);  // "._b" is written first, as the estimation starts
    simulate(m);
    write_observation_files(m, f);
    write_sensitivity_files(m, f);
    if (f.mode == "stop") {
      // As MODFLOW-2000, the reason stands only in the global listing.
      write_listing(m.global_file, "\n CALCULATION OF EXPONENTIAL -- STOP EXECUTION (PES1GAU1AP)\n");
      std::cout << " ERROR: SIMULATION STOPPED BY THE TEST (KV_STANDIN_FAIL=stop)\n";
      return 0;
    }
    write_listing(m.global_file, " " + std::to_string(m.entries.size()) + " OBSERVATIONS\n");
    damage_results(m.outnam, name_file);
    write_listing(m.list_file, "");
  } catch (const InputError& e) {
    std::cout << " ERROR: " << e.text << "\n";
    return 0;  // as MODFLOW-2000: an error stop ends with exit status 0
  } catch (const std::exception& e) {
    std::cout << " ERROR: " << e.what() << "\n";
    return 0;
  }
  std::cout << " Normal termination of MODFLOW-2000\n";
  if (f.mode == "die") {
    std::cout.flush();
    standin::die_killed();
  }
  return f.mode == "exit" ? 2 : 0;
}
