// Head observations (HOB): sizing, reading and classifying every slot, the
// weights, and the new head-observation files of the cases.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "fortio/record.h"
#include "observations/observations.h"
#include "observations/split.h"
#include "util/text.h"
#include "util/thread_pool.h"

namespace kestraview::observations {

namespace {

constexpr std::string_view kRoutine = "SPRD1HOB1RP";
constexpr std::string_view kHeads = "HEADS";
constexpr int kTooManyLayers = 1000;  // status of a location with more layers than MAXM

/// One time of a head observation (a single-time location has one).
struct HeadRecord {
  Chars<12> name;
  std::int32_t irefsp = 0;
  float toffset = 0, hobs = 0, stath = 0, statdd = 0;
  std::int32_t statflag = 0, iplot = 0;
  char cls = 'O';
  bool illegal = false;  // its statistic failed the check
  float weight_stat = 0;  // statistic its weight is computed from
  float written_h = 0, written_dd = 0;  // STATh and STATdd as its new file carries them
};

/// Item 3 of a location as read. What belongs to its times (name, stress
/// period, offset, value, statistic flag, plot symbol) is kept in its records only.
struct HeadItem3 {
  Chars<12> name;
  std::int32_t layer = 0, row = 0, col = 0, irefsp = 0;
  float toffset = 0, roff = 0, coff = 0, hobs = 0, stat = 0;
  std::int32_t statflag = 0, iplot = 0;
};

/// A layer of a location of several layers (item 4) and its proportion.
struct LayerPair {
  std::int32_t layer = 0;
  float proportion = 0;
};

/// One location of item 3 with its layer pairs and its time records.
struct HeadLocation {
  std::int32_t layer = 0, row = 0, col = 0;
  float roff = 0, coff = 0, stat = 0;
  std::int32_t itt = 0;
  int first = 0;  // slot of its first record
  bool multi = false;
  std::uint32_t pairs = 0;  // with LAYER < 0: its first of the -LAYER pairs in the file's table of pairs
  std::span<HeadRecord> records;  // its records, in the file's table of records
};

struct HeadFile {
  LeadingComments comments;
  int NH = 0, MOBS = 0, MAXM = 0;
  float TOMULTH = 0, EVH = 0;
  std::vector<HeadLocation> locations;
  // Every record of the file in slot order, room for NH made before the first
  // is read, so that the locations' views of their records stay valid.
  std::vector<HeadRecord> records;
  // The layer pairs of the locations of several layers, in file order.
  std::vector<LayerPair> layers;
  std::span<const LayerPair> layers_of(const HeadLocation& loc) const {
    return std::span<const LayerPair>(layers).subspan(loc.pairs, static_cast<std::size_t>(-static_cast<long long>(loc.layer)));
  }
};

bool is_observation(char cls) { return cls == 'O' || cls == 'C'; }

/// Reads the item-1 line and item 2; false after a message (error exit follows).
bool read_header(RunContext& ctx, int unit, std::string_view fname, HeadFile& hf) {
  constexpr std::string_view kEnd =
      "('UNEXPECTED END ENCOUNTERED TO MODFLOW HEAD ','OBSERVATION FILE ',A,'.')";
  constexpr std::string_view kError = "('ERROR READING MODFLOW HEAD OBSERVATION FILE ',A,'.')";
  constexpr std::string_view kIllegalEvh = "(A,' - ILLEGAL EVH VALUE')";
  std::string first;
  const LeadStatus lead = read_leading_comments(unit, 300, hf.comments, first);
  if (lead == LeadStatus::End) fortio::fwrite(ctx.IOUTP, kEnd, fname);
  if (lead == LeadStatus::Error) fortio::fwrite(ctx.IOUTP, kError, fname);
  if (lead == LeadStatus::TooMany) write_too_many_leading_lines(ctx.IOUTP, fname);
  if (lead != LeadStatus::Ok) return false;
  Chars<300> line(first);
  read_counts(line, ctx.IOUTP, unit, {&hf.NH, &hf.MOBS, &hf.MAXM});
  const int ios = fortio::lread(unit, hf.TOMULTH, hf.EVH);
  if (ios != 0) {
    write_unreadable_item(ctx.IOUTP, fname, "ITEM 2", ios);
    return false;
  }
  if (!(hf.EVH > 0.0f)) {
    fortio::fwrite(ctx.IOUTP, kIllegalEvh, fname);
    return false;
  }
  return true;
}

/// The list-directed READ of item 3 into `item`.
template <class Records>
int read_item3(Records& records, HeadItem3& item) {
  return fortio::lread(records, item.name, item.layer, item.row, item.col, item.irefsp, item.toffset, item.roff,
                       item.coff, item.hobs, item.stat, item.statflag, item.iplot);
}

/// Item 3 from a record that it takes whole and alone: one whose first
/// twelve words (separated by blanks, TABs or CRs) hold no comma, slash,
/// asterisk or quote, so that a list-directed READ takes those twelve words
/// as its twelve values and looks no further (no null value, repeat count,
/// delimited text or end of the list). Each word is converted as that READ
/// converts it, in order, up to the first that fails (`ios` kIoError).
/// False when the record is not of that form.
bool plain_item3(std::string_view record, HeadItem3& item, int& ios) {
  std::array<std::string_view, 12> words;
  std::size_t n = 0, i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (n < words.size()) {
    while (i < record.size() && blank(record[i])) ++i;
    if (i == record.size()) return false;
    const std::size_t from = i;
    for (; i < record.size() && !blank(record[i]); ++i) {
      const char c = record[i];
      if (c == ',' || c == '/' || c == '*' || c == '\'' || c == '"') return false;
    }
    words[n++] = record.substr(from, i - from);
  }
  item = HeadItem3{};
  const std::span<char> name = item.name.span();
  const std::size_t kept = std::min(name.size(), words[0].size());
  std::memcpy(name.data(), words[0].data(), kept);
  std::memset(name.data() + kept, ' ', name.size() - kept);
  int* const integers[] = {&item.layer, &item.row, &item.col, &item.irefsp};
  float* const reals[] = {&item.toffset, &item.roff, &item.coff, &item.hobs, &item.stat};
  int* const flags[] = {&item.statflag, &item.iplot};
  bool ok = true;
  std::size_t w = 1;
  for (int* v : integers) ok = ok && fortio::list_value(words[w++], *v);
  for (float* v : reals) ok = ok && fortio::list_value(words[w++], *v);
  for (int* v : flags) ok = ok && fortio::list_value(words[w++], *v);
  ios = ok ? fortio::kIoOk : fortio::kIoError;
  return true;
}

/// The records of the locations, read from the file a batch at a time by
/// the main thread. Every record of a batch that could be a plain item 3 is
/// read as one on the worker threads; the locations are then read in order:
/// where item 3 comes, a record so read is taken, and every other item (or
/// an item 3 of another form) is read list-directed from the same records.
/// So the values, and the first fault said, are those of reading the file
/// record by record.
class HeadRecords final : public fortio::RecordSource {
 public:
  HeadRecords(int unit, util::ThreadPool& pool) : unit_(unit), pool_(pool) {}

