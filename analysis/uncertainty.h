// Linear uncertainty of predictions: the standard deviation and the intervals
// of each prediction from the calibration data, what each set of data is worth
// to it, and which parameters drive its uncertainty.
//
// The computation works on plain data gathered from the run context after the
// results are put into entry order.
#pragma once

#include <Eigen/Dense>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestraview::util {
class ThreadPool;
}

namespace kestraview::analysis {

/// The smallest scaled pivot a coefficient matrix may have for its figures to
/// mean anything. The model writes its sensitivities with about 7 significant
/// digits (single precision): each carries a relative rounding of up to
/// 5e-8, so each element of the coefficient matrix scaled to a unit diagonal
/// is uncertain by about 1e-7. A pivot of that matrix is a difference of
/// numbers near one: at or below 10 x 1e-7 it has not one certain digit, and
/// nor has anything computed from its inverse.
constexpr double kSinglePrecisionPivot = 1.0e-6;

/// One weighted datum: an observation, a prior-information equation, a datum
/// not yet collected (a candidate), or a prediction that shares a covariance
/// block with them.
struct DataRow {
  int entry = 0;              // entry number, for the files and the notes
  int set = 0;                // set number (1..NSETS), 0 for a datum in no set
  bool calibration = true;    // false: a member of an OMIT set, a candidate, a prediction
  bool candidate = false;     // a member of a CANDIDATE set
  double residual = 0.0;      // observed minus simulated
  const double* x = nullptr;  // NPE sensitivities (null: not simulated); not owned
};

/// Rows that share a weight matrix; a datum with a diagonal weight is a group of one.
/// Nearly every group of a large model is one datum: its row and weight are held
/// in place (no allocation of their own), a larger group's on the heap.
class WeightGroup {
 public:
  WeightGroup() = default;
  /// One datum, row index `row` with weight `weight`.
  WeightGroup(int row, double weight) : count_(1), row_(row), weight_(weight) {}
  /// `rows` (indices into UncertaintyInput::rows) with their weight matrix, in that order.
  WeightGroup(std::vector<int> rows, Eigen::MatrixXd w) { assign(std::move(rows), std::move(w)); }
  WeightGroup(const WeightGroup& o)
      : count_(o.count_), row_(o.row_), weight_(o.weight_),
        block_(o.block_ ? std::make_unique<Block>(*o.block_) : nullptr) {}
  WeightGroup(WeightGroup&&) noexcept = default;
  WeightGroup& operator=(const WeightGroup& o) {
    if (this != &o) *this = WeightGroup(o);
    return *this;
  }
  WeightGroup& operator=(WeightGroup&&) noexcept = default;
  ~WeightGroup() = default;

  void assign(std::vector<int> rows, Eigen::MatrixXd w) {
    count_ = static_cast<int>(rows.size());
    if (rows.size() == 1 && w.rows() == 1 && w.cols() == 1) {
      row_ = rows[0];
      weight_ = w(0, 0);
      block_.reset();
    } else {
      block_ = std::make_unique<Block>(Block{std::move(rows), std::move(w)});
    }
  }
  /// Indices into UncertaintyInput::rows.
  std::span<const int> rows() const {
    return block_ ? std::span<const int>(block_->rows) : std::span<const int>(&row_, count_ == 1 ? 1 : 0);
  }
  /// Weight matrix of the rows, in that order.
  Eigen::Map<const Eigen::MatrixXd> w() const {
    if (block_) return {block_->w.data(), block_->w.rows(), block_->w.cols()};
    return {&weight_, count_, count_};
  }

