// Forming A from chunks of weighted sensitivities (A += U U^T), the
// triangular solves L^-1 G of the worth figures and the products b_z^T g of
// every prediction with every datum. Eigen does each with a block
// kernel that holds two doubles to a register in the portable build; on
// x86-64 processors with AVX2 the functions here do the same products four
// doubles at a time. Every product is added in the order Eigen's portable
// kernel adds it, so the results are the same to the last bit and the printed
// figures do not depend on the processor.
//
// How that kernel (for doubles, two to a register) sums: each element of a
// block product is summed from zero, depth step after depth step, and the sum
// is then added to the result (or taken from it). The one exception is a pair
// of rows left over after a block's groups of four rows, in the columns taken
// four at a time: there the even and the odd depth steps, up to the depth
// rounded down to a multiple of 8, are summed apart, the two sums added, and
// the remaining steps added to that. The drivers below cut the work into the
// same blocks as Eigen's drivers (with Eigen's block sizes, which follow the
// processor's caches), find those elements from each block's shape and sum
// them Eigen's way; everything else goes through the wide kernels.
#include "analysis/wide_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/platform.h"

// Only where Eigen itself holds two doubles to a register (a build for
// processors with AVX has Eigen's own wide kernels, which sum differently),
// and only with Eigen 3.4.0, whose kernels these follow: with another Eigen,
// Eigen's own calls run.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__AVX__) && \
    EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4 && EIGEN_MINOR_VERSION == 0
#define KV_WIDE_KERNELS 1
#include <immintrin.h>
#define KV_AVX2 __attribute__((target("avx2")))
#else
#define KV_WIDE_KERNELS 0
#endif