  /// Each slot not yet filled takes a record at least: no more than `slots`
  /// records are read ahead.
  void limit(int slots) { limit_ = static_cast<std::size_t>(std::max(slots, 1)); }

  int next(std::string_view& record) override {
    if (next_ == ends_.size()) {
      if (end_ios_ != fortio::kIoOk) {
        // The record at which the reading stopped: what the unit gave for it.
        const int ios = end_ios_;
        end_ios_ = fortio::kIoOk;
        return ios;
      }
      refill();
      if (ends_.empty()) return next(record);
    }
    record = text(next_++);
    return fortio::kIoOk;
  }

  /// Item 3 from the next record, when that record is a plain item 3 (its
  /// IOSTAT in `ios`); false when item 3 is to be read list-directed.
  bool take_item3(HeadItem3& item, int& ios) {
    if (next_ == ends_.size() && end_ios_ == fortio::kIoOk) refill();
    if (next_ == ends_.size() || plain_[next_] == 0) return false;
    item = items_[next_];
    ios = ios_[next_];
    ++next_;
    return true;
  }

 private:
  static constexpr std::size_t kBatch = 16384;  // records (under 1 MiB of a plain file)

  std::string_view text(std::size_t r) const {
    const std::size_t from = r == 0 ? 0 : ends_[r - 1];
    return std::string_view(text_).substr(from, ends_[r] - from);
  }