 private:
  struct Block {
    std::vector<int> rows;
    Eigen::MatrixXd w;
  };
  int count_ = 0;
  int row_ = 0;
  double weight_ = 0.0;
  std::unique_ptr<Block> block_;  // set for any group but a single datum
};

struct PredictionRow {
  int entry = 0;  // entry number
  int set = 0;
  double value = 0.0;            // simulated value of the prediction
  const double* x = nullptr;     // NPE sensitivities (null: none were read); not owned
  std::optional<double> weight;  // weight from its statistic, when it has one
};

struct UncertaintyInput {
  int npe = 0;
  std::vector<std::string> parameter_names;  // NPE names, for the notes
  std::vector<DataRow> rows;
  std::vector<WeightGroup> groups;
  std::vector<PredictionRow> predictions;
  std::vector<int> calibration_sets;  // sets whose worth is found by removing them
  std::vector<int> omit_sets;         // sets whose worth is found by adding them
  std::vector<int> candidate_sets;    // CANDIDATE sets: worth by adding them too
  int greedy_steps = 5;               // candidates chosen one after another per prediction
  /// Fraction by which the parameter-prediction statistic lowers the standard
  /// deviation of each parameter in turn (0.1: by 10 percent).
  double ppr_reduction = 0.10;
  /// Take the error variance s^2 as 1 instead of rWr / (n - NPE).
  bool unit_error_variance = false;
  /// Hand on every figure of each calibration datum's worth; without it only
  /// each datum's largest figure (EntryWorth::largest), the figures of every
  /// prediction's ranking being found all the same.
  bool each_figure = true;

  /// Keeps `values` for the life of the input and returns where they are
  /// (sensitivities that do not stand in the run's arrays, such as the
  /// coefficients of prior-information equations).
  const double* own(std::vector<double> values) {
    owned_.push_back(std::move(values));
    return owned_.back().data();
  }

 private:
  std::deque<std::vector<double>> owned_;  // a deque keeps earlier blocks in place
};

using Figure = std::optional<double>;  // empty: no meaningful value

/// A Figure in 8 bytes instead of 16 (one per calibration datum adds up): no
/// value is a signalling NaN with a payload of its own, which no arithmetic
/// gives (it gives quiet NaNs); any double, NaN included, is a value.
class PackedFigure {
 public:
  PackedFigure() = default;
  PackedFigure(std::nullopt_t) {}
  PackedFigure(double v) : bits_(std::bit_cast<std::uint64_t>(v)) {}
  PackedFigure(const Figure& f) : bits_(f ? std::bit_cast<std::uint64_t>(*f) : kNone) {}
  bool has_value() const { return bits_ != kNone; }
  explicit operator bool() const { return has_value(); }
  double operator*() const { return std::bit_cast<double>(bits_); }
  double value_or(double otherwise) const { return has_value() ? **this : otherwise; }
  operator Figure() const { return has_value() ? Figure(**this) : std::nullopt; }
  friend bool operator==(const PackedFigure& a, const PackedFigure& b) { return Figure(a) == Figure(b); }