namespace kestraview::analysis {

namespace {

using Eigen::Index;
using Eigen::MatrixXd;

#if KV_WIDE_KERNELS

/// Eigen's block sizes for the rank update of an n x n matrix by `depth` columns.
void rank_update_blocks(Index n, Index depth, Index& kc, Index& mc) {
  Eigen::internal::gemm_blocking_space<Eigen::ColMajor, double, double, Eigen::Dynamic, Eigen::Dynamic,
                                       Eigen::Dynamic>
      blocking(n, n, depth, 1, false);
  kc = blocking.kc();
  mc = blocking.mc();
}

/// Eigen's block sizes for solving an n x n triangle for `cols` columns.
void solve_blocks(Index n, Index cols, Index& kc, Index& mc) {
  Eigen::internal::gemm_blocking_space<Eigen::ColMajor, double, double, Eigen::Dynamic, Eigen::Dynamic,
                                       Eigen::Dynamic, 4>
      blocking(n, cols, n, 1, false);
  kc = blocking.kc();
  mc = blocking.mc();
}

/// Eigen's block sizes for a general product of `rows` x `cols` from a depth of `depth`.
void product_blocks(Index rows, Index cols, Index depth, Index& kc, Index& mc, Index& nc) {
  Eigen::internal::gemm_blocking_space<Eigen::ColMajor, double, double, Eigen::Dynamic, Eigen::Dynamic,
                                       Eigen::Dynamic>
      blocking(rows, cols, depth, 1, true);
  kc = blocking.kc();
  mc = std::min(rows, blocking.mc());
  nc = std::min(cols, blocking.nc());
}

static_assert(Eigen::internal::packet_traits<double>::size == 2, "Eigen's kernels as the portable build has them");

constexpr Index kPeel = 8;  // the kernel's depth loop is unrolled this far
constexpr Index kTileRows = 8;
constexpr Index kTileCols = 4;

/// An element that the kernel sums in two halves, with its new value.
struct SplitElement {
  Index i, j;
  double value;
};

/// The elements of one call of Eigen's block kernel -- `rows` x `cols` of the
/// result from (r0, c0), depth `depth` -- that it sums in two halves.
template <typename F>
void for_split_elements(Index r0, Index c0, Index rows, Index cols, Index depth, F&& f) {
  if (depth < kPeel || rows <= 0 || cols <= 0) return;
  const Index pair_from = rows / 4 * 4, pair_to = rows / 2 * 2, cols4 = cols / 4 * 4;
  for (Index r = pair_from; r < pair_to; ++r)
    for (Index c = 0; c < cols4; ++c) f(r0 + r, c0 + c);
}

/// sum_k a(k) b(k) over `depth` steps in two halves, as above.
template <typename A, typename B>
double split_sum(const A& a, const B& b, Index depth) {
  const Index peeled = depth & ~(kPeel - 1);
  double even = 0.0, odd = 0.0;
  for (Index k = 0; k < peeled; k += 2) {
    even += a(k) * b(k);
    odd += a(k + 1) * b(k + 1);
  }
  double sum = even + odd;
  for (Index k = peeled; k < depth; ++k) sum += a(k) * b(k);
  return sum;
}

/// Packs `count` rows (or columns) of a block `depth` deep, element (i, k)
/// from `at`, in panels of `width`: panel p holds (width p + r, k) at
/// p * width * depth + width k + r, and rows beyond the block are 0. The left
/// factor is packed in panels of kTileRows rows, the right one in panels of
/// kTileCols columns.
template <typename At>
void pack_panels(Index count, Index depth, Index width, const At& at, std::vector<double>& out) {
  const Index panels = (count + width - 1) / width;
  out.assign(static_cast<std::size_t>(panels * width * depth), 0.0);
  for (Index p = 0; p < panels; ++p) {
    double* panel = out.data() + p * width * depth;
    const Index n = std::min(width, count - p * width);
    for (Index k = 0; k < depth; ++k)
      for (Index r = 0; r < n; ++r) panel[k * width + r] = at(p * width + r, k);
  }
}

/// The sums of an 8 x 4 tile, column by column (sum[8c + r]), each from zero
/// over the depth in order.
KV_AVX2 void tile_sums(const double* a, const double* b, Index depth, double* sum) {
  __m256d c00 = _mm256_setzero_pd(), c10 = c00, c01 = c00, c11 = c00, c02 = c00, c12 = c00, c03 = c00,
          c13 = c00;
  for (Index k = 0; k < depth; ++k) {
    const __m256d a0 = _mm256_loadu_pd(a + k * kTileRows);
    const __m256d a1 = _mm256_loadu_pd(a + k * kTileRows + 4);
    const double* bk = b + k * kTileCols;
    __m256d bj = _mm256_broadcast_sd(bk);
    c00 = _mm256_add_pd(c00, _mm256_mul_pd(a0, bj));
    c10 = _mm256_add_pd(c10, _mm256_mul_pd(a1, bj));
    bj = _mm256_broadcast_sd(bk + 1);
    c01 = _mm256_add_pd(c01, _mm256_mul_pd(a0, bj));
    c11 = _mm256_add_pd(c11, _mm256_mul_pd(a1, bj));
    bj = _mm256_broadcast_sd(bk + 2);
    c02 = _mm256_add_pd(c02, _mm256_mul_pd(a0, bj));
    c12 = _mm256_add_pd(c12, _mm256_mul_pd(a1, bj));
    bj = _mm256_broadcast_sd(bk + 3);
    c03 = _mm256_add_pd(c03, _mm256_mul_pd(a0, bj));
    c13 = _mm256_add_pd(c13, _mm256_mul_pd(a1, bj));
  }
  _mm256_storeu_pd(sum + 0, c00);
  _mm256_storeu_pd(sum + 4, c10);
  _mm256_storeu_pd(sum + 8, c01);
  _mm256_storeu_pd(sum + 12, c11);
  _mm256_storeu_pd(sum + 16, c02);
  _mm256_storeu_pd(sum + 20, c12);
  _mm256_storeu_pd(sum + 24, c03);
  _mm256_storeu_pd(sum + 28, c13);
}

/// res(i, j) += (or -=) the sums of the packed blocks, for i < rows, j < cols
/// and, with `lower`, i >= j only.
KV_AVX2 void add_products(double* res, Index ld, const double* pa, const double* pb, Index rows, Index depth,
                          Index cols, bool subtract, bool lower) {
  alignas(32) double sum[kTileRows * kTileCols];
  for (Index q = 0; q * kTileCols < cols; ++q) {
    const Index j0 = q * kTileCols, nj = std::min(kTileCols, cols - j0);
    const Index p_first = lower ? j0 / kTileRows : 0;
    for (Index p = p_first; p * kTileRows < rows; ++p) {
      const Index i0 = p * kTileRows, ni = std::min(kTileRows, rows - i0);
      tile_sums(pa + p * kTileRows * depth, pb + q * kTileCols * depth, depth, sum);
      if (ni == kTileRows && nj == kTileCols && (!lower || i0 >= j0 + kTileCols - 1)) {
        for (Index c = 0; c < kTileCols; ++c) {
          double* r = res + i0 + (j0 + c) * ld;
          for (Index h = 0; h < kTileRows; h += 4) {
            const __m256d s = _mm256_load_pd(sum + c * kTileRows + h);
            const __m256d v = _mm256_loadu_pd(r + h);
            _mm256_storeu_pd(r + h, subtract ? _mm256_sub_pd(v, s) : _mm256_add_pd(v, s));
          }
        }
        continue;
      }
      for (Index c = 0; c < nj; ++c)
        for (Index r = 0; r < ni; ++r) {
          if (lower && i0 + r < j0 + c) continue;
          double& x = res[i0 + r + (j0 + c) * ld];
          const double s = sum[c * kTileRows + r];
          x = subtract ? x - s : x + s;
        }
    }
  }
}

/// x(st + i, j) -= sum_k l(st + i, sb + k) x(sb + k, j), k < width <= 4,
/// for i < rows and every column: the update of the rows below a panel of
/// the triangle, each sum from zero in order and then taken off.
KV_AVX2 void panel_update(const double* l, Index ldl, double* x, Index ldx, Index cols, Index st, Index sb,
                          Index width, Index rows) {
  Index i = 0;
  for (; i + 8 <= rows; i += 8) {
    __m256d t0[4], t1[4];
    for (Index k = 0; k < width; ++k) {
      t0[k] = _mm256_loadu_pd(l + st + i + (sb + k) * ldl);
      t1[k] = _mm256_loadu_pd(l + st + i + 4 + (sb + k) * ldl);
    }
    for (Index j = 0; j < cols; ++j) {
      const double* xb = x + sb + j * ldx;
      __m256d s0 = _mm256_setzero_pd(), s1 = s0;
      for (Index k = 0; k < width; ++k) {
        const __m256d b = _mm256_broadcast_sd(xb + k);
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(t0[k], b));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(t1[k], b));
      }
      double* r = x + st + i + j * ldx;
      _mm256_storeu_pd(r, _mm256_sub_pd(_mm256_loadu_pd(r), s0));
      _mm256_storeu_pd(r + 4, _mm256_sub_pd(_mm256_loadu_pd(r + 4), s1));
    }
  }
  for (; i + 4 <= rows; i += 4) {
    __m256d t[4];
    for (Index k = 0; k < width; ++k) t[k] = _mm256_loadu_pd(l + st + i + (sb + k) * ldl);
    for (Index j = 0; j < cols; ++j) {
      const double* xb = x + sb + j * ldx;
      __m256d s = _mm256_setzero_pd();
      for (Index k = 0; k < width; ++k) s = _mm256_add_pd(s, _mm256_mul_pd(t[k], _mm256_broadcast_sd(xb + k)));
      double* r = x + st + i + j * ldx;
      _mm256_storeu_pd(r, _mm256_sub_pd(_mm256_loadu_pd(r), s));
    }
  }
  for (; i < rows; ++i)
    for (Index j = 0; j < cols; ++j) {
      double s = 0.0;
      for (Index k = 0; k < width; ++k) s += l[st + i + (sb + k) * ldl] * x[sb + k + j * ldx];
      x[st + i + j * ldx] -= s;
    }
}

