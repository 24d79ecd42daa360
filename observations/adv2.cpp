// Advective-transport observations (ADV2): sizing, reading the particles and
// their observation points with the porosity arrays and weights, and the new
// files of the cases.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "fortio/record.h"
#include "observations/observations.h"
#include "observations/split.h"
#include "observations/u2drel.h"
#include "util/text.h"

namespace kestraview::observations {

namespace {

constexpr std::string_view kRoutine = "SPRD1ADV2RP";
constexpr std::string_view kProcessing = "(/,/,1X,'ERROR PROCESSING ADV FILE ',A)";

// One observation point of a particle, as read from its line. Three STAT/STAT-FLAG pairs are kept
// even in a two-dimensional run, where KTDIM limits the entries and weights to the first two. The
// default class 'O' stands only until read_point classifies the point by its IPLOT.
struct AdvPoint {
  Chars<12> name;
  int layer = 0, row = 0, col = 0;
  float xl = 0, yl = 0, zl = 0;
  float stat[3] = {0, 0, 0};
  int flag[3] = {0, 0, 0};
  float obstime = 0;
  int iplot = 0;
  char cls = 'O';
  // The other coordinates follow without a gap: coordinate k, counted from 0, is entry + k. With
  // KTDIM = 3 and entry = 7 the point holds entries 7, 8 and 9.
  int entry = 0;  // entry of its first coordinate
};

// A particle with its starting position and points. npnt is the count as read, while obs_count and
// pred_count are what is left of it for each of the two new files; a count of zero drops the
// particle from that file.
struct Particle {
  int npnt = 0, layer = 0, row = 0, col = 0;
  float xl = 0, yl = 0, zl = 0;
  int obs_count = 0, pred_count = 0;
  std::vector<AdvPoint> points;
};

// Everything read from the ADV file, held so that the files of the cases can be written from it
// after the unit is closed. The statistics and the matrix stay unscaled here; each use applies the
// plot-symbol scaling itself.
struct AdvFile {
  LeadingComments comments;
  int NPTH = 0, NTT2 = 0, IOUTT2 = 0, KTFLG = 0, KTREV = 0;
  // Kept as text so that the new files repeat the user's digits; a trip through float could change
  // them.
  std::string real1, real2, rest;  // words kept as written
  std::vector<std::vector<float>> porosity;  // per model layer, then per confining bed
  // Runs parallel to porosity, which is in reading order. With three layers and a confining bed
  // under the first, the entries are 1, 1, 2, 3, so an array's index is not its layer number.
  std::vector<int> porosity_layer;           // the layer each array belongs to
  std::vector<Particle> particles;
  std::int32_t IOWTADV = 0;
  Chars<20> FMTIN;
  std::int32_t IPRN = 0;
  // Square, with NTT2 * KTDIM rows and indices from 1. It stays empty unless IOWTADV > 0, and it
  // includes the rows of omitted points.
  Array2<float> cov;  // mirrored matrix as read
  bool illegal = false;
};

/// Next word of `line` as text.
std::string next_word(Chars<200>& line, int& icol) {
  // Code 0 asks URWORD for the word without conversion. icol moves past the word, so successive
  // calls walk along the line, and the helpers for integers and reals can be mixed with this one
  // on the same icol.
  int istart = 0, istop = 0, n = 0;
  float r = 0;
  util::URWORD(line.span(), icol, istart, istop, 0, n, r, kUnitListing, 0);
  return std::string(util::word_at(line.span(), istart, istop));
}
int next_int(Chars<200>& line, int& icol, int iout, int in) {
  int istart = 0, istop = 0, n = 0;
  float r = 0;
  util::URWORD(line.span(), icol, istart, istop, 2, n, r, iout, in);
  return n;
}
float next_real(Chars<200>& line, int& icol, int iout, int in) {
  int istart = 0, istop = 0, n = 0;
  float r = 0;
  util::URWORD(line.span(), icol, istart, istop, 3, n, r, iout, in);
  return r;
}

// Reads the comments and the first data line. On failure it leaves the unit open for the caller to
// close. The values must be taken in this order because each call continues from the column where
// the last one stopped.
bool read_item1(RunContext& ctx, int unit, std::string_view fname, AdvFile& af) {
  constexpr std::string_view kKtrev =
      "(1X,'KTREV NEEDS TO BE EQUAL TO -1 OR 1.  STOP EXECUTION (READADV)')";
  std::string first;
  const LeadStatus lead = read_leading_comments(unit, 200, af.comments, first);
  // Too many leading lines have a message of their own; the end of the file and a read error share
  // the general one. All three end the reading.
  if (lead == LeadStatus::TooMany) write_too_many_leading_lines(ctx.IOUTP, fname);
  if (lead == LeadStatus::End || lead == LeadStatus::Error)
    fortio::fwrite(ctx.IOUTP, kProcessing, fname);
  if (lead != LeadStatus::Ok) return false;
  Chars<200> line(first);
  int icol = 1;
  af.NPTH = next_int(line, icol, 0, unit);
  af.NTT2 = next_int(line, icol, 0, unit);
  af.IOUTT2 = next_int(line, icol, 0, unit);
  af.KTFLG = next_int(line, icol, 0, unit);
  af.KTREV = next_int(line, icol, 0, unit);
  af.real1 = next_word(line, icol);
  af.real2 = next_word(line, icol);
  if (icol < 200) {
    // What follows the seven known items is carried over unread, so that a trailing remark
    // survives in the new files.
    std::string rest(line.sub(static_cast<std::size_t>(icol), 199));
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    af.rest = rest;
  }
  // A line that ends early gives blank words. Written back as blanks they would vanish from the
  // free-format line and the items after them would move up, so a zero takes their place.
  for (std::string* w : {&af.real1, &af.real2})
    if (w->find_first_not_of(' ') == std::string::npos) *w = "0.0";
  if (af.KTREV != -1 && af.KTREV != 1) {
    fortio::fwrite(ctx.IOUTP, kKtrev);
    return false;
  }
  return true;
}

/// One porosity array per layer, and one more under each layer with a confining bed.
bool read_porosity(RunContext& ctx, int unit, std::string_view fname, AdvFile& af) {
  constexpr std::string_view kParameter =
      "(/,1X,'POROSITY OF LAYER ',I4,' IN ',A,' IS GIVEN BY A PARAMETER, WHICH IS NOT "
      "SUPPORTED - STOPPING')";
  for (int k = 1; k <= ctx.NLAY; ++k) {
    // The grid sizes and LAYCBD must already be set from the discretization file. A wrong flag
    // here would shift the reading by a whole array, and the particle lines would be taken for
    // porosities or the reverse.
    const int arrays = ctx.LAYCBD[static_cast<std::size_t>(k - 1)] != 0 ? 2 : 1;
    for (int a = 0; a < arrays; ++a) {
      std::vector<float> por;
      const ArrayStatus status =
          read_layer_array(por, "POROSITY", ctx.NROW, ctx.NCOL, k, unit, 0, ctx.IOUTP);
      if (status == ArrayStatus::Parameter) fortio::fwrite(ctx.IOUTP, kParameter, k, fname);
      if (status != ArrayStatus::Ok) return false;
      af.porosity.push_back(std::move(por));
      af.porosity_layer.push_back(k);
    }
  }
  return true;
}

// Reads, classifies and counts one point. The result is false for a read error, for a class that
// sets ierr and for a forbidden STAT-FLAG; the counters are touched only once all of these checks
// have passed.
bool read_point(RunContext& ctx, int unit, std::string_view fname, int KTDIM, AdvPoint& pt,
                int& ierr) {
  constexpr std::string_view kCv =
      "(/,1X,'POINT ',A,' OF ',A,': STAT-FLAG 2 (COEFFICIENT OF VARIATION) IS NOT ALLOWED FOR "
      "A POSITION - STOPPING')";
  Chars<200> line;
  if (fortio::read_line(unit, line) != 0) {
    fortio::fwrite(ctx.IOUTP, kProcessing, fname);
    return false;
  }
  int icol = 1;
  pt.name = next_word(line, icol);
  pt.layer = next_int(line, icol, ctx.IOUTP, unit);
  pt.row = next_int(line, icol, ctx.IOUTP, unit);
  pt.col = next_int(line, icol, ctx.IOUTP, unit);
  pt.xl = next_real(line, icol, ctx.IOUTP, unit);
  pt.yl = next_real(line, icol, ctx.IOUTP, unit);
  pt.zl = next_real(line, icol, ctx.IOUTP, unit);
  // All three pairs are on the line whatever KTDIM is; stopping at two would make the third
  // statistic be read as the observation time.
  for (int k = 0; k < 3; ++k) {
    pt.stat[k] = next_real(line, icol, ctx.IOUTP, unit);
    pt.flag[k] = next_int(line, icol, ctx.IOUTP, unit);
  }
  pt.obstime = next_real(line, icol, ctx.IOUTP, unit);
  pt.iplot = next_int(line, icol, ctx.IOUTP, unit);
  pt.cls = classify(ctx, pt.iplot, 'C', ierr);
  if (ierr != 0) return false;
  // A coefficient of variation scales with the observed value, and a position depends on where the
  // grid's origin lies, so it gives no meaningful spread. The third flag is tested in two
  // dimensions too.
  if (pt.flag[0] == 2 || pt.flag[1] == 2 || pt.flag[2] == 2) {
    fortio::fwrite(ctx.IOUTP, kCv, pt.name.trimmed(), fname);
    return false;
  }
  // The package counters count entries, not points: a point in a three-dimensional run adds 3 to
  // its class. write_adv_file divides by KTDIM to get back to points, and write_matrix uses the
  // counters directly as row lengths.
  for (int k = 0; k < KTDIM; ++k) count_class(pt.cls, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
  return true;
}

/// Entries of one point, one per coordinate; diagonal weights kept for later.
void append_point(RunContext& ctx, std::string_view fname, int KTDIM, AdvPoint& pt,
                  std::vector<float>& weights) {
  // Must be taken before the loop, which appends the entries.
  pt.entry = ctx.NENTRY + 1;
  for (int k = 0; k < KTDIM; ++k) {
    bool illegal = false;
    // A local copy, so that pt.flag still holds the flag as read when write_points needs it.
    int flag = pt.flag[k];
    const float s = scaled_statistic(ctx, fname, pt.stat[k], flag, pt.iplot, illegal);
    append_entry(ctx, pt.name.view(), "ADV", pt.iplot, pt.cls, s, flag);
    // An illegal statistic is reported; the run stops after this package.
    weights.push_back(illegal ? -1.0f : weight_of(pt.xl, flag, s, 1.0f, ctx.NENTRY));
  }
}

// Reads NPTH particles, each a header line followed by its NPNT point lines, and appends the
// entries as it goes. weights gets KTDIM values for every point, omitted ones included, which
// place_weights relies on to stay in step.
bool read_particles(RunContext& ctx, int unit, std::string_view fname, int KTDIM, AdvFile& af,
                    std::vector<float>& weights, int& ierr) {
  constexpr std::string_view kNpnt =
      "(/,1X,'ERRORS IN ADVECTIVE-TRANSPORT DATA -- STOP EXECUTION',/,1X,'NPNT MUST BE LARGER "
      "THAN 0')";
  constexpr std::string_view kCount =
      "(/,1X,'THE PARTICLES OF ',A,' HAVE ',I8,' OBSERVATION POINTS, NTT2 = ',I8,' - STOPPING')";
  int points = 0;
  for (int k = 1; k <= af.NPTH; ++k) {
    Particle& p = af.particles.emplace_back();
    Chars<200> line;
    if (fortio::read_line(unit, line) != 0) {
      fortio::fwrite(ctx.IOUTP, kProcessing, fname);
      return false;
    }
    int icol = 1;
    p.npnt = next_int(line, icol, ctx.IOUTP, unit);
    p.layer = next_int(line, icol, ctx.IOUTP, unit);
    p.row = next_int(line, icol, ctx.IOUTP, unit);
    p.col = next_int(line, icol, ctx.IOUTP, unit);
    p.xl = next_real(line, icol, ctx.IOUTP, unit);
    p.yl = next_real(line, icol, ctx.IOUTP, unit);
    p.zl = next_real(line, icol, ctx.IOUTP, unit);
    if (p.npnt < 1) {
      fortio::fwrite(ctx.IOUTP, kNpnt);
      return false;
    }
    points += p.npnt;
    // Tested before the points are allocated, so an oversized NPNT is refused instead of being
    // used as a size. The test after the loop catches the opposite case, too few points.
    if (points > af.NTT2) {
      fortio::fwrite(ctx.IOUTP, kCount, fname, points, af.NTT2);
      return false;
    }
    // Both counts start full and lose the points that do not belong to them. With NPNT = 4, two
    // points of class 'O', one for the predictions file and one 'X', obs_count ends at 2 and
    // pred_count at 1.
    p.obs_count = p.pred_count = p.npnt;
    p.points.resize(static_cast<std::size_t>(p.npnt));
    for (AdvPoint& pt : p.points) {
      if (!read_point(ctx, unit, fname, KTDIM, pt, ierr)) return false;
      if (pt.cls == 'X') --p.obs_count, --p.pred_count;
      if (pt.cls == 'O' || pt.cls == 'C') --p.pred_count;
      if (in_predictions_file(pt.cls)) --p.obs_count;
      append_point(ctx, fname, KTDIM, pt, weights);
    }
  }
  if (points != af.NTT2) {
    fortio::fwrite(ctx.IOUTP, kCount, fname, points, af.NTT2);
    return false;
  }
  return true;
}

/// The points of the package in entry order.
std::vector<const AdvPoint*> all_points(const AdvFile& af) {
  // The pointers lead into the vectors of af and hold only while those neither grow nor go away.
  // The order is that of reading, so position i matches the rows i * KTDIM + 1 onwards of the
  // matrix.
  std::vector<const AdvPoint*> all;
  for (const Particle& p : af.particles)
    for (const AdvPoint& pt : p.points) all.push_back(&pt);
  return all;
}

/// IOWTADV > 0: the full matrix, mirrored from its upper triangle, scaled and placed.
bool read_weight_matrix(RunContext& ctx, int unit, std::string_view fname, int KTDIM,
                        AdvFile& af) {
  constexpr std::string_view kReading = "(3X,'READING/PARSING FULL WEIGHT MATRIX FROM ',A)";
  constexpr std::string_view kBadFormat =
      "(/,1X,'FMTIN ',A,' OF ',A,' IS NOT A READABLE FORMAT - STOPPING')";
  constexpr std::string_view kError = "(3X,'ERROR READING OR PREPARING ADV WEIGHT MATRIX')";
  constexpr std::string_view kOk = "(3X,'READ WEIGHT MATRIX - OK')";
  ctx.IWTMAT = 1;
  fortio::fwrite(ctx.IOUTP, kReading, fname);
  if (fortio::lread(unit, af.FMTIN, af.IPRN) != 0) {
    fortio::fwrite(ctx.IOUTP, kProcessing, fname);
    return false;
  }
  // The format comes from the user's file, so it is tested before any row is read; one that passes
  // here but is rejected by the read itself ends with the same message below.
  if (!readable_format(af.FMTIN)) {
    fortio::fwrite(ctx.IOUTP, kBadFormat, af.FMTIN.trimmed(), fname);
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(af.NTT2) * static_cast<std::size_t>(KTDIM);
  af.cov.assign(n, n, 0.0f);
  std::vector<float> row(n, 0.0f);
  for (std::size_t r = 1; r <= n; ++r) {
    int ios = 0;
    try {
      ios = fortio::fread(unit, af.FMTIN.trimmed(), row);
    } catch (const std::invalid_argument&) {
      fortio::fwrite(ctx.IOUTP, kBadFormat, af.FMTIN.trimmed(), fname);
      return false;
    }
    if (ios != 0) {
      fortio::fwrite(ctx.IOUTP, kError);
      fortio::fwrite(ctx.IOUTP, kProcessing, fname);
      return false;
    }
    // Only the part from the diagonal rightwards is used, though each row is read in full. Values
    // below the diagonal in the file are overwritten by their mirror images, which makes the
    // matrix symmetric whatever was typed.
    for (std::size_t c = r; c <= n; ++c) af.cov(r, c) = af.cov(c, r) = row[c - 1];
    af.cov(r, r) = std::fabs(af.cov(r, r));
  }
  const std::vector<const AdvPoint*> pts = all_points(af);
  // Turns a matrix index, counted from 1, into its point. With KTDIM = 3, index 6 gives (6 - 1) /
  // 3 = 1, the second point, and the remainder 2 used below selects its third coordinate.
  auto point_of = [&](std::size_t r) { return pts[(r - 1) / static_cast<std::size_t>(KTDIM)]; };
  int rows = 0, cols = 0;
  // Every row of this block starts at the same column, so the start is fixed here and WMCOL moves
  // on only after the whole block is placed.
  const int col0 = ctx.WMCOL;
  for (std::size_t r = 1; r <= n; ++r) {
    const AdvPoint* pr = point_of(r);
    // Omitted points keep their rows in the matrix as read but get none in XWTQ; the same test on
    // the columns keeps the placed block square.
    if (pr->cls == 'X') continue;
    const int entry = pr->entry + static_cast<int>((r - 1) % static_cast<std::size_t>(KTDIM));
    if (!next_weight_row(ctx, entry, true)) break;
    ++rows;
    cols = 0;
    // Each element takes the square root of both points' variance multipliers. With multipliers 4
    // and 9 the diagonals are scaled by 4 and 9 and the covariance between them by 2 * 3 = 6,
    // which keeps the matrix symmetric.
    const float sr = std::sqrt(variance_multiplier(ctx, pr->iplot));
    for (std::size_t c = 1; c <= n; ++c) {
      const AdvPoint* pc = point_of(c);
      if (pc->cls == 'X') continue;
      if (col0 + cols + 1 > ctx.XWTQ.n) break;
      ++cols;
      ctx.XWTQ(ctx.WMROW, col0 + cols) =
          af.cov(r, c) * sr * std::sqrt(variance_multiplier(ctx, pc->iplot));
    }
  }
  fortio::lwrite(fortio::kStdout, rows, cols);
  if (rows != cols) {
    fortio::fwrite(ctx.IOUTP, kError);
    fortio::fwrite(ctx.IOUTP, kProcessing, fname);
    return false;
  }
  fortio::fwrite(ctx.IOUTP, kOk);
  ctx.WMCOL = col0 + cols;
  return true;
}

// Places the diagonal weights gathered by append_point, for a file without a full matrix. Omitted
// points and the negative marks of illegal statistics are passed over.
bool place_weights(RunContext& ctx, std::string_view fname, const AdvFile& af, int KTDIM,
                   const std::vector<float>& weights) {
  constexpr std::string_view kNoRoom = "(/,1X,'ERROR BUILDING WEIGHT MATRIX FOR ',A)";
  std::size_t w = 0;
  for (const AdvPoint* pt : all_points(af)) {
    // w advances in the loop header so that it also moves on after a skipped value; otherwise each
    // later weight would land on another point's entry.
    for (int k = 0; k < KTDIM; ++k, ++w) {
      if (pt->cls == 'X' || weights[w] < 0.0f) continue;
      if (!place_diagonal_weight(ctx, pt->entry + k, weights[w])) {
        fortio::fwrite(ctx.IOUTP, kNoRoom, fname);
        return false;
      }
    }
  }
  return true;
}

// The one test of which points go into which file. Points, matrix rows and matrix columns all use
// it, so they stay in the same selection and order.
bool in_file(char cls, bool obs) { return obs ? (cls == 'O' || cls == 'C') : in_predictions_file(cls); }

void write_points(const RunContext& ctx, NewFile& file, std::string_view fname,
                  const AdvFile& af, bool obs) {
  constexpr std::string_view kParticle = "(1X,A4,T9,4(I5),3(1X,G14.7))";
  const int u = file.unit();
  fortio::RecordText record;
  for (const Particle& p : af.particles) {
    const int count = obs ? p.obs_count : p.pred_count;
    if (count < 1) continue;
    // The label is written blank because the reader takes the first word of this line as NPNT. The
    // number written is that of the points kept for this file, not p.npnt.
    file.check(fortio::fwrite(u, kParticle, "", count, p.layer, p.row, p.col, p.xl, p.yl, p.zl));
    for (const AdvPoint& pt : p.points) {
      if (!in_file(pt.cls, obs)) continue;
      float s[3] = {pt.stat[0], pt.stat[1], pt.stat[2]};
      int f[3] = {pt.flag[0], pt.flag[1], pt.flag[2]};
      // Without a matrix, the scaling by plot symbol has to be written into the statistics
      // themselves. With one, write_matrix puts it into the covariances and the statistics stay as
      // read. Class 'O' points in the observations file also keep theirs.
      if (af.IOWTADV == 0 && (pt.cls == 'C' || !obs)) {
        for (int k = 0; k < 3; ++k) {
          bool illegal = false;
          if (s[k] > 0.0f) s[k] = scaled_statistic(ctx, fname, s[k], f[k], pt.iplot, illegal);
        }
      }
      // A point under (1X,A12,3(I5),3(1X,G14.7),4(1X,G14.7,1X,I4)), built field by field.
      record.skip(1).text(pt.name.view(), 12);
      for (int v : {pt.layer, pt.row, pt.col}) record.integer(v, 5);
      for (float v : {pt.xl, pt.yl, pt.zl}) record.skip(1).general(v, 14, 7);
      for (int k = 0; k < 3; ++k) record.skip(1).general(s[k], 14, 7).skip(1).integer(f[k], 4);
      record.skip(1).general(pt.obstime, 14, 7).skip(1).integer(pt.iplot, 4);
      file.check(record.write(u));
    }
  }
}

// Writes the format line and then the submatrix of the points in this file, one record per row. m
// must equal the number of selected columns, as the format is built from it: six entries give
// (6E16.8).
void write_matrix(const RunContext& ctx, NewFile& file, const AdvFile& af, int KTDIM, bool obs) {
  constexpr std::string_view kItem = "(1X,A,1X,I10)";
  const int u = file.unit();
  const int m = obs ? ctx.NOBSPK : ctx.NPREDPK;
  std::string fmt = "(";  // appended, not concatenated: GCC 12 at -O3 warns of the temporary
  fmt += std::to_string(m);
  fmt += "E16.8)";
  // The apostrophes make the format a single character value for the list-directed read that takes
  // it back.
  file.check(fortio::fwrite(u, kItem, "'" + fmt + "'", af.IPRN));
  const std::vector<const AdvPoint*> pts = all_points(af);
  const std::size_t n = pts.size() * static_cast<std::size_t>(KTDIM);
  auto point_of = [&](std::size_t r) { return pts[(r - 1) / static_cast<std::size_t>(KTDIM)]; };
  std::vector<float> values;
  for (std::size_t r = 1; r <= n; ++r) {
    if (!in_file(point_of(r)->cls, obs)) continue;
    // af.cov is unscaled, so the factors that read_weight_matrix applied to XWTQ are applied again
    // here, once for this file.
    const float sr = std::sqrt(variance_multiplier(ctx, point_of(r)->iplot));
    values.clear();
    for (std::size_t c = 1; c <= n; ++c)
      if (in_file(point_of(c)->cls, obs))
        values.push_back(af.cov(r, c) * sr *
                         std::sqrt(variance_multiplier(ctx, point_of(c)->iplot)));
    file.check(fortio::fwrite(u, fmt, values));
  }
}

// Writes the items in the order in which SPRD1ADV2RP reads them: header, porosity arrays,
// particles with their points, IOWTADV and, when that is positive, the matrix.
void write_adv_file(const RunContext& ctx, NewFile& file, std::string_view fname,
                    const AdvFile& af, int KTDIM, bool obs) {
  constexpr std::string_view kItem1 = "(5(1X,I5),2(1X,A),A)";
  const int u = file.unit();
  write_new_file_head(file, af.comments,
                      obs ? "ADV FILE FOR OBSERVATIONS" : "ADV FILE FOR PREDICTIONS");
  int kept = 0;
  for (const Particle& p : af.particles) kept += ((obs ? p.obs_count : p.pred_count) >= 1);
  // The counters hold entries, hence the division. With NTT2 = 10, KTDIM = 3, NPREDPK = 6 and
  // NOMITPK = 3, the observations file gets 10 - 2 - 1 = 7 points.
  const int points = obs ? af.NTT2 - ctx.NPREDPK / KTDIM - ctx.NOMITPK / KTDIM
                         : af.NTT2 - ctx.NOBSPK / KTDIM - ctx.NOMITPK / KTDIM;
  file.check(fortio::fwrite(u, kItem1, fortio::Count{kept}, fortio::Count{points}, af.IOUTT2,
                            af.KTFLG, af.KTREV, af.real1, af.real2,
                            af.rest.empty() ? std::string() : " " + af.rest));
  // ULAPRWC1 takes the columns before the rows, the reverse of read_layer_array.
  for (std::size_t a = 0; a < af.porosity.size(); ++a)
    file.check(ULAPRWC1(af.porosity[a], ctx.NCOL, ctx.NROW, af.porosity_layer[a], u, 0,
                        "POROSITY"));
  write_points(ctx, file, fname, af, obs);
  file.check(fortio::lwrite(u, af.IOWTADV));
  if (af.IOWTADV > 0) write_matrix(ctx, file, af, KTDIM, obs);
}

// Needs the final class counts in ctx, from which the files to be written are chosen, so it runs
// after all points have been read.
bool write_adv_files(RunContext& ctx, std::string_view fname, const AdvFile& af, int KTDIM) {
  constexpr std::string_view kNewFileError = "(/,/,1X,'ERROR PROCESSING NEW ADV FILE(S) ',A)";
  constexpr std::string_view kWritten = "(3X,'IPRED > 0: WRITTEN NEW ADV FILES - OK')";
  const NewFiles wanted =
      set_new_file_names(ctx, slot::ADV2, fname, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
  const bool ok = write_package_files(ctx, slot::ADV2, wanted, [&](NewFile& file, bool obs) {
    write_adv_file(ctx, file, fname, af, KTDIM, obs);
    return true;  // a failed write is found when the file is completed
  });
  if (!ok) {
    fortio::fwrite(ctx.IOUTP, kNewFileError, fname);
    return false;
  }
  fortio::fwrite(ctx.IOUTP, kWritten);
  return true;
}

}  // namespace

// The sizing pass: takes NPTH and NTT2 from the first data line, sets KTDIM and adds the package's
// entries to ND. IERR is only ever raised here, not cleared, and ND is unchanged on failure.
void SPRD1ADV2AL(int& IERR, int& ND, int& NPTH, int& NTT2, int& KTDIM, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING .ADV FILE ',A,'.')";
  constexpr std::string_view kError = "(/,/,1X,'ERROR PROCESSING .ADV FILE ',A)";
  constexpr std::string_view kStop = "('STOP EXECUTION (SPRD1ADV2AL)')";
  const int unit = ctx.IUNIT[slot::ADV2];
  const std::string fname = ctx.FNAMES[slot::ADV2].str();
  std::string line;
  int lines_read = 0;
  const FirstLine first =
      read_first_data_line(ctx.IOUTP, unit, fname, {kOpenError, kError, kStop}, line, lines_read);
  if (first != FirstLine::Ok) {
    if (first == FirstLine::Unreadable) fortio::close(unit);
    IERR = 1;
    return;
  }
  Chars<200> data(line);
  read_counts(data, 0, unit, {&NPTH, &NTT2});
  // Each particle and each point takes a line of its own, so a count above the number of lines
  // left cannot be met and is refused before it sizes anything.
  const int lines = lines_to_end(unit);
  if (!count_not_negative(ctx.IOUTP, fname, "NTT2", NTT2) ||
      !count_not_negative(ctx.IOUTP, fname, "NPTH", NPTH) ||
      !count_within_lines(ctx.IOUTP, fname, "NTT2", NTT2, lines) ||
      !count_within_lines(ctx.IOUTP, fname, "NPTH", NPTH, lines)) {
    fortio::fwrite(ctx.IOUTP, kStop);
    fortio::close(unit);
    NTT2 = 0;
    IERR = 1;
    return;
  }
  // A model of one layer has no vertical position to observe, so a point gives two entries instead
  // of three. Ten points then add 20 to ND, against 30 with more layers.
  KTDIM = ctx.NLAY == 1 ? 2 : 3;
  ND += KTDIM * NTT2;
  fortio::close(unit);
}

// The reading pass. KTDIM must be the value set by SPRD1ADV2AL; the two counts are read again from
// the file, so their arguments go unused. The class counts are returned only after a complete read
// and stay zero on an earlier failure.
void SPRD1ADV2RP(int& IERR, int& NOBSPK, int& NPREDPK, int& NOMITPK, int NPTH, int NTT2,
                 int KTDIM, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING .ADV FILE ',A,'.')";
  (void)NPTH;
  (void)NTT2;
  IERR = 0;
  NOBSPK = NPREDPK = NOMITPK = 0;
  const int unit = ctx.IUNIT[slot::ADV2];
  const std::string fname = ctx.FNAMES[slot::ADV2].str();
  if (!open_or_rewind(unit, fname)) {
    fortio::fwrite(ctx.IOUTP, kOpenError, fname);
    IERR = 1;
    return;
  }
  // count_class adds to these, so what an earlier package left must be cleared before the first
  // point.
  ctx.NOBSPK = ctx.NPREDPK = ctx.NOMITPK = 0;
  AdvFile af;
  if (!read_item1(ctx, unit, fname, af)) {
    fortio::close(unit);
    IERR = 1;
    return;
  }
  int ierr = 0;
  std::vector<float> weights;
  // The sizes come from the file, so the reading runs inside within_memory. The steps follow the
  // order of the file and cannot be exchanged, since each one starts where the last left the unit.
  const bool ok = within_memory(ctx.IOUTP, fname, [&] {
    if (!read_porosity(ctx, unit, fname, af) ||
        !read_particles(ctx, unit, fname, KTDIM, af, weights, ierr))
      return false;
    if (fortio::lread(unit, af.IOWTADV) != 0) {
      fortio::fwrite(ctx.IOUTP, kProcessing, fname);
      return false;
    }
    return af.IOWTADV > 0 ? read_weight_matrix(ctx, unit, fname, KTDIM, af)
                          : place_weights(ctx, fname, af, KTDIM, weights);
  });
  if (!ok) {
    error_exit(ctx, IERR, unit, kRoutine);
    return;
  }
  fortio::close(unit);
  NOBSPK = ctx.NOBSPK;
  NPREDPK = ctx.NPREDPK;
  NOMITPK = ctx.NOMITPK;
  if (!write_adv_files(ctx, fname, af, KTDIM)) {
    IERR = 1;
    return;
  }
  // Illegal statistics raise the error only now, so that one run reports all of them. This holds
  // with a full matrix too, as append_point checks the statistics in either case.
  for (float w : weights)
    if (w < 0.0f) IERR = 1;
}

}  // namespace kestraview::observations