 private:
  static constexpr std::uint64_t kNone = 0x7ff4'0000'0000'5a5aULL;
  std::uint64_t bits_ = kNone;
};

/// The calibration data's coefficient matrix A = X^T W X and weighted sum of
/// squares, formed once and handed to whatever needs them. A is summed by set
/// for the data with a weight of their own, so that removing a set costs one
/// subtraction.
struct CalibrationInformation {
  Eigen::MatrixXd a;      // NPE x NPE
  double ssr = 0.0;       // r^T W r
  int n_calibration = 0;  // calibration observations + prior equations
  bool complete = true;   // every calibration datum had sensitivities and a usable weight
  std::unordered_map<int, Eigen::MatrixXd> single_by_set;  // lower triangles, by set (0: none)
};

/// Worth of one datum to each prediction, in percent.
struct EntryWorth {
  int row = 0;                        // index into UncertaintyInput::rows
  std::vector<PackedFigure> by_prediction;  // per prediction (none without UncertaintyInput::each_figure)
  /// Of a calibration datum: its largest finite figure's prediction (the first
  /// of equal ones; -1: no such figure) and that figure.
  int largest = -1;
  double largest_percent = 0.0;
};

/// One candidate chosen by the greedy selection, with s_z once it is added
/// (together with the ones chosen before it).
struct GreedyStep {
  int row = 0;  // index into UncertaintyInput::rows
  Figure sd;
  Figure percent;  // decrease of s_z from the calibration value
};

/// A calibration datum among those whose loss would raise s_z most.
struct RankedWorth {
  int row = 0;           // index into UncertaintyInput::rows
  double percent = 0.0;  // increase of s_z without it
  /// Without it the parameters are not all determined and s_z has no bound:
  /// it matters more than any other (listed first, `percent` has no value).
  bool indispensable = false;
};

struct PredictionUncertainty {
  Figure sd;                         // s_z
  Figure ci_low, ci_high;            // 95 % individual confidence interval
  Figure pi_low, pi_high;            // 95 % individual prediction interval
  Figure sci_low, sci_high;          // 95 % Scheffe simultaneous confidence interval
  Figure spi_low, spi_high;          // 95 % Scheffe simultaneous prediction interval
  std::vector<Figure> worth;         // per set of UncertaintyResult::worth_sets
  std::vector<Figure> contribution;  // per parameter: percent decrease of s_z with it known exactly
  /// Per parameter: the parameter-prediction statistic, percent decrease of
  /// s_z with the parameter's standard deviation lowered by ppr_reduction.
  std::vector<Figure> ppr;
  std::vector<GreedyStep> greedy;    // best candidates, one after another
  /// The indispensable data first, then up to kRankedEntries others, largest first.
  std::vector<RankedWorth> largest_worth;
};

/// Calibration data ranked for each prediction.
constexpr std::size_t kRankedEntries = 10;

/// Correlation of the parameter estimates from the calibration data alone
/// (observations of classes O and C, with their full weight blocks, and the
/// prior-information equations): V = s^2 A^-1 scaled to a unit diagonal, in
/// which s^2 cancels. It leaves out the predictions and candidates, which the
/// correlation matrix of the sensitivity step takes in as if they were observed.
struct ParameterCorrelation {
  Eigen::MatrixXd matrix;  // NPE x NPE; empty when A has no inverse
  std::string note;        // why it is empty
};

/// Receives the worth of the calibration data a batch at a time as soon as it
/// is computed, in the order of the weight groups; the figures are not kept
/// after the call.
using EntryWorthSink = std::function<void(std::span<const EntryWorth>)>;

struct UncertaintyResult {
  int n_calibration = 0;  // calibration observations + prior equations
  int dof = 0;            // n_calibration - NPE
  Figure error_variance;  // s^2 that the figures use (1 when the input says so)
  Figure calculated_error_variance;  // rWr / (n - NPE)
  bool unit_error_variance = false;  // error_variance was taken as 1
  Figure t975;            // Student's t at 0.975 with dof degrees of freedom
  Figure scheffe_ci;      // sqrt(d F(0.95; d, dof)), d = min(NPRED, NPE)
  Figure scheffe_pi;      // the same with d = NPRED
  double ppr_reduction = 0.10;  // as in the input
  bool coefficient_pd = false;
  ParameterCorrelation correlation;  // of the estimates from the calibration data alone
  std::vector<PredictionUncertainty> predictions;
  std::vector<int> worth_sets;  // calibration sets, then OMIT sets, then CANDIDATE sets
  int n_calibration_sets = 0;   // how many of worth_sets are calibration sets
  /// Percent increase of each s_z without each calibration datum (classes O
  /// and C, prior equations), in the order of the weight groups; kept only
  /// when no sink takes them.
  std::vector<EntryWorth> entry_worth;
  /// Percent decrease of each s_z with each candidate alone, in the order of the rows.
  std::vector<EntryWorth> candidate_worth;
  /// Explanations for the listing; `set` names the set a note is about (0: none).
  struct Note {
    int set = 0;
    std::string text;
    int entry = 0;  // the entry a note is about (0: none)
  };
  std::vector<Note> notes;
};

/// Forms A and the weighted sum of squares of the calibration data. With a
/// pool of several threads the chunks of data are multiplied out side by side;
/// A is the same for any number of threads.
CalibrationInformation calibration_information(const UncertaintyInput& in,
                                               util::ThreadPool* pool = nullptr);

/// The correlation of the parameter estimates from the calibration information.
ParameterCorrelation calibration_correlation(const UncertaintyInput& in, const CalibrationInformation& info);

/// Computes every figure from the calibration information of `in`. Never
/// divides without a value: what cannot be computed is left empty with a note.
/// The worth of each calibration datum goes to `sink` a batch of data at a
/// time (an ND x NPRED table is never held), or into `entry_worth` without
/// one. With a pool the threads share out the worth of the data; the figures
/// are the same for any number of threads.
UncertaintyResult compute_uncertainty(const UncertaintyInput& in,
                                      const CalibrationInformation& info,
                                      const EntryWorthSink& sink = {},
                                      util::ThreadPool* pool = nullptr);
/// The same, forming the calibration information first.
UncertaintyResult compute_uncertainty(const UncertaintyInput& in);

}  // namespace kestraview::analysis