void wide_rank_update(MatrixXd& a, const Eigen::Ref<const MatrixXd>& u) {
  const Index size = a.rows(), depth = u.cols();
  Index kc = 0, mc = 0;
  rank_update_blocks(size, depth, kc, mc);
  mc = std::min(size, mc);
  if (mc > 4) mc = mc / 4 * 4;
  std::vector<double>& pa = platform::per_thread<std::vector<double>, struct RankUpdateA>();
  std::vector<double>& pb = platform::per_thread<std::vector<double>, struct RankUpdateB>();
  std::vector<SplitElement>& split = platform::per_thread<std::vector<SplitElement>, struct RankUpdateSplit>();
  for (Index k2 = 0; k2 < depth; k2 += kc) {
    const Index akc = std::min(k2 + kc, depth) - k2;
    // Eigen's calls of its kernel for this depth step: for each band of mc
    // rows the part left of the diagonal block, then the diagonal block in
    // panels of four columns (each a small triangle kept apart, and the rows
    // below it).
    split.clear();
    auto note = [&](Index i, Index j) {
      if (i < j) return;
      const double s = split_sum([&](Index k) { return u(i, k2 + k); }, [&](Index k) { return u(j, k2 + k); }, akc);
      split.push_back({i, j, a(i, j) + s});
    };
    for (Index i2 = 0; i2 < size; i2 += mc) {
      const Index amc = std::min(i2 + mc, size) - i2;
      for_split_elements(i2, 0, amc, i2, akc, note);
      for (Index jb = 0; jb < amc; jb += 4) {
        const Index block = std::min<Index>(4, amc - jb);
        for_split_elements(i2 + jb, i2 + jb, block, block, akc, note);
        for_split_elements(i2 + jb + block, i2 + jb, amc - jb - block, block, akc, note);
      }
    }
    pack_panels(size, akc, kTileRows, [&](Index i, Index k) { return u(i, k2 + k); }, pa);
    pack_panels(size, akc, kTileCols, [&](Index j, Index k) { return u(j, k2 + k); }, pb);
    add_products(a.data(), a.outerStride(), pa.data(), pb.data(), size, akc, size, false, true);
    for (const SplitElement& e : split) a(e.i, e.j) = e.value;
  }
}

