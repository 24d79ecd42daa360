// The prediction underscore files (SPRD1PRED1WR).
#include "sensitivity/prediction_files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fortio/fortio.h"
#include "util/text.h"
#include "util/thread_pool.h"
#include "util/units.h"
#include "util/uwrtsig.h"

namespace kestraview::sensitivity {

namespace {

// Writes three text tables of one layout, one per sensitivity array, with a row for each flagged
// position and a column per parameter. All three units are opened before anything is written, then
// the headers go out, then the records, each built from the value text of one array column. The
// first failure skips the remaining writes, but control still reaches the loop that closes the
// units and the final error report.
constexpr std::size_t kValueText = 500;

// A NaN fails both comparisons, so it counts as undefined just as kUndefinedValue does.
bool defined(float v) { return v > -1.0e20f && v <= 1.0e20f; }

/// Header record: PREDICTION  SYMBOL and, per parameter, 2 blanks, its name
/// in 10 columns and 1 blank (the closing blank is part of the record).
std::string header(const Array1<Chars<10>>& PARNAMU, int NPE) {
  std::string text = "PREDICTION  SYMBOL  ";
  for (int k = 1; k <= NPE; ++k) text += "  " + std::string(PARNAMU(k).view()) + " ";
  return text;
}

/// The records of the predictions, formed in runs side by side on the worker
/// threads (when there is a pool) and written in order.
bool write_records(int unit, const Array2<float>& values, int ND, int NPE, const Array1<char>& OBSFLG,
                   const Array1<int>& IPLOT, const Array1<Chars<12>>& NAMES, util::ThreadPool* pool) {
  constexpr std::string_view kRecord = "(A12,I5,1X,A)";
  std::vector<int> predictions;
  for (int i = 1; i <= ND; ++i)
    if (OBSFLG(i) == 'P') predictions.push_back(i);
  constexpr std::size_t kRun = 32;
  const std::size_t at_once = pool != nullptr ? static_cast<std::size_t>(pool->threads()) : 1;
  std::vector<std::string> texts(at_once);
  for (std::size_t first = 0; first < predictions.size(); first += at_once * kRun) {
    const std::size_t runs = std::min(at_once, (predictions.size() - first + kRun - 1) / kRun);
    const auto run = [&](int t) {
      std::string& text = texts[static_cast<std::size_t>(t)];
      text.clear();
      const std::size_t from = first + static_cast<std::size_t>(t) * kRun;
      for (std::size_t p = from; p < std::min(predictions.size(), from + kRun); ++p) {
        const int i = predictions[p];
        std::string value = prediction_value_text(values.column(p + 1), NPE);
        if (value.size() < kValueText) value.resize(kValueText, ' ');
        text += fortio::fformat(kRecord, NAMES(i), IPLOT(i), value);
        text += '\n';
      }
    };
    if (pool != nullptr && runs > 1) {
      pool->run(static_cast<int>(runs), run);
    } else {
      for (std::size_t t = 0; t < runs; ++t) run(static_cast<int>(t));
    }
    for (std::size_t t = 0; t < runs; ++t) {
      std::string& text = texts[t];
      if (text.empty()) continue;
      text.pop_back();  // the last record's line end: write_line ends it
      if (fortio::write_line(unit, text) != fortio::kIoOk) return false;
    }
  }
  return true;
}

}  // namespace

std::string prediction_value_text(const float* values, int NPE) {
  // Each token goes behind one blank after the text so far, with that text's
  // leading and trailing blanks removed. Tokens end in a non-blank, so only the
  // leading blanks left by the first token ever need removing.
  std::string text;
  text.reserve(static_cast<std::size_t>(NPE) * 13);
  for (int k = 0; k < NPE; ++k) {
    // The first token's leading blanks go only when a second token follows. Two undefined values
    // give UNDEF, five blanks, UNDEF, while a single one keeps its five leading blanks.
    const std::size_t lead = text.find_first_not_of(' ');
    if (lead == std::string::npos) {
      text.clear();
    } else if (lead > 0) {
      text.erase(0, lead);
    }
    text += ' ';
    if (!defined(values[k])) {
      text += "    UNDEF";
      continue;
    }
    Chars<15> word;
    int ifail = 0;
    float tval = 0.0f;
    util::UWRTSIG(ifail, values[k], word.span(), 11, 0, tval, 0);
    // A number that cannot be converted still yields a token, so the text holds NPE tokens and
    // later values stay under their parameters.
    text += ifail == 0 ? std::string(util::trim_blanks(word.view())) : std::string("    UNDEF");
  }
  return text;
}

void SPRD1PRED1WR(int& IERR, int ND, int NPE, const Array2<float>& SPP, const Array2<float>& SPR,
                  const Array2<float>& SPS, const Array1<char>& OBSFLG, const Chars<200>& PREBASE,
                  const Array1<Chars<10>>& PARNAMU, const Array1<int>& IPLOT, const Array1<Chars<12>>& NAMES,
                  int IOUTP, const std::array<Chars<5>, 3>& PRESUF, util::ThreadPool* pool) {
  constexpr std::string_view kOpenError = "('ERROR OPENING NEW PREDICTION UNDERSCORE FILES')";
  constexpr std::string_view kWriteError =
      "(/,1X,'ERROR WRITING NEW PREDICTION UNDERSCORE FILES - ','(SPRD1PRED1WR)')";
  IERR = 0;
  const Array2<float>* arrays[3] = {&SPP, &SPR, &SPS};
  int units[3] = {0, 0, 0};
  constexpr std::string_view kNotOpened = "(1X,'FILE ',A,' - ',A)";
  bool opened = true;
  std::string failed_file, reason;  // the file that could not be opened, and the system's reason
  for (int f = 0; f < 3; ++f) {
    const std::string name = std::string(util::trim_blanks(PREBASE.view())) + std::string(PRESUF[f].view());
    units[f] = util::IGETUNIT(1, 95);
    errno = 0;
    if (units[f] < 0 || fortio::open(units[f], name, fortio::Status::Replace) != fortio::kIoOk) {
      reason = units[f] < 0 ? "NO FREE UNIT" : std::strerror(errno != 0 ? errno : EIO);
      for (char& c : reason) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      failed_file = name;
      units[f] = 0;
      opened = false;
      break;
    }
  }
  bool written = opened;
  if (!opened) {
    fortio::fwrite(IOUTP, kOpenError);
    fortio::fwrite(IOUTP, kNotOpened, failed_file, reason);
  }
  for (int f = 0; written && f < 3; ++f) {
    written = fortio::write_line(units[f], header(PARNAMU, NPE)) == fortio::kIoOk;
  }
  for (int f = 0; written && f < 3; ++f) {
    written = write_records(units[f], *arrays[f], ND, NPE, OBSFLG, IPLOT, NAMES, pool);
  }
  for (int unit : units) {
    if (unit > 0) fortio::close(unit);
  }
  if (!written) {
    fortio::fwrite(IOUTP, kWriteError);
    IERR = 1;
  }
}

}  // namespace kestraview::sensitivity