  void refill() {
    text_.clear();
    ends_.clear();
    next_ = 0;
    end_ios_ = fortio::read_records(unit_, std::min(limit_, kBatch), text_, ends_);
    const std::size_t n = ends_.size();
    items_.resize(n);
    ios_.resize(n);
    plain_.resize(n);
    constexpr std::size_t kPart = 512;
    const std::size_t parts = (n + kPart - 1) / kPart;
    // Touches nothing but this batch: the worker threads read side by side.
    const auto part = [&](int p) {
      for (std::size_t r = static_cast<std::size_t>(p) * kPart; r < std::min(n, (p + 1) * kPart); ++r) {
        plain_[r] = plain_item3(text(r), items_[r], ios_[r]) ? 1 : 0;
      }
    };
    if (parts > 1) {
      pool_.run(static_cast<int>(parts), part);
    } else if (parts == 1) {
      part(0);
    }
  }

  int unit_;
  util::ThreadPool& pool_;
  std::size_t limit_ = 1;
  std::string text_;
  std::vector<std::size_t> ends_;  // end of each record of the batch in text_
  std::size_t next_ = 0;           // the next record to hand out
  int end_ios_ = fortio::kIoOk;    // IOSTAT of the record that ended the batch early
  std::vector<HeadItem3> items_;
  std::vector<int> ios_;
  std::vector<char> plain_;
};

/// Item 3 of one location, and item 4 when LAYER < 0 (at most MAXM layers).
int read_location(HeadRecords& records, int MAXM, HeadItem3& item, HeadLocation& loc,
                  std::vector<LayerPair>& layers) {
  int ios = 0;
  if (!records.take_item3(item, ios)) ios = read_item3(records, item);
  loc.layer = item.layer, loc.row = item.row, loc.col = item.col;
  loc.roff = item.roff, loc.coff = item.coff, loc.stat = item.stat;
  if (ios != 0 || loc.layer >= 0) return ios;
  if (-static_cast<long long>(loc.layer) > MAXM) return kTooManyLayers;
  const std::size_t m = static_cast<std::size_t>(-static_cast<long long>(loc.layer));
  if (layers.size() + m > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  loc.pairs = static_cast<std::uint32_t>(layers.size());
  layers.resize(layers.size() + m);
  std::vector<fortio::Target> pairs;
  for (std::size_t i = 0; i < m; ++i) {
    pairs.emplace_back(layers[loc.pairs + i].layer);
    pairs.emplace_back(layers[loc.pairs + i].proportion);
  }
  return fortio::read_list(records, pairs);
}

/// Items 5 and 6 of a multi-time location, classified and appended as entries.
bool read_times(RunContext& ctx, HeadRecords& records, std::string_view fname, HeadFile& hf,
                HeadLocation& loc, const HeadItem3& item, bool omitted, int& ierr) {
  constexpr std::string_view kBadItt =
      "(/,1X,'ITT = ',I6,' OF LOCATION ',A,' IN ',A,' MUST BE 1 OR 2 - STOPPING')";
  constexpr std::string_view kTooMany =
      "(/,1X,'LOCATION ',A,' OF ',A,' HAS MORE TIME RECORDS THAN NH = ',I8,' ALLOWS - "
      "STOPPING')";
  int ios = fortio::lread(records, loc.itt);
  if (ios != 0) {
    write_unreadable_item(ctx.IOUTP, fname, "ITEM 5", ios);
    return false;
  }
  if (loc.itt != 1 && loc.itt != 2) {
    fortio::fwrite(ctx.IOUTP, kBadItt, loc.itt, item.name.trimmed(), fname);
    return false;
  }
  const long long k = -static_cast<long long>(item.irefsp);
  if (loc.first - 1 + k > hf.NH) {
    fortio::fwrite(ctx.IOUTP, kTooMany, item.name.trimmed(), fname, hf.NH);
    return false;
  }
  for (long long j = 1; j <= k; ++j) {
    HeadRecord rec;
    ios = fortio::lread(records, rec.name, rec.irefsp, rec.toffset, rec.hobs, rec.stath, rec.statdd,
                        rec.statflag, rec.iplot);
    if (ios != 0) {
      write_unreadable_item(ctx.IOUTP, fname, "ITEM 6", ios);
      return false;
    }
    rec.cls = omitted ? 'X' : classify(ctx, rec.iplot, 'C', ierr);
    if (ierr != 0) return false;
    const float stat = (j == 1 || loc.itt == 1) ? rec.stath : rec.statdd;
    const float scaled = scaled_statistic(ctx, fname, stat, rec.statflag, rec.iplot, rec.illegal);
    append_entry(ctx, rec.name.view(), kHeads, rec.iplot, rec.cls, scaled, rec.statflag);
    count_class(rec.cls, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
    hf.records.push_back(rec);
  }
  return true;
}

/// Reads every location; false after a message (error exit follows).
bool read_locations(RunContext& ctx, int unit, std::string_view fname, HeadFile& hf, int& ierr) {
  constexpr std::string_view kLayers =
      "(/,1X,'LOCATION ',A,' OF ',A,' HAS ',A10,' LAYERS, MORE THAN MAXM = ',I6,' - STOPPING')";
  int n = 0;  // slots filled
  hf.records.reserve(static_cast<std::size_t>(hf.NH));
  // Every location fills at least one slot: room for NH locations spares the
  // copies of a list grown one location at a time (and its old array beside the new).
  hf.locations.reserve(static_cast<std::size_t>(hf.NH));
  HeadRecords records(unit, ctx.workers());
  while (n < hf.NH) {
    HeadLocation loc;
    HeadItem3 item;
    loc.first = n + 1;
    records.limit(hf.NH - n);
    const int ios = read_location(records, hf.MAXM, item, loc, hf.layers);
    if (ios == kTooManyLayers) {
      // The count is -LAYER, which the smallest integer has not as an integer.
      std::string layers = std::to_string(-static_cast<long long>(loc.layer));
      layers.insert(0, layers.size() < 10 ? 10 - layers.size() : 0, ' ');
      fortio::fwrite(ctx.IOUTP, kLayers, item.name.trimmed(), fname, layers, hf.MAXM);
      return false;
    }
    if (ios != 0) {
      write_unreadable_item(ctx.IOUTP, fname, "ITEM 3", ios);
      return false;
    }
    const char cls = classify(ctx, item.iplot, 'O', ierr);
    if (ierr != 0) return false;
    loc.multi = item.irefsp < 0;
    if (loc.multi) {
      // The statistic of item 3 is not used for a multi-time location.
      if (!read_times(ctx, records, fname, hf, loc, item, cls == 'X', ierr)) return false;
    } else {
      HeadRecord rec;
      rec.name = item.name;
      rec.irefsp = item.irefsp;
      rec.toffset = item.toffset;
      rec.hobs = item.hobs;
      rec.stath = item.stat;
      rec.statflag = item.statflag;
      rec.iplot = item.iplot;
      rec.cls = cls;
      const float scaled =
          scaled_statistic(ctx, fname, loc.stat, rec.statflag, rec.iplot, rec.illegal);
      append_entry(ctx, rec.name.view(), kHeads, rec.iplot, cls, scaled, rec.statflag);
      count_class(cls, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
      ctx.WT(static_cast<std::size_t>(loc.first)) = loc.stat;
      hf.records.push_back(rec);
    }
    loc.records = std::span<HeadRecord>(hf.records).subspan(static_cast<std::size_t>(n));
    n = static_cast<int>(hf.records.size());
    hf.locations.push_back(std::move(loc));
  }
  return true;
}

/// The records of `loc` that go to the file of the observations (`obs`) or of
/// the predictions, into `picked`.
void records_of_file(const HeadLocation& loc, bool obs, std::vector<int>& picked) {
  picked.clear();
  for (std::size_t j = 0; j < loc.records.size(); ++j) {
    const char cls = loc.records[j].cls;
    if (cls != 'X' && is_observation(cls) == obs) picked.push_back(static_cast<int>(j));
  }
}

/// A statistic multiplied as the variance multiplier of its set scales it (no check).
float scaled_by_set(const RunContext& ctx, float stat, int statflag, int iplot) {
  const float m = variance_multiplier(ctx, iplot);
  const int f = statflag >= 10 ? statflag - 10 : statflag;
  return f == 1 ? std::sqrt(m) * stat : m * stat;
}

/// Weight of every head entry that is not omitted, into HWT at its slot. The
/// statistic is the one the record's file carries: scaled by its set's variance
/// multiplier for predictions and calibration-set time records; with ITT 2 the
/// first record a file holds is a head, the others head changes.
void weigh_heads(RunContext& ctx, std::string_view fname, HeadFile& hf, int& NHWT) {
  NHWT = 0;
  std::vector<int> picked;
  for (HeadLocation& loc : hf.locations) {
    for (bool obs : {true, false}) {
      records_of_file(loc, obs, picked);
      for (std::size_t i = 0; i < picked.size(); ++i) {
        HeadRecord& rec = loc.records[static_cast<std::size_t>(picked[i])];
        const bool scaled = rec.cls == 'C' || in_predictions_file(rec.cls);
        rec.written_h = scaled ? scaled_by_set(ctx, rec.stath, rec.statflag, rec.iplot) : rec.stath;
        rec.written_dd =
            scaled ? scaled_by_set(ctx, rec.statdd, rec.statflag, rec.iplot) : rec.statdd;
        if (rec.illegal) continue;  // reported; the run stops after this package
        float s = (!loc.multi || i == 0 || loc.itt == 1) ? rec.stath : rec.statdd;
        if (scaled) s = scaled_statistic(ctx, fname, s, rec.statflag, rec.iplot, rec.illegal);
        rec.weight_stat = s;
        if (rec.illegal) continue;  // reported; the run stops after this package
        const int slot_n = loc.first + picked[static_cast<std::size_t>(i)];
        // A later time that is now the first of its file is a head: its entry keeps
        // the head statistic that its file and its weight use.
        if (loc.multi && loc.itt == 2 && i == 0 && picked[0] != 0)
          ctx.STAT(static_cast<std::size_t>(slot_n)) = s;
        ctx.HWT(static_cast<std::size_t>(slot_n)) =
            weight_of(rec.hobs, rec.statflag, s, hf.EVH, slot_n);
        ++NHWT;
      }
    }
  }
}

/// The records of a run of locations for one new file, formed on a worker
/// thread and written in order by the main thread.
class LocationRecords {
 public:
  void clear() {
    text_.clear();
    ends_.clear();
    last_.clear();
  }
  /// The record built in `r` ends; `r` starts the next.
  void add(fortio::RecordText& r) {
    add(r.view());
    r.clear();
  }
  void add(std::string_view record) {
    text_.append(record);
    ends_.push_back(text_.size());
  }
  /// The records added so far belong to the locations up to this one.
  void end_location() { last_.push_back(ends_.size()); }
  /// Writes the records of location k of the run (0-based) to `file`.
  void write(NewFile& file, std::size_t k) const {
    for (std::size_t r = k == 0 ? 0 : last_[k - 1]; r < last_[k]; ++r) {
      const std::size_t from = r == 0 ? 0 : ends_[r - 1];
      file.check(fortio::write_line(file.unit(), std::string_view(text_).substr(from, ends_[r] - from)));
    }
  }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;  // end of each record in text_
  std::vector<std::size_t> last_;  // per location: the end of its records in ends_
};

/// Item 4, the layers and their proportions, as list-directed output gives them.
void layer_pairs(LocationRecords& out, std::span<const LayerPair> pairs, std::vector<fortio::Item>& items) {
  items.clear();
  for (const LayerPair& pair : pairs) {
    items.emplace_back(pair.layer);
    items.emplace_back(pair.proportion);
  }
  out.add(fortio::list_record(items));
}

/// Item 3 under (1X,A12,4(1X,I4),5(1X,G14.7),2(1X,I5)); `times` is IREFSP of the
/// record, or the count of times (negative) that follow it.
void item3(fortio::RecordText& r, const HeadLocation& loc, const HeadRecord& first, std::int32_t times,
           float stat) {
  r.skip(1).text(first.name.view(), 12);
  for (std::int32_t v : {loc.layer, loc.row, loc.col, times}) r.skip(1).count(v, 4);
  for (float v : {first.toffset, loc.roff, loc.coff, first.hobs, stat}) r.skip(1).general(v, 14, 7);
  r.skip(1).integer(first.statflag, 5).skip(1).integer(first.iplot, 5);
}

/// Item 6 under (1X,A12,1X,I4,4(1X,G14.7),2(1X,I5)).
void item6(fortio::RecordText& r, const HeadRecord& rec, float statdd) {
  r.skip(1).text(rec.name.view(), 12).skip(1).count(rec.irefsp, 4);
  for (float v : {rec.toffset, rec.hobs, rec.written_h, statdd}) r.skip(1).general(v, 14, 7);
  r.skip(1).integer(rec.statflag, 5).skip(1).integer(rec.iplot, 5);
}

/// The records of one location in one new file: those of that file's class.
/// Touches nothing but `out` and its own buffers (formed on the worker threads).
void location_records(LocationRecords& out, fortio::RecordText& record, std::vector<int>& picked,
                      std::vector<fortio::Item>& items, const HeadFile& hf, const HeadLocation& loc, bool obs) {
  // The records are built field by field as their formats (item3, item6,
  // ITT under (4X,I1)) give them. MODFLOW-2000 reads them word by word: a
  // layer, row, column, time count or stress period too wide for its field
  // widens it.
  records_of_file(loc, obs, picked);
  if (picked.empty()) return;
  const HeadRecord& first = loc.records[static_cast<std::size_t>(picked[0])];
  if (!loc.multi || picked.size() == 1) {
    // A single time, or the one time of a location that falls to this file.
    item3(record, loc, first, first.irefsp, first.weight_stat);
    out.add(record);
    if (loc.layer < 0) layer_pairs(out, hf.layers_of(loc), items);
    return;
  }
  const std::int32_t count = -static_cast<std::int32_t>(picked.size());
  item3(record, loc, first, count, loc.stat);
  out.add(record);
  if (loc.layer < 0) layer_pairs(out, hf.layers_of(loc), items);
  out.add(record.skip(4).integer(loc.itt, 1));
  for (std::size_t i = 0; i < picked.size(); ++i) {
    const HeadRecord& rec = loc.records[static_cast<std::size_t>(picked[i])];
    // The statistics carry the variance multiplier their weights were computed with.
    const float statdd = (i == 0 && loc.itt == 2) ? rec.written_h : rec.written_dd;
    item6(record, rec, statdd);
    out.add(record);
  }
}

/// The notes on the listing of a location whose first time stays out of this
/// file while later ones, head changes from it, go in.
void write_location_notes(const RunContext& ctx, std::vector<int>& picked, std::string_view fname,
                          const HeadLocation& loc, bool obs) {
  constexpr std::string_view kNowHead =
      "(3X,'NOTE: ',A,' OF ',A,' IS NOW COMPARED AS A HEAD, NOT A HEAD CHANGE')";
  constexpr std::string_view kNewBase =
      "(3X,'NOTE: ',A,' OF ',A,' IS NOW A HEAD CHANGE FROM ',A,', NOT FROM ',A,';',/,"
      "9X,'ITS STATISTIC IS STILL THE ONE GIVEN FOR A CHANGE FROM ',A)";
  if (!loc.multi || loc.itt != 2) return;
  records_of_file(loc, obs, picked);
  if (picked.empty() || picked[0] == 0) return;
  // MODFLOW-2000 compares the later times of the location as changes from its
  // first time: with that time gone, they are changes from another head.
  const HeadRecord& first = loc.records[static_cast<std::size_t>(picked[0])];
  fortio::fwrite(ctx.IOUTP, kNowHead, first.name.trimmed(), fname);
  const std::string_view original = loc.records.front().name.trimmed();
  for (std::size_t i = 1; i < picked.size(); ++i)
    fortio::fwrite(ctx.IOUTP, kNewBase, loc.records[static_cast<std::size_t>(picked[i])].name.trimmed(), fname,
                   first.name.trimmed(), original, original);
}

bool write_head_file(RunContext& ctx, NewFile& file, std::string_view fname, const HeadFile& hf,
                     bool obs) {
  const int slots = obs ? hf.NH - ctx.NPREDPK - ctx.NOMITPK : hf.NH - ctx.NOBSPK - ctx.NOMITPK;
  write_new_file_head(file, hf.comments,
                      obs ? " HOB FILE FOR OBSERVATIONS" : " HOB FILE FOR PREDICTIONS");
  file.check(fortio::lwrite(file.unit(), slots, hf.MOBS, hf.MAXM));
  file.check(fortio::lwrite(file.unit(), hf.TOMULTH, hf.EVH));
  // The records are formed side by side on the worker threads, a run of
  // locations each, a few runs a thread at a time; the main thread then
  // writes each location's notes and records in order.
  constexpr std::size_t kRun = 1024;
  util::ThreadPool& pool = ctx.workers();
  const std::size_t locations = hf.locations.size();
  const std::size_t runs = (locations + kRun - 1) / kRun;
  std::vector<LocationRecords> formed(std::min(runs, 2 * static_cast<std::size_t>(pool.threads())));
  std::vector<int> picked;
  for (std::size_t wave = 0; wave < runs; wave += formed.size()) {
    const std::size_t count = std::min(formed.size(), runs - wave);
    pool.run(static_cast<int>(count), [&](int k) {
      LocationRecords& out = formed[static_cast<std::size_t>(k)];
      out.clear();
      fortio::RecordText record;
      std::vector<int> mine;
      std::vector<fortio::Item> items;
      const std::size_t first = (wave + static_cast<std::size_t>(k)) * kRun;
      for (std::size_t l = first; l < std::min(locations, first + kRun); ++l) {
        location_records(out, record, mine, items, hf, hf.locations[l], obs);
        out.end_location();
      }
    });
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t first = (wave + k) * kRun;
      for (std::size_t l = first; l < std::min(locations, first + kRun); ++l) {
        write_location_notes(ctx, picked, fname, hf.locations[l], obs);
        formed[k].write(file, l - first);
      }
    }
  }
  return !file.failed();
}

/// Writes the new files that the split calls for; false after the console message.
bool write_new_files(RunContext& ctx, std::string_view fname, const HeadFile& hf) {
  constexpr std::string_view kNewFileError =
      "(1X,'ERROR PROCESSING NEW MODFLOW HEAD OBSERVATION FILE(S)')";
  const NewFiles wanted =
      set_new_file_names(ctx, slot::HOB, fname, ctx.NOBSPK, ctx.NPREDPK, ctx.NOMITPK);
  const bool ok = write_package_files(ctx, slot::HOB, wanted, [&](NewFile& file, bool obs) {
    return write_head_file(ctx, file, fname, hf, obs);
  });
  if (!ok) {
    fortio::fwrite(fortio::kStdout, kNewFileError);
    fortio::fwrite(ctx.IOUTP, kNewFileError);
  }
  return ok;
}

}  // namespace

void SPRD1HOB1AL(int& IERR, const Chars<100>& FNAME, int IUHOB, int& NH, int& MOBS, int& MAXM,
                 int& NHTOT, int& MOBSDIM, int& NHDIM, int& ND, int& NLINES, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING FILE ',A,'.')";
  constexpr std::string_view kError = "('ERROR READING MODFLOW HEAD OBSERVATION FILE ',A,'.')";
  constexpr std::string_view kStop = "('STOP EXECUTION (SPRD1HOB1AL)')";
  const std::string fname = FNAME.str();
  std::string line;
  int lines = 0;
  if (read_first_data_line(ctx.IOUTP, IUHOB, fname, {kOpenError, kError, kStop}, line, lines) !=
      FirstLine::Ok) {
    IERR = 1;
    return;
  }
  Chars<300> data(line);
  read_counts(data, ctx.IOUTP, IUHOB, {&NH, &MOBS, &MAXM});
  if (!count_not_negative(ctx.IOUTP, fname, "NH", NH)) {
    fortio::fwrite(ctx.IOUTP, kStop);
    IERR = 1;
    return;
  }
  const int first_data_line = lines;
  NHTOT += NH;
  ND += NH;
  NHDIM = NH > 0 ? NH : 1;
  MOBSDIM = MOBS > 0 ? MOBS : 1;
  int ios = 0;
  std::string_view record;  // only counted
  while ((ios = fortio::read_line(IUHOB, record)) == 0) ++lines;
  if (ios > 0) {
    fortio::fwrite(ctx.IOUTP, kError, fname);
    fortio::fwrite(ctx.IOUTP, kStop);
    IERR = 1;
    return;
  }
  NLINES = lines + 1;
  fortio::rewind(IUHOB);
  if (!count_within_lines(ctx.IOUTP, fname, "NH", NH, lines - first_data_line)) {
    fortio::fwrite(ctx.IOUTP, kStop);
    IERR = 1;
  }
}

void SPRD1HOB1RP(int& IERR, int& NOBSPK, int& NPREDPK, int& NOMITPK, const Chars<100>& FNAME,
                 int IUHOB, int& NHWT, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING FILE ',A,'.')";
  IERR = 0;
  NOBSPK = 0;
  NPREDPK = 0;
  const std::string fname = FNAME.str();
  if (!open_or_rewind(IUHOB, fname)) {
    fortio::fwrite(ctx.IOUTP, kOpenError, fname);
    IERR = 1;
    return;
  }
  // The counts are kept in ctx while reading, then handed back.
  ctx.NOBSPK = ctx.NPREDPK = 0;
  ctx.NOMITPK = NOMITPK;
  HeadFile hf;
  int ierr = 0;
  const bool ok = within_memory(ctx.IOUTP, fname, [&] {
    return read_header(ctx, IUHOB, fname, hf) && read_locations(ctx, IUHOB, fname, hf, ierr);
  });
  if (!ok) {
    error_exit(ctx, IERR, IUHOB, kRoutine);
    return;
  }
  fortio::close(IUHOB);
  NOBSPK = ctx.NOBSPK;
  NPREDPK = ctx.NPREDPK;
  NOMITPK = ctx.NOMITPK;
  weigh_heads(ctx, fname, hf, NHWT);
  if (!write_new_files(ctx, fname, hf)) {
    error_exit(ctx, IERR, IUHOB, kRoutine);
    return;
  }
  for (const HeadRecord& rec : hf.records)
    if (rec.illegal) IERR = 1;
}

}  // namespace kestraview::observations