void wide_solve(const MatrixXd& l, Eigen::Ref<MatrixXd> x) {
  const Index size = l.rows(), cols = x.cols();
  const Index ldl = l.outerStride(), ldx = x.outerStride();
  const double* tri = l.data();
  double* other = x.data();
  Index kc = 0, mc = 0;
  solve_blocks(size, cols, kc, mc);
  mc = std::min(size, mc);
  constexpr Index kPanel = 4;  // Eigen's small panels of the triangle
  std::vector<double>& pa = platform::per_thread<std::vector<double>, struct SolveA>();
  std::vector<double>& pb = platform::per_thread<std::vector<double>, struct SolveB>();
  std::vector<SplitElement>& split = platform::per_thread<std::vector<SplitElement>, struct SolveSplit>();
  for (Index k2 = 0; k2 < size; k2 += kc) {
    const Index akc = std::min(size - k2, kc);
    for (Index k1 = 0; k1 < akc; k1 += kPanel) {
      const Index width = std::min(akc - k1, kPanel);
      // The small triangle, column by column as Eigen solves it.
      for (Index k = 0; k < width; ++k) {
        const Index i = k2 + k1 + k, rest = width - k - 1, s = i + 1;
        const double inv = 1.0 / tri[i + i * ldl];
        for (Index j = 0; j < cols; ++j) {
          double* xj = other + j * ldx;
          xj[i] *= inv;
          const double b = xj[i];
          for (Index r = 0; r < rest; ++r) xj[s + r] -= b * tri[s + r + i * ldl];
        }
      }
      const Index below = akc - k1 - width;
      if (below > 0) panel_update(tri, ldl, other, ldx, cols, k2 + k1 + width, k2 + k1, width, below);
    }
    // The rows below the block, in bands of mc rows.
    if (k2 + kc >= size) continue;
    pack_panels(cols, akc, kTileCols, [&](Index j, Index k) { return other[k2 + k + j * ldx]; }, pb);
    for (Index i2 = k2 + kc; i2 < size; i2 += mc) {
      const Index amc = std::min(mc, size - i2);
      split.clear();
      for_split_elements(i2, 0, amc, cols, akc, [&](Index i, Index j) {
        const double s = split_sum([&](Index k) { return tri[i + (k2 + k) * ldl]; },
                                   [&](Index k) { return other[k2 + k + j * ldx]; }, akc);
        split.push_back({i, j, other[i + j * ldx] - s});
      });
      pack_panels(amc, akc, kTileRows, [&](Index i, Index k) { return tri[i2 + i + (k2 + k) * ldl]; }, pa);
      add_products(other + i2, ldx, pa.data(), pb.data(), amc, akc, cols, true, false);
      for (const SplitElement& e : split) other[e.i + e.j * ldx] = e.value;
    }
  }
}

/// How many doubles the packed left factor of a band of `rows` rows, `depth` deep, takes.
Index packed_size(Index rows, Index depth) { return (rows + kTileRows - 1) / kTileRows * kTileRows * depth; }

/// Packs the band of a^T from row i2 (`rows` rows), depth step from k2 (`depth` deep).
void pack_transposed(const MatrixXd& a, Index i2, Index rows, Index k2, Index depth, std::vector<double>& out) {
  pack_panels(rows, depth, kTileRows, [&](Index i, Index k) { return a(k2 + k, i2 + i); }, out);
}

/// c = a^T b as Eigen's general product forms it: c from zero, then for each
/// band of mc rows and each depth step of kc, each block of nc columns of it
/// gets the block's sums added. `packed` holds a^T packed for these very blocks,
/// or is null.
void wide_product(const MatrixXd& a, const Eigen::Ref<const MatrixXd>& b, MatrixXd& c, Index kc, Index mc, Index nc,
                  const double* packed) {
  const Index rows = a.cols(), depth = a.rows(), cols = b.cols();
  c.setZero(rows, cols);
  const Index ld = c.outerStride();
  // Packed for this product alone and freed after it, as Eigen frees its
  // blocks: a thread's buffers held for the run would stay beside what later
  // steps take on every thread.
  std::vector<double> pa, pb;
  std::vector<SplitElement> split;
  for (Index i2 = 0; i2 < rows; i2 += mc) {
    const Index amc = std::min(i2 + mc, rows) - i2;
    for (Index k2 = 0; k2 < depth; k2 += kc) {
      const Index akc = std::min(k2 + kc, depth) - k2;
      const double* left = packed;
      if (packed != nullptr) {
        packed += packed_size(amc, akc);
      } else {
        pack_transposed(a, i2, amc, k2, akc, pa);
        left = pa.data();
      }
      for (Index j2 = 0; j2 < cols; j2 += nc) {
        const Index anc = std::min(j2 + nc, cols) - j2;
        split.clear();
        for_split_elements(i2, j2, amc, anc, akc, [&](Index i, Index j) {
          const double s = split_sum([&](Index k) { return a(k2 + k, i); }, [&](Index k) { return b(k2 + k, j); }, akc);
          split.push_back({i, j, c(i, j) + s});
        });
        pack_panels(anc, akc, kTileCols, [&](Index j, Index k) { return b(k2 + k, j2 + j); }, pb);
        add_products(c.data() + i2 + j2 * ld, ld, left, pb.data(), amc, akc, anc, false, false);
        for (const SplitElement& e : split) c(e.i, e.j) = e.value;
      }
    }
  }
}

/// worth_percents four at a time: each operation is IEEE's, rounded as one
/// double at a time rounds it.
KV_AVX2 void wide_worth_percents(const double* c, const double* q, double d, std::size_t n, double* out) {
  const __m256d one = _mm256_set1_pd(1.0), hundred = _mm256_set1_pd(100.0), dd = _mm256_set1_pd(d);
  std::size_t z = 0;
  for (; z + 4 <= n; z += 4) {
    const __m256d cz = _mm256_loadu_pd(c + z);
    const __m256d ratio = _mm256_div_pd(_mm256_mul_pd(cz, cz), _mm256_mul_pd(dd, _mm256_loadu_pd(q + z)));
    const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(one, ratio));
    _mm256_storeu_pd(out + z, _mm256_mul_pd(hundred, _mm256_sub_pd(root, one)));
  }
  for (; z < n; ++z) out[z] = 100.0 * (std::sqrt(1.0 + c[z] * c[z] / (d * q[z])) - 1.0);
}

/// Whether Eigen forms a^T b (rows x cols from `depth`) as a general product:
/// it takes a small one coefficient by coefficient, and a single row or
/// column as a matrix-vector product, which sum otherwise.
bool general_product(Index rows, Index cols, Index depth) {
  return depth > 0 && rows > 1 && cols > 1 && rows + cols + depth >= EIGEN_GEMM_TO_COEFFBASED_THRESHOLD;
}

#endif

}  // namespace

TransposedFactor::TransposedFactor(const MatrixXd& a, Index typical_cols) : a_(a) {
#if KV_WIDE_KERNELS
  const Index rows = a.cols(), depth = a.rows();
  if (!wide_kernels_in_use() || !general_product(rows, typical_cols, depth)) return;
  Index nc = 0;
  product_blocks(rows, typical_cols, depth, kc_, mc_, nc);
  Index size = 0;
  for (Index i2 = 0; i2 < rows; i2 += mc_)
    for (Index k2 = 0; k2 < depth; k2 += kc_) size += packed_size(std::min(i2 + mc_, rows) - i2, std::min(k2 + kc_, depth) - k2);
  packed_.reserve(static_cast<std::size_t>(size));
  std::vector<double> band;
  for (Index i2 = 0; i2 < rows; i2 += mc_)
    for (Index k2 = 0; k2 < depth; k2 += kc_) {
      pack_transposed(a, i2, std::min(i2 + mc_, rows) - i2, k2, std::min(k2 + kc_, depth) - k2, band);
      packed_.insert(packed_.end(), band.begin(), band.end());
    }
#else
  (void)typical_cols;
#endif
}

void TransposedFactor::product(const Eigen::Ref<const MatrixXd>& b, MatrixXd& c) const {
#if KV_WIDE_KERNELS
  const Index rows = a_.cols(), depth = a_.rows(), cols = b.cols();
  if (wide_kernels_in_use() && b.rows() == depth && general_product(rows, cols, depth)) {
    Index kc = 0, mc = 0, nc = 0;
    product_blocks(rows, cols, depth, kc, mc, nc);
    const bool packed = kc_ != 0 && kc == kc_ && mc == mc_;
    wide_product(a_, b, c, kc, mc, nc, packed ? packed_.data() : nullptr);
    return;
  }
#endif
  c.noalias() = a_.transpose() * b;
}

void worth_percents(const double* c, const double* q, double d, std::size_t n, double* out) {
#if KV_WIDE_KERNELS
  if (wide_kernels_in_use()) {
    wide_worth_percents(c, q, d, n, out);
    return;
  }
#endif
  for (std::size_t z = 0; z < n; ++z) out[z] = 100.0 * (std::sqrt(1.0 + c[z] * c[z] / (d * q[z])) - 1.0);
}

bool wide_kernels_in_use() {
#if KV_WIDE_KERNELS
  static const bool available = platform::processor_has_avx2();
  return available;
#else
  return false;
#endif
}

void lower_rank_update(MatrixXd& a, const Eigen::Ref<const MatrixXd>& u) {
#if KV_WIDE_KERNELS
  if (wide_kernels_in_use() && a.rows() > 0 && u.cols() > 0 && a.rows() == u.rows() && a.innerStride() == 1) {
    wide_rank_update(a, u);
    return;
  }
#endif
  a.selfadjointView<Eigen::Lower>().rankUpdate(u);
}

void lower_solve_in_place(const MatrixXd& l, Eigen::Ref<MatrixXd> x) {
#if KV_WIDE_KERNELS
  if (wide_kernels_in_use() && l.rows() > 0 && x.cols() > 0 && l.rows() == x.rows()) {
    wide_solve(l, x);
    return;
  }
#endif
  l.triangularView<Eigen::Lower>().solveInPlace(x);
}

}  // namespace kestraview::analysis
