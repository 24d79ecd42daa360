// The underscore-file reader (SPRD1OBS1US) and the pairing of result values
// with entries by name and plot symbol.
#include "sensitivity/underscore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "fortio/decimal.h"
#include "fortio/fortio.h"
#include "sets/sets.h"
#include "util/text.h"
#include "util/thread_pool.h"
#include "util/units.h"
#include "util/uwrtsig.h"

namespace kestraview::sensitivity {

namespace {

constexpr int kMaxParameterFileLines = 100000;

/// A result file's name: the whole case base and the suffix without its blank
/// (a base is not cut, so a long folder name still finds its files).
template <std::size_t N>
std::string result_file(const Chars<200>& base, const Chars<N>& suffix) {
  return std::string(util::trim_blanks(base.view())) + std::string(suffix.trimmed());
}

/// Matching key of a name and plot symbol; names compare without regard to letter case.
std::string match_key(std::string_view name, int plot) {
  std::string key(util::trim_blanks(name));
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  key += '\x1f';
  key += std::to_string(plot);
  return key;
}

/// The same key held in two words and a plot symbol, so that the hundred
/// thousand entries of a large model are matched without building a string
/// each: the name without its leading and trailing blanks, in capitals, padded
/// with blanks (a trimmed name never ends in one, so no two names meet).
struct EntryKey {
  std::array<char, 12> name;
  int plot = 0;
  friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

EntryKey entry_key(const Chars<12>& name, int plot) {
  const std::string_view trimmed = util::trim_blanks(name.view());
  EntryKey key;
  key.name.fill(' ');
  for (std::size_t k = 0; k < trimmed.size(); ++k) {
    const char c = trimmed[k];
    key.name[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  key.plot = plot;
  return key;
}

/// The key as two words and the plot symbol, for hashing and sorting.
struct KeyWords {
  std::uint64_t first;
  std::uint32_t second;
  std::int32_t plot;
};

KeyWords key_words(const EntryKey& key) {
  KeyWords words{};
  std::memcpy(&words.first, key.name.data(), 8);
  std::memcpy(&words.second, key.name.data() + 8, 4);
  words.plot = key.plot;
  return words;
}

/// An order of keys for sorting (not an order of names).
bool key_before(const EntryKey& a, const EntryKey& b) {
  const KeyWords x = key_words(a), y = key_words(b);
  if (x.first != y.first) return x.first < y.first;
  if (x.second != y.second) return x.second < y.second;
  return x.plot < y.plot;
}

/// Positions with each key, in the order they are handed out. The keys are
/// kept in the order they came, each with a chain of its positions; an
/// open-addressed table of eight bytes a slot (a part of the hash and the
/// key's place) finds them, so that the table of a large model stays small.
class PositionQueue {
 public:
  explicit PositionQueue(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    table_.assign(capacity, 0);
    keys_.reserve(expected);
    nodes_.reserve(expected);
  }
  void add(const EntryKey& key, int position) {
    if (2 * (keys_.size() + 1) > table_.size()) grow();
    const std::uint64_t h = hash(key);
    std::uint64_t& slot = find(key, h);
    if (slot == 0) {
      keys_.push_back(Keyed{key, -1, -1});
      slot = (h & kHashPart) | keys_.size();
    }
    Keyed& keyed = keys_[(slot & ~kHashPart) - 1];
    const int node = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{position, -1});
    if (keyed.head < 0) {
      keyed.head = node;
    } else {
      nodes_[static_cast<std::size_t>(keyed.tail)].next = node;
    }
    keyed.tail = node;
  }
  /// The next unused position of `key`; 0 when none is left.
  int take(const EntryKey& key) {
    const std::uint64_t slot = find(key, hash(key));
    if (slot == 0) return 0;
    Keyed& keyed = keys_[(slot & ~kHashPart) - 1];
    if (keyed.head < 0) return 0;
    const Node& node = nodes_[static_cast<std::size_t>(keyed.head)];
    keyed.head = node.next;
    return node.position;
  }

 private:
  static constexpr std::uint64_t kHashPart = 0xFFFFFFFF00000000ULL;
  struct Keyed {
    EntryKey key;
    int head;  // next node to hand out
    int tail;  // last node added
  };
  struct Node {
    int position;
    int next;
  };

  static std::uint64_t hash(const EntryKey& key) {
    const KeyWords w = key_words(key);
    std::uint64_t h = w.first * 0x9E3779B97F4A7C15ULL;
    h ^= ((static_cast<std::uint64_t>(w.second) << 32) | static_cast<std::uint32_t>(w.plot)) *
         0xC2B2AE3D27D4EB4FULL;
    return h ^ (h >> 29);
  }
  /// The slot of `key`, or the empty slot where it would go.
  std::uint64_t& find(const EntryKey& key, std::uint64_t h) {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(h) & mask;; at = (at + 1) & mask) {
      std::uint64_t& slot = table_[at];
      if (slot == 0) return slot;
      if ((slot & kHashPart) == (h & kHashPart) && keys_[(slot & ~kHashPart) - 1].key == key) {
        return slot;
      }
    }
  }
  void grow() {
    std::vector<std::uint64_t> old(table_.size() * 2, 0);
    old.swap(table_);
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      const EntryKey& key = keys_[(slot & ~kHashPart) - 1].key;
      find(key, hash(key)) = slot;
    }
  }

  std::vector<std::uint64_t> table_;
  std::vector<Keyed> keys_;
  std::vector<Node> nodes_;
};

/// Positions handed out as a PositionQueue of them hands them out (the first
/// unused position of a key, in the order they came), for positions mostly
/// asked for in that order, as the model writes its files: while each key
/// asked for is that of the next position, no table is built; the first that
/// is not builds one of the positions not yet handed out.
template <class KeyOf>
class OrderedPositions {
 public:
  OrderedPositions(std::vector<int> positions, KeyOf key_of)
      : positions_(std::move(positions)), key_of_(std::move(key_of)) {}
  /// The next unused position of `key`; 0 when none is left.
  int take(const EntryKey& key) {
    if (!queue_) {
      if (next_ < positions_.size() && key_of_(positions_[next_]) == key) return positions_[next_++];
      queue_.emplace(positions_.size() - next_);
      for (std::size_t k = next_; k < positions_.size(); ++k) queue_->add(key_of_(positions_[k]), positions_[k]);
    }
    return queue_->take(key);
  }

 private:
  std::vector<int> positions_;
  KeyOf key_of_;
  std::size_t next_ = 0;
  std::optional<PositionQueue> queue_;
};

/// The common failure report of the reader.
void fail(RunContext& ctx, int& IERR) {
  constexpr std::string_view kError = "(/,1X,'ERROR READING UNDERSCORE FILES - STOPPING')";
  constexpr std::string_view kCheck =
      "(/,1X,'CHECK .GLO AND/OR .LST FILES FOR ERRORS IN THE ','MF2K RUN')";
  constexpr std::string_view kStop = "('STOP EXECUTION (SPRD1OBS1US)')";
  for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kError);
  for (int unit : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(unit, kCheck);
  fortio::fwrite(ctx.IOUTP, kStop);
  IERR = 1;
}

/// One run case whose result files are read: where its values go and what
/// its entries call for.
struct ResultCase {
  std::string_view title;  // "PREDICTIONS-ONLY", "OBSERVATIONS-ONLY", "CALIBRATION"
  const Chars<200>* base = nullptr;
  bool predictions = false;
  int first = 1;              // first position of the observation files' values
  int expected = 0;           // records of each observation file the entries call for
  int sensitivity_first = 1;  // first position of the "._su" rows
  int sensitivity_expected = 0;
  std::vector<EntryKey> keys;       // name and plot symbol of each "._os" record
  std::array<int, 6> counts{};      // records of each observation file
  std::vector<int> without_values;  // entries the model gave no value (heads in dry cells)
};

/// Stops the reading of a case whose model left a result file incomplete:
/// names the case, the file, the fault and the records expected and found, on
/// the listing and the console; the run then ends with the model-failure status.
bool incomplete(RunContext& ctx, const ResultCase& c, const std::string& file,
                const std::string& fault, int expected, int found) {
  constexpr std::string_view kIncomplete =
      "(/,1X,'INCOMPLETE RESULTS OF THE ',A,' CASE IN FILE ',A,/,1X,A,/,1X,'RECORDS EXPECTED: ',I8,"
      "'   RECORDS FOUND: ',I8)";
  for (int unit : {ctx.IOUTP, fortio::kStdout})
    fortio::fwrite(unit, kIncomplete, c.title, file, fault, expected, found);
  ctx.error_status = fortio::kExitModelFailure;
  return false;
}

/// Whether entry i is one of the case's entries: predictions and candidates in
/// the predictions-only case, observations and prior information in the
/// observations-only case; omitted entries in neither.
bool belongs_to(const RunContext& ctx, int i, bool predictions) {
  const char flag = ctx.OBSFLG(i);
  if (flag == 'X') return false;
  const bool predicted = flag == 'P' || flag == sets::kCandidateClass;
  return predictions ? (i <= ctx.ND && predicted) : (i > ctx.ND || !predicted);
}

/// The case's entries (only those up to `last`) under their matching keys, in entry order.
auto case_entries(const RunContext& ctx, bool predictions, int last) {
  std::vector<int> entries;
  entries.reserve(static_cast<std::size_t>(std::max(last, 0)));
  for (int i = 1; i <= last; ++i) {
    if (belongs_to(ctx, i, predictions)) entries.push_back(i);
  }
  return OrderedPositions(std::move(entries), [&ctx](int i) { return entry_key(ctx.OBSNAM(i), ctx.IPLOT(i)); });
}

/// Number of blank- or comma-separated words of a record.
int word_count(std::string_view record) {
  int words = 0;
  bool in_word = false;
  for (const char ch : record) {
    const bool separator = ch == ' ' || ch == '\t' || ch == ',';
    if (!separator && !in_word) ++words;
    in_word = !separator;
  }
  return words;
}

std::string record_text(int record) { return "RECORD " + std::to_string(record); }

std::string entry_text(std::string_view name, int plot) {
  return std::string(util::trim_blanks(name)) + " (PLOT SYMBOL " + std::to_string(plot) + ")";
}

/// Characters that list-directed input reads as more than part of a word:
/// separators other than the blank, delimiters, the repeat and the slash.
constexpr std::array<bool, 256> kListSpecial = [] {
  std::array<bool, 256> special{};
  for (const unsigned char c : {'\t', '\r', ',', '/', '*', '\'', '"'}) special[c] = true;
  return special;
}();

/// The leading words of a record of the usual form: separated by blanks and
/// holding none of the characters above. False when the record has fewer words
/// or another form.
bool plain_leading_words(std::string_view record, std::span<std::string_view> words) {
  std::size_t p = 0;
  for (std::string_view& word : words) {
    while (p < record.size() && record[p] == ' ') ++p;
    const std::size_t from = p;
    for (; p < record.size() && record[p] != ' '; ++p) {
      if (kListSpecial[static_cast<unsigned char>(record[p])]) return false;
    }
    if (p == from) return false;
    word = record.substr(from, p - from);
  }
  return true;
}

/// One observation-file record: its leading values, then the plot symbol and
/// the name. A record of the usual form is split here and each word converted
/// as list-directed input converts it; any other goes through the
/// list-directed READ, so that Fortran's reading of unusual text is kept.
template <class... Reals>
int read_result_record(std::string_view record, int& plot, Chars<12>& name, Reals&... reals) {
  constexpr std::size_t kWords = sizeof...(Reals) + 2;
  std::array<std::string_view, kWords> words;
  if (plain_leading_words(record, words)) {
    std::size_t w = 0;
    if ((fortio::list_value(words[w++], reals) && ...) && fortio::list_value(words[w], plot)) {
      name = words[w + 1];
      return fortio::kIoOk;
    }
  }
  if (word_count(record) < static_cast<int>(kWords)) return fortio::kIoError;
  return fortio::lread_internal(record, reals..., plot, name);
}

/// Records of a formatted file read a batch at a time into one text, its
/// room taken at once (no doubling while it fills).
class RecordBatch {
 public:
  RecordBatch(std::size_t capacity, std::size_t bytes) : capacity_(std::max<std::size_t>(capacity, 1)) {
    text_.reserve(bytes);
    ends_.reserve(capacity_ + 1);
  }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return stride_ > 0 ? fixed_ : ends_.size(); }
  /// Whether the batch ended at a record that could not be read (or at the file's end).
  bool cut_short() const { return last_ios_ != fortio::kIoOk; }
  /// Every record but the last of a batch cut short was read.
  int ios(std::size_t r) const { return r + 1 == size() ? last_ios_ : fortio::kIoOk; }
  std::string_view line(std::size_t r) const {
    if (stride_ > 0) return std::string_view(text_).substr(r * stride_, length_);
    const std::size_t begin = r == 0 ? 0 : ends_[r - 1];
    return std::string_view(text_).substr(begin, ends_[r] - begin);
  }

  /// Reads up to `wanted` records of `unit` (fewer at its end or at a
  /// record that cannot be read, which is the last one kept).
  void read(int unit, std::size_t wanted) {
    text_.clear();
    ends_.clear();
    stride_ = 0;
    last_ios_ = fortio::read_records(unit, std::min(wanted, capacity_), text_, ends_);
    if (last_ios_ != fortio::kIoOk) ends_.push_back(text_.size());
  }

  /// Reads up to `count` records (no more than the batch holds) of `length`
  /// characters, each followed by the line end of `stride` - `length`
  /// characters, at `offset` of the unit's file, leaving the unit as it
  /// stands (see fortio::read_bytes_at). The batch holds those of them, from
  /// the first, that read_line would read in that form: how many.
  std::size_t read_fixed(int unit, std::int64_t offset, std::size_t count, std::size_t length, std::size_t stride) {
    ends_.clear();
    last_ios_ = fortio::kIoOk;
    stride_ = stride;
    length_ = length;
    count = std::min(count, capacity_);
    text_.resize(count * stride);
    const std::int64_t got = fortio::read_bytes_at(unit, offset, text_.data(), text_.size());
    const std::size_t whole = got > 0 ? static_cast<std::size_t>(got) / stride : 0;
    const bool crlf = stride == length + 2;
    fixed_ = 0;
    for (; fixed_ < whole; ++fixed_) {
      const char* record = text_.data() + fixed_ * stride;
      if (record[stride - 1] != '\n' || (crlf && record[length] != '\r')) break;
      // A record that ends in a CR of its own would lose it to read_line.
      if (!crlf && length > 0 && record[length - 1] == '\r') break;
      if (std::memchr(record, '\n', length) != nullptr) break;
    }
    return fixed_;
  }

  /// Parts of up to 64 records for the worker threads, at least about four
  /// a thread (a batch of long records holds few).
  std::size_t part_size(const util::ThreadPool& pool) const {
    return std::clamp<std::size_t>(size() / (4 * static_cast<std::size_t>(pool.threads())), 4, 64);
  }

 private:
  std::size_t capacity_ = 0;
  std::string text_;
  std::vector<std::size_t> ends_;  // where each record ends in text_
  int last_ios_ = fortio::kIoOk;
  std::size_t stride_ = 0;  // records read at their places: from one record to the next
  std::size_t length_ = 0;  // and the characters of each
  std::size_t fixed_ = 0;   // how many
};

/// Reads up to `limit` records a batch at a time with two batches: while the
/// records of one are converted (batch.convert(pool), by a thread of its own
/// that hands the work to the pool, when the pool has more than one), the
/// next is read (`read(batch, first)`); then `take(batch, first)` takes the
/// converted records in order. False from it ends the reading, after the
/// batch read ahead is converted and handed to `abandon`. Reading ends after
/// the batch that ends at a record that cannot be read, or at `limit`.
template <class Batch, class Read, class Take, class Abandon>
bool read_in_batches(util::ThreadPool& pool, std::array<Batch, 2>& batches, std::size_t limit, Read&& read,
                     Take&& take, Abandon&& abandon) {
  const std::launch launch = pool.threads() > 1 ? std::launch::async | std::launch::deferred : std::launch::deferred;
  const auto convert = [&](Batch& batch) { return std::async(launch, [&pool, &batch] { batch.convert(pool); }); };
  std::size_t first = 0;
  Batch* batch = &batches[0];
  Batch* next = &batches[1];
  read(*batch, first);
  std::future<void> converting = convert(*batch);
  for (;;) {
    const std::size_t next_first = first + batch->size();
    const bool more = !batch->cut_short() && next_first < limit;
    if (more) read(*next, next_first);
    converting.get();
    std::future<void> next_converting;
    if (more) next_converting = convert(*next);
    if (!take(*batch, first)) {
      if (next_converting.valid()) {
        next_converting.get();
        abandon(*next);
      }
      return false;
    }
    if (!more) return true;
    first = next_first;
    std::swap(batch, next);
    converting = std::move(next_converting);
  }
}

/// The records of an observation file of the usual form, converted on the
/// worker threads as read_result_record converts them: N values, then the
/// plot symbol and the name. A record of another form is left to
/// read_result_record, in order.
template <std::size_t N>
class ResultBatch : public RecordBatch {
 public:
  struct Converted {
    std::array<float, N> values{};
    int plot = 0;
    Chars<12> name;
    EntryKey key{};
    bool blank = false;
    bool quick = false;
  };
  explicit ResultBatch(std::size_t capacity) : RecordBatch(capacity, capacity * 80), converted_(this->capacity()) {}

  void convert(util::ThreadPool& pool) {
    const std::size_t part = part_size(pool);
    const std::size_t parts = (size() + part - 1) / part;
    pool.run(static_cast<int>(parts), [&](int p) {
      for (std::size_t r = static_cast<std::size_t>(p) * part; r < std::min(size(), (p + 1) * part); ++r) {
        Converted& out = converted_[r];
        out.quick = false;
        if (ios(r) != fortio::kIoOk) continue;
        const std::string_view record = line(r);
        out.blank = record.find_first_not_of(" \t\r") == std::string_view::npos;
        std::array<std::string_view, N + 2> words;
        if (out.blank || !plain_leading_words(record, words)) continue;
        bool quick = true;
        for (std::size_t w = 0; quick && w < N; ++w) quick = fortio::list_value(words[w], out.values[w]);
        out.quick = quick && fortio::list_value(words[N], out.plot);
        if (!out.quick) continue;
        out.name = words[N + 1];
        out.key = entry_key(out.name, out.plot);
      }
    });
  }
  const Converted& converted(std::size_t r) const { return converted_[r]; }

 private:
  std::vector<Converted> converted_;
};

/// The records of observation file k of a case, N values each (see
/// read_observation_file); `keys` gets the key of each record of "._nm".
template <std::size_t N>
bool read_observation_records(RunContext& ctx, ResultCase& c, std::size_t k, int unit, const std::string& file,
                              std::vector<EntryKey>& keys, int& count) {
  const int reference = static_cast<int>(c.keys.size());
  const int expected = c.expected;
  // One record past those expected shows that the file holds more.
  const std::size_t capacity = std::min<std::size_t>(16384, static_cast<std::size_t>(std::max(expected, 0)) + 1);
  std::array<ResultBatch<N>, 2> batches{ResultBatch<N>(capacity), ResultBatch<N>(capacity)};
  const auto take = [&](const ResultBatch<N>& batch, std::size_t) {
    for (std::size_t r = 0; r < batch.size(); ++r) {
      const int ios = batch.ios(r);
      if (ios == fortio::kIoEnd) return true;
      const auto where = [&] { return record_text(count + 1); };
      if (ios != fortio::kIoOk) return incomplete(ctx, c, file, where() + " CANNOT BE READ", expected, count);
      const auto& converted = batch.converted(r);
      const std::string_view record = batch.line(r);
      if (converted.blank) return incomplete(ctx, c, file, where() + " IS BLANK", expected, count);
      if (count >= expected) {
        return incomplete(ctx, c, file, where() + ": MORE RECORDS THAN THE CASE HAS ENTRIES", expected, count + 1);
      }
      const int i = c.first + count;
      float a = 0.0f, b = 0.0f;
      const std::array<float*, 2> values = k == 0   ? std::array<float*, 2>{&ctx.SIMV(i), &ctx.OBSV(i)}
                                           : k == 1 ? std::array<float*, 2>{&ctx.WSIM(i), &ctx.WOBS(i)}
                                           : k == 3 ? std::array<float*, 2>{&ctx.RESV(i), &b}
                                           : k == 4 ? std::array<float*, 2>{&ctx.WRES(i), &b}
                                                    : std::array<float*, 2>{&a, &b};
      int plot = -1;
      Chars<12> name;
      int rc = fortio::kIoOk;
      if (converted.quick) {
        for (std::size_t w = 0; w < N; ++w) *values[w] = converted.values[w];
        plot = converted.plot;
        name = converted.name;
      } else if constexpr (N == 1) {
        rc = read_result_record(record, plot, name, *values[0]);
      } else {
        rc = read_result_record(record, plot, name, *values[0], *values[1]);
      }
      if (rc != fortio::kIoOk || name.blank()) {
        return incomplete(ctx, c, file,
                          where() + " IS NOT A WHOLE RESULT RECORD: " + std::string(util::trim_blanks(record)),
                          expected, count);
      }
      const EntryKey key = converted.quick ? converted.key : entry_key(name, plot);
      if (k == 0) {
        ctx.OBSNAMU(i) = name;
        ctx.IPLOTU(i) = plot;
        c.keys.push_back(key);
      } else if (k == 5) {
        keys.push_back(key);
      } else if (count < reference && key != c.keys[static_cast<std::size_t>(count)]) {
        return incomplete(ctx, c, file,
                          where() + " IS " + entry_text(name.view(), plot) + ", NOT " +
                              entry_text(ctx.OBSNAMU(i).view(), ctx.IPLOTU(i)) + " AS IN " +
                              result_file(*c.base, OBSSUF[0]),
                          expected, count);
      }
      ++count;
    }
    return true;
  };
  return read_in_batches(
      ctx.workers(), batches, std::numeric_limits<std::size_t>::max(),
      [&](ResultBatch<N>& batch, std::size_t) { batch.read(unit, batch.capacity()); }, take,
      [](ResultBatch<N>&) {});
}

/// One observation file of one case (suffix k of OBSSUF): every record must be
/// a whole result record; the values of "._os", "._ww", "._r" and "._w" go to
/// positions `first`, `first`+1, ...; every file must list the entries of
/// "._os", in its order ("._nm", sorted by residual, in any order).
bool read_observation_file(RunContext& ctx, ResultCase& c, std::size_t k) {
  constexpr std::string_view kReadOk = "(3X,'FILE ',A,' READ - OK')";
  const std::string file = result_file(*c.base, OBSSUF[k]);
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) {
    return incomplete(ctx, c, file, "THE FILE CANNOT BE OPENED", c.expected, 0);
  }
  const int reference = static_cast<int>(c.keys.size());
  std::vector<EntryKey> sorted_keys;
  if (k == 0) c.keys.reserve(static_cast<std::size_t>(std::max(c.expected, 0)));
  // "._nm" lists the keys of "._os" in another order: those of "._os" are
  // sorted while it is read.
  std::future<std::vector<EntryKey>> want;
  if (k == 5) {
    sorted_keys.reserve(static_cast<std::size_t>(reference));
    want = std::async(ctx.workers().threads() > 1 ? std::launch::async | std::launch::deferred : std::launch::deferred,
                      [&c] {
                        std::vector<EntryKey> keys = c.keys;
                        std::sort(keys.begin(), keys.end(), key_before);
                        return keys;
                      });
  }
  int count = 0;
  const bool ok = k == 3 || k == 4 ? read_observation_records<1>(ctx, c, k, unit, file, sorted_keys, count)
                                   : read_observation_records<2>(ctx, c, k, unit, file, sorted_keys, count);
  fortio::close(unit);
  if (!ok) return false;
  c.counts[k] = count;
  if (k == 5 && count == reference) {
    std::sort(sorted_keys.begin(), sorted_keys.end(), key_before);
    if (want.get() != sorted_keys) {
      return incomplete(ctx, c, file,
                        "THE FILE DOES NOT LIST THE ENTRIES OF " + result_file(*c.base, OBSSUF[0]),
                        reference, count);
    }
  }
  fortio::fwrite(ctx.IOUTP, kReadOk, file);
  return true;
}

/// The six observation files of a case list the same entries: one that holds
/// fewer records than another ended early.
bool check_record_counts(RunContext& ctx, const ResultCase& c) {
  const auto longest = std::max_element(c.counts.begin(), c.counts.end());
  for (std::size_t k = 0; k < c.counts.size(); ++k) {
    if (c.counts[k] == *longest) continue;
    const auto other = static_cast<std::size_t>(longest - c.counts.begin());
    return incomplete(ctx, c, result_file(*c.base, OBSSUF[k]),
                      "THE FILE ENDS EARLY: " + result_file(*c.base, OBSSUF[other]) + " HOLDS " +
                          std::to_string(*longest) + " RECORDS",
                      *longest, c.counts[k]);
  }
  return true;
}

/// Pairs the records of a case's observation files with its entries: a record
/// that names no entry, or an entry without a record that is not a head (only
/// a head in a dry cell is left out by the model), means the files are incomplete.
bool check_case_entries(RunContext& ctx, ResultCase& c) {
  const std::string file = result_file(*c.base, OBSSUF[0]);
  const int found = static_cast<int>(c.keys.size());
  if (found == 0) return incomplete(ctx, c, file, "THE FILE HOLDS NO RECORDS", c.expected, 0);
  auto entries = case_entries(ctx, c.predictions, ctx.NTOT);
  std::vector<char> has_values(static_cast<std::size_t>(ctx.NTOT) + 1, 0);
  for (int r = 0; r < found; ++r) {
    const int i = entries.take(c.keys[static_cast<std::size_t>(r)]);
    const int u = c.first + r;
    if (i == 0) {
      return incomplete(ctx, c, file,
                        record_text(r + 1) + " IS " +
                            entry_text(ctx.OBSNAMU(u).view(), ctx.IPLOTU(u)) +
                            ", WHICH IS NO ENTRY OF THE CASE (OR IS LISTED TOO OFTEN)",
                        c.expected, found);
    }
    has_values[static_cast<std::size_t>(i)] = 1;
  }
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (has_values[static_cast<std::size_t>(i)] != 0 || !belongs_to(ctx, i, c.predictions))
      continue;
    if (i > ctx.ND || ctx.OBSTYP(i).trimmed() != std::string_view("HEADS")) {
      return incomplete(
          ctx, c, file,
          "THE FILE ENDS EARLY: NO RECORD FOR " + entry_text(ctx.OBSNAM(i).view(), ctx.IPLOT(i)),
          c.expected, found);
    }
    c.without_values.push_back(i);
  }
  return true;
}

bool read_observation_files(RunContext& ctx, std::array<ResultCase, 2>& cases) {
  constexpr std::string_view kAllRead = "(3X,A,'FILES READ - OK')";
  for (ResultCase& c : cases) {
    for (std::size_t k = 0; k < OBSSUF.size(); ++k) {
      if (!read_observation_file(ctx, c, k)) return false;
    }
    if (!check_record_counts(ctx, c) || !check_case_entries(ctx, c)) return false;
    // The observations-only case's values follow those of the predictions at once.
    if (c.predictions) cases[1].first = c.first + static_cast<int>(c.keys.size());
  }
  fortio::fwrite(ctx.IOUTP, kAllRead, "ALL OBSERVATION UNDERSCORE ");
  return true;
}

/// The "._su" header names must be the SEN file's parameters with sensitivities, in order.
bool check_parameter_names(RunContext& ctx, const std::string& file) {
  constexpr std::string_view kMismatch =
      "(/,1X,'PARAMETER ',A,' IN ',A,' IS NOT PARAMETER ',A,' OF THE SEN FILE')";
  for (int k = 1; k <= ctx.NPE; ++k) {
    if (ctx.IPPTR.size() < static_cast<std::size_t>(k)) break;
    const int j = ctx.IPPTR(static_cast<std::size_t>(k));
    if (j < 1 || static_cast<std::size_t>(j) > ctx.PARNAM.size()) continue;
    if (match_key(ctx.PARNAMU(k).view(), 0) != match_key(ctx.PARNAM(j).view(), 0)) {
      fortio::fwrite(ctx.IOUTP, kMismatch, ctx.PARNAMU(k).trimmed(), file, ctx.PARNAM(j).trimmed());
      return false;
    }
  }
  return true;
}

// 10**0 .. 10**22 are exact doubles.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// Reads one number of a fixed field the quick way; false when the field is
/// not a plain number (the record is then read by the general formatted READ).
template <class T>
bool quick_field(std::string_view line, std::size_t first, std::size_t width, T& value) {
  if (first >= line.size()) return false;
  const std::string_view field = util::trim_blanks(line.substr(first, width));
  if (field.empty()) return false;
  if constexpr (std::is_same_v<T, double>) {
    // Without a point the G14.7 edit puts one before the last seven digits.
    if (field.find('.') == std::string_view::npos) return false;
    if (fortio::quick_decimal(field, value)) return true;
  }
  const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
  return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

/// The seven digits at p as a number, converted eight bytes at a time with a
/// zero in front; false when one of them is no digit.
bool seven_digits(const char* p, std::uint64_t& value) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, p - 1, 8);
    bytes = (bytes & ~std::uint64_t{0xFF}) | '0';
    const std::uint64_t less = bytes - 0x3030303030303030ULL;
    if (((less + 0x7676767676767676ULL) | less) & 0x8080808080808080ULL) return false;
    bytes = (less * 10 + (less >> 8)) & 0x00FF00FF00FF00FFULL;
    bytes = (bytes * 100 + (bytes >> 16)) & 0x0000FFFF0000FFFFULL;
    value = (bytes * 10000 + (bytes >> 32)) & 0xFFFFFFFFULL;
    return true;
  }
}

/// A G14.7 field in the layout MODFLOW-2000 mostly writes: a blank or a
/// minus, "0.", seven digits and then an exponent (" 0.1985797E-01") or four
/// blanks ("-0.3002627    "), converted without a loop. Its seven digits are
/// an exact double, and so is a power of ten within 22. False for any other
/// field (then converted the general quick way).
bool sensitivity_field(const char* p, double& value) {
  const auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  std::uint64_t digits = 0;
  if ((p[0] != ' ' && p[0] != '-') || p[1] != '0' || p[2] != '.' || !seven_digits(p + 3, digits)) {
    return false;
  }
  long power = -7;
  if (p[10] == 'E' && (p[11] == '-' || p[11] == '+') && digit(p[12]) && digit(p[13])) {
    const long exponent = (p[12] - '0') * 10 + (p[13] - '0');
    power += p[11] == '-' ? -exponent : exponent;
    if (power < -22 || power > 22) return false;
  } else if (p[10] != ' ' || p[11] != ' ' || p[12] != ' ' || p[13] != ' ') {
    return false;
  }
  const double v = static_cast<double>(digits);
  const double scaled = power < 0 ? v / kExactPowers[-power] : v * kExactPowers[power];
  value = p[0] == '-' ? -scaled : scaled;
  return true;
}

/// One sensitivity record (1X,A12,1X,I6,n(1X,G14.7)) of a single line. The
/// plain numbers MODFLOW-2000 writes are converted directly; anything else
/// goes through the formatted READ, which gives Fortran's reading of it.
bool read_sensitivity_record(RunContext& ctx, std::string_view line, int i,
                             std::span<double> column) {
  constexpr std::string_view kRecord = "(1X,A12,1X,I6,500(1X,G14.7))";
  bool quick = line.size() >= 20 + 15 * column.size() && quick_field(line, 14, 6, ctx.IPLOTS(i));
  for (std::size_t k = 0; quick && k < column.size(); ++k) {
    quick = sensitivity_field(line.data() + 21 + 15 * k, column[k]) ||
            quick_field(line, 21 + 15 * k, 14, column[k]);
  }
  if (quick) {
    ctx.OBSNAMS(i) = line.substr(1, 12);
    return true;
  }
  return fortio::fread_internal(line, kRecord, ctx.OBSNAMS(i), ctx.IPLOTS(i), column) ==
         fortio::kIoOk;
}

/// The plain form of a sensitivity record read the quick way, as
/// read_sensitivity_record reads it, into `values`; false when the record is
/// not in that form (it is then read as before, by read_sensitivity_record).
/// Touches nothing else: the worker threads read records side by side.
bool quick_sensitivity_record(std::string_view line, Chars<12>& name, int& plot, std::span<double> values) {
  if (line.size() < 20 + 15 * values.size() || !quick_field(line, 14, 6, plot)) return false;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (!sensitivity_field(line.data() + 21 + 15 * k, values[k]) && !quick_field(line, 21 + 15 * k, 14, values[k]))
      return false;
  }
  name = line.substr(1, 12);
  return true;
}

/// The records of a "._su" file of one line each, a batch at a time: the
/// records are read in order, converted side by side on the worker threads
/// straight into their columns, then checked in order, so that the values, and
/// the first fault said, are those of reading them one by one. While one batch
/// is converted the next is read.
class SensitivityBatch : public RecordBatch {
 public:
  SensitivityBatch(std::size_t npe, std::size_t records)
      : RecordBatch(records_of(npe, records), records_of(npe, records) * (21 + 15 * npe)), npe_(npe) {
    names_.resize(capacity());
    plots_.resize(capacity());
    written_.resize(capacity());
  }

  /// Reads up to `wanted` records of `unit` (see RecordBatch::read); their
  /// columns are those from `first` on, `stride` apart.
  void read(int unit, std::size_t wanted, double* first, std::size_t stride) {
    RecordBatch::read(unit, wanted);
    first_ = first;
    stride_ = stride;
  }
  std::span<double> column(std::size_t r) const { return {first_ + r * stride_, npe_}; }

  /// Reads records of one length at their places (see RecordBatch::read_fixed)
  /// and converts them into their columns, on the calling thread: how many.
  std::size_t read_fixed(int unit, std::int64_t offset, std::size_t count, std::size_t length, std::size_t stride,
                         double* first, std::size_t column_stride) {
    const std::size_t n = RecordBatch::read_fixed(unit, offset, count, length, stride);
    first_ = first;
    stride_ = column_stride;
    convert_records(0, n);
    return n;
  }

  /// Converts the records read into their columns, on the worker threads; a
  /// record not in the plain form leaves its column as it was.
  void convert(util::ThreadPool& pool) {
    const std::size_t part = part_size(pool);
    const std::size_t parts = (size() + part - 1) / part;
    pool.run(static_cast<int>(parts), [&](int p) {
      convert_records(static_cast<std::size_t>(p) * part, std::min(size(), (p + 1) * part));
    });
  }
  void convert_records(std::size_t from, std::size_t to) {
    std::vector<double> values(npe_);
    for (std::size_t r = from; r < to; ++r) {
      written_[r] = ios(r) == fortio::kIoOk && quick_sensitivity_record(line(r), names_[r], plots_[r], values);
      if (written_[r] != 0) std::copy(values.begin(), values.end(), first_ + r * stride_);
    }
  }
  bool quick(std::size_t r) const { return written_[r] != 0; }
  /// Record r's values are not taken: its column is cleared again.
  void drop(std::size_t r) {
    if (written_[r] != 0) std::fill_n(first_ + r * stride_, npe_, 0.0);
    written_[r] = 0;
  }
  /// Records from r on are not taken.
  void drop_from(std::size_t r) {
    for (; r < size(); ++r) drop(r);
  }
  const Chars<12>& name(std::size_t r) const { return names_[r]; }
  int plot(std::size_t r) const { return plots_[r]; }

 private:
  /// About 2 MiB of text a batch: two batches stay small beside the
  /// sensitivities they read into.
  static std::size_t records_of(std::size_t npe, std::size_t records) {
    return std::min(std::clamp<std::size_t>((std::size_t{2} << 20) / (21 + 15 * npe), 64, 8192),
                    std::max<std::size_t>(records, 1));
  }

  std::size_t npe_ = 0;
  double* first_ = nullptr;  // the column of the first record
  std::size_t stride_ = 0;   // from one column to the next
  std::vector<Chars<12>> names_;
  std::vector<int> plots_;
  std::vector<char> written_;
};

/// The records of a "._su" file as the model writes them, each of the length
/// of the first, taken side by side where they stand in the file (each
/// worker thread reads and converts its run of them), then checked in order
/// by `take` (batch, index of its first record). `taken` counts those taken;
/// from the first record of another form (or a fault said by `take`: false)
/// the columns read beyond are cleared again, and the unit reads on from the
/// first record not taken.
template <class Take>
bool take_fixed_records(RunContext& ctx, const ResultCase& c, int unit, std::size_t expected, std::size_t& taken,
                        Take&& take) {
  util::ThreadPool& pool = ctx.workers();
  const auto npe = static_cast<std::size_t>(std::max(ctx.NPE, 0));
  constexpr std::size_t kRunBytes = std::size_t{512} << 10;
  std::int64_t next = 0, size = 0;
  if (pool.threads() < 2 || npe == 0 || !fortio::record_offsets(unit, next, size)) return true;
  // The length of the first record, and its line end.
  std::string first(std::min<std::int64_t>(size - next, 21 + 15 * static_cast<std::int64_t>(npe) + 64), '\0');
  const std::int64_t got = fortio::read_bytes_at(unit, next, first.data(), first.size());
  const std::size_t lf = got > 0 ? first.find('\n') : std::string::npos;
  if (lf == std::string::npos || lf >= static_cast<std::size_t>(got)) return true;
  const std::size_t length = lf > 0 && first[lf - 1] == '\r' ? lf - 1 : lf, stride = lf + 1;
  const std::size_t per_run = std::max<std::size_t>(1, kRunBytes / stride);
  // Worth it only for a file of several runs.
  if (expected < 2 * per_run) return true;
  std::vector<SensitivityBatch> runs(static_cast<std::size_t>(pool.threads()), SensitivityBatch(npe, per_run));
  std::vector<std::size_t> counts(runs.size());
  bool regular = true;
  while (regular && taken < expected) {
    const std::size_t round = std::min(expected - taken, runs.size() * per_run);
    const std::size_t n_runs = (round + per_run - 1) / per_run;
    pool.run(static_cast<int>(n_runs), [&](int t) {
      const std::size_t from = taken + static_cast<std::size_t>(t) * per_run;
      const std::size_t count = std::min(per_run, taken + round - from);
      counts[static_cast<std::size_t>(t)] = runs[static_cast<std::size_t>(t)].read_fixed(
          unit, next + static_cast<std::int64_t>(from * stride), count, length, stride,
          ctx.SENS.column(static_cast<std::size_t>(c.sensitivity_first) + from), ctx.SENS.rows());
    });
    std::size_t t = 0;
    bool ok = true;
    for (; t < n_runs && regular && ok; ++t) {
      const std::size_t from = taken;
      const std::size_t count = std::min(per_run, round - t * per_run);
      ok = take(runs[t], from);
      taken += counts[t];
      regular = counts[t] == count;
    }
    // The columns of the runs beyond are not taken.
    for (; t < n_runs; ++t) runs[t].drop_from(0);
    if (!ok) return false;
  }
  return fortio::read_from(unit, next + static_cast<std::int64_t>(taken * stride)) == fortio::kIoOk;
}

/// The entry records of a "._su" file. Up to 500 values a record is one line;
/// more continue on the next records and are read by the formatted READ. Every
/// record must be whole (its last value present) and name an entry of the case.
bool read_sensitivity_records(RunContext& ctx, const ResultCase& c, const std::string& file,
                              int unit) {
  constexpr std::string_view kRecord = "(1X,A12,1X,I6,500(1X,G14.7))";
  const std::size_t last_field = 20 + 15 * static_cast<std::size_t>(std::max(ctx.NPE - 1, 0));
  auto entries = case_entries(ctx, c.predictions, ctx.ND);
  const auto npe = static_cast<std::size_t>(std::max(ctx.NPE, 0));
  const auto column_of = [&](int i) {
    return std::span<double>(ctx.SENS.column(static_cast<std::size_t>(i)), npe);
  };
  const auto named_entry = [&](int r, int i) {
    if (entries.take(entry_key(ctx.OBSNAMS(i), ctx.IPLOTS(i))) != 0) return true;
    return incomplete(ctx, c, file,
                      record_text(r + 2) + " IS " + entry_text(ctx.OBSNAMS(i).view(), ctx.IPLOTS(i)) +
                          ", WHICH IS NO ENTRY OF THE CASE (OR IS LISTED TOO OFTEN)",
                      c.sensitivity_expected, r);
  };
  if (ctx.NPE > 500) {
    for (int r = 0; r < c.sensitivity_expected; ++r) {
      const int i = c.sensitivity_first + r;
      std::span<double> column = column_of(i);
      if (fortio::fread(unit, kRecord, ctx.OBSNAMS(i), ctx.IPLOTS(i), column) != fortio::kIoOk) {
        return incomplete(ctx, c, file, record_text(r + 2) + " CANNOT BE READ", c.sensitivity_expected, r);
      }
      if (!named_entry(r, i)) return false;
    }
  } else if (c.sensitivity_expected > 0) {
    const auto expected = static_cast<std::size_t>(c.sensitivity_expected);
    std::size_t taken = 0;  // records taken side by side at their places in the file
    std::array<SensitivityBatch, 2> batches{SensitivityBatch(npe, expected), SensitivityBatch(npe, expected)};
    const auto read = [&](SensitivityBatch& batch, std::size_t first) {
      batch.read(unit, expected - taken - first,
                 ctx.SENS.column(static_cast<std::size_t>(c.sensitivity_first) + taken + first), ctx.SENS.rows());
    };
    // In order: the checks of each record, the formatted READ of one not in
    // the plain form, and its entry.
    const auto take = [&](SensitivityBatch& batch, std::size_t first) {
      for (std::size_t taken = 0; taken < batch.size(); ++taken) {
        const int r = static_cast<int>(first + taken);
        const int i = c.sensitivity_first + r;
        const int ios = batch.ios(taken);
        // A record that failed keeps what its own reading left; those after
        // it are not taken, as when read one by one.
        const auto failed = [&] {
          batch.drop_from(taken + 1);
          return false;
        };
        if (ios == fortio::kIoEnd) {
          incomplete(ctx, c, file, "THE FILE ENDS EARLY", c.sensitivity_expected, r);
          return failed();
        }
        const std::string_view line = ios == fortio::kIoOk ? batch.line(taken) : std::string_view();
        const std::size_t end = ios == fortio::kIoOk ? line.find_last_not_of(" \t\r") : 0;
        if (ios == fortio::kIoOk && end == std::string_view::npos) {
          incomplete(ctx, c, file, record_text(r + 2) + " IS BLANK", c.sensitivity_expected, r);
          return failed();
        }
        // A record begins with a blank: one that does not was commented out or shifted.
        bool whole = ios == fortio::kIoOk && end >= last_field && line[0] == ' ';
        if (!whole) batch.drop(taken);  // not read at all
        if (whole && batch.quick(taken)) {
          ctx.OBSNAMS(i) = batch.name(taken);
          ctx.IPLOTS(i) = batch.plot(taken);
        } else if (whole) {
          whole = read_sensitivity_record(ctx, line, i, batch.column(taken));
        }
        if (!whole || ctx.OBSNAMS(i).blank()) {
          incomplete(ctx, c, file, record_text(r + 2) + " IS NOT A WHOLE SENSITIVITY RECORD",
                     c.sensitivity_expected, r);
          return failed();
        }
        if (!named_entry(r, i)) return failed();
      }
      return true;
    };
    if (!take_fixed_records(ctx, c, unit, expected, taken, take)) return false;
    const auto take_after = [&](SensitivityBatch& batch, std::size_t first) { return take(batch, taken + first); };
    if (taken < expected && !read_in_batches(ctx.workers(), batches, expected - taken, read, take_after,
                                             [](SensitivityBatch& batch) { batch.drop_from(0); }))
      return false;
  }
  std::string_view line;
  while (fortio::read_line(unit, line) == fortio::kIoOk) {
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      return incomplete(ctx, c, file, "MORE RECORDS THAN THE CASE HAS ENTRIES",
                        c.sensitivity_expected, c.sensitivity_expected + 1);
    }
  }
  return true;
}

/// One "._su" file: the header with the parameter names, then one record per entry.
bool read_sensitivity_file(RunContext& ctx, const ResultCase& c) {
  constexpr std::string_view kReadOk = "(3X,'FILE ',A,' READ - OK')";
  const std::string file = result_file(*c.base, SENSUF[3]);
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) {
    fortio::lwrite(fortio::kStdout, "PROBLEM ENCOUNTERED OPENING ", file);
    return incomplete(ctx, c, file, "THE FILE CANNOT BE OPENED", c.sensitivity_expected, 0);
  }
  const std::string header = "(A20," + std::to_string(ctx.NPE) + "(2X,A10,3X))";
  Chars<20> ignored;
  std::span<Chars<10>> names(ctx.PARNAMU.vec().data(), static_cast<std::size_t>(ctx.NPE));
  bool ok = ctx.NPE <= 999 && fortio::fread(unit, header, ignored, names) == fortio::kIoOk;
  if (!ok) {
    incomplete(ctx, c, file, "THE HEADER WITH THE PARAMETER NAMES CANNOT BE READ",
               c.sensitivity_expected, 0);
  }
  ok = ok && check_parameter_names(ctx, file) && read_sensitivity_records(ctx, c, file, unit);
  if (ok) fortio::fwrite(ctx.IOUTP, kReadOk, file);
  fortio::close(unit);
  return ok;
}

/// Moves the sensitivity columns under the observation-file position of the
/// same name and plot symbol: MODFLOW-2000 leaves dry heads out of "._os" but
/// keeps them in "._su", so the two files need not list the same entries.
void align_sensitivities(RunContext& ctx) {
  const int n = ctx.ND - ctx.NOMIT;
  if (n < 1) return;
  std::vector<int> all_rows(static_cast<std::size_t>(n));
  for (int r = 1; r <= n; ++r) all_rows[static_cast<std::size_t>(r) - 1] = r;
  OrderedPositions rows(std::move(all_rows), [&ctx](int r) { return entry_key(ctx.OBSNAMS(r), ctx.IPLOTS(r)); });
  std::vector<int> source(static_cast<std::size_t>(n) + 1, 0);  // source row of each position
  std::vector<char> used(static_cast<std::size_t>(n) + 1, 0);
  for (int u = 1; u <= n; ++u) {
    if (ctx.OBSNAMU(u).blank()) continue;
    const int r = rows.take(entry_key(ctx.OBSNAMU(u), ctx.IPLOTU(u)));
    if (r > 0) {
      source[static_cast<std::size_t>(u)] = r;
      used[static_cast<std::size_t>(r)] = 1;
    }
  }
  // Rows no position asked for (dry heads) fill the positions left over.
  int spare = 1;
  for (int u = 1; u <= n; ++u) {
    if (source[static_cast<std::size_t>(u)] != 0) continue;
    while (used[static_cast<std::size_t>(spare)] != 0) ++spare;
    source[static_cast<std::size_t>(u)] = spare;
    used[static_cast<std::size_t>(spare)] = 1;
  }
  // Apply the permutation in place, cycle by cycle, with one column of work space.
  const std::size_t rowsz = ctx.SENS.rows();
  std::vector<double> hold(rowsz);
  std::vector<char> done(static_cast<std::size_t>(n) + 1, 0);
  for (int start = 1; start <= n; ++start) {
    if (done[static_cast<std::size_t>(start)] != 0 ||
        source[static_cast<std::size_t>(start)] == start)
      continue;
    std::copy_n(ctx.SENS.column(static_cast<std::size_t>(start)), rowsz, hold.begin());
    const Chars<12> hold_name = ctx.OBSNAMS(start);
    const int hold_plot = ctx.IPLOTS(start);
    int u = start;
    while (true) {
      done[static_cast<std::size_t>(u)] = 1;
      const int s = source[static_cast<std::size_t>(u)];
      if (s == start) {
        std::copy(hold.begin(), hold.end(), ctx.SENS.column(static_cast<std::size_t>(u)));
        ctx.OBSNAMS(u) = hold_name;
        ctx.IPLOTS(u) = hold_plot;
        break;
      }
      std::copy_n(ctx.SENS.column(static_cast<std::size_t>(s)), rowsz,
                  ctx.SENS.column(static_cast<std::size_t>(u)));
      ctx.OBSNAMS(u) = ctx.OBSNAMS(s);
      ctx.IPLOTS(u) = ctx.IPLOTS(s);
      u = s;
    }
  }
}

/// A head the model left out of the observation files must still have its
/// row in the case's "._su" (MODFLOW-2000 keeps it there); otherwise the
/// observation files ended early.
bool check_rows_without_values(RunContext& ctx, const ResultCase& c) {
  if (c.without_values.empty()) return true;
  PositionQueue rows(static_cast<std::size_t>(c.sensitivity_expected));
  for (int r = 0; r < c.sensitivity_expected; ++r) {
    const int u = c.sensitivity_first + r;
    rows.add(entry_key(ctx.OBSNAMS(u), ctx.IPLOTS(u)), u);
  }
  for (const int i : c.without_values) {
    if (rows.take(entry_key(ctx.OBSNAM(i), ctx.IPLOT(i))) != 0) continue;
    return incomplete(
        ctx, c, result_file(*c.base, OBSSUF[0]),
        "THE FILE ENDS EARLY: NO RECORD FOR " + entry_text(ctx.OBSNAM(i).view(), ctx.IPLOT(i)),
        c.expected, static_cast<int>(c.keys.size()));
  }
  return true;
}

bool read_sensitivity_files(RunContext& ctx, const std::array<ResultCase, 2>& cases) {
  constexpr std::string_view kAllRead = "(3X,A,'FILES READ - OK')";
  for (const ResultCase& c : cases) {
    if (!read_sensitivity_file(ctx, c)) return false;
  }
  for (const ResultCase& c : cases) {
    if (!check_rows_without_values(ctx, c)) return false;
  }
  align_sensitivities(ctx);
  fortio::fwrite(ctx.IOUTP, kAllRead, "ALL SENSITIVITY UNDERSCORE ");
  return true;
}

/// Entries the model gave no value (heads in dry cells) are named on the
/// listing and the console and from here on count as omitted, so that no
/// statistic takes them in and every divisor leaves them out.
void leave_out_entries_without_values(RunContext& ctx, const std::array<ResultCase, 2>& cases) {
  for (const ResultCase& c : cases) {
    for (const int i : c.without_values) {
      warn(ctx, "NO VALUE FROM THE " + std::string(c.title) + " CASE FOR " +
                    entry_text(ctx.OBSNAM(i).view(), ctx.IPLOT(i)) +
                    ": A HEAD IN A DRY CELL, LEFT OUT OF EVERY STATISTIC");
      ctx.OBSFLG(i) = 'X';
      ++ctx.NOMIT;
      --(c.predictions ? ctx.NPRED : ctx.NOBS);
    }
  }
}

/// The parameter lines of "._b": after the last PARAMETER-VALUE SET heading,
/// or after FINAL PARAMETER ESTIMATES when the estimation did not converge.
/// Returns the index of the first parameter line in `lines`, or -1 when none;
/// `iteration` is the number of that set (0 for the final estimates).
long find_parameter_lines(RunContext& ctx, const std::vector<Chars<300>>& lines, int& iteration) {
  constexpr std::string_view kNoConvergence =
      "(3X,'PARAMETER ESTIMATION DID NOT CONVERGE',' - USING \"FINAL PARAMETER ESTIMATES\"')";
  constexpr std::string_view kIteration = "(3X,'- USING VALUES FROM ITERATION NO: ',I4)";
  long start = -1;
  iteration = 0;
  bool found = false;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const Chars<300>& line = lines[l];
    if (line.sub(1, 27) == std::string_view(" FINAL PARAMETER ESTIMATES:")) {
      fortio::fwrite(ctx.IOUTP, kNoConvergence);
      warn(ctx,
           "THE CALIBRATION DID NOT CONVERGE - THE OTHER CASES USE ITS FINAL PARAMETER ESTIMATES");
      ctx.calibration_converged = 0;
      iteration = 0;
      return static_cast<long>(l) + 1;
    }
    if (line.sub(1, 21) == std::string_view(" PARAMETER-VALUE SET ")) {
      Chars<4> number(util::trim_blanks(
          line.sub(22, 25)));  // the last position is reserved: three digits count
      int icol = 1, istart = 0, istop = 0, n = 0;
      float r = 0.0f;
      util::URWORD(number.span(), icol, istart, istop, 2, n, r, ctx.IOUTP, 0);
      iteration = n;
      found = true;
      start = static_cast<long>(l) + 1;
    }
  }
  if (found) {
    fortio::fwrite(ctx.IOUTP, kIteration, iteration);
    ctx.calibration_converged = 1;
  }
  return start;
}

/// The last estimate of each parameter in the calibration case's "._pa"
/// (MODFLOW-2000's second record of the same estimation), with its iteration.
struct LastEstimate {
  int iteration = 0;
  double value = 0.0;
};

/// The values taken from "._b" as calibrated (set `iteration`) against the
/// last estimates in "._pa", which MODFLOW-2000 writes for every estimated
/// parameter and iteration: the same iteration and, to the figures "._b"
/// gives, the same value of each parameter "._pa" holds. A "._b" cut at the
/// end of an iteration's block (or holding only the starting values) gives an
/// earlier iteration than "._pa": the case fails then, as any incomplete
/// result does. The final estimates of an estimation that did not converge
/// (`iteration` 0) have no iteration of their own to compare.
bool cross_check_calibration(RunContext& ctx, const ResultCase& calibration, int iteration) {
  if (iteration == 0) return true;
  const std::string file = result_file(ctx.PESBASE, PESSUF[1]);
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) {
    return incomplete(ctx, calibration, file, "THE FILE CANNOT BE OPENED", ctx.NPLIST, 0);
  }
  std::unordered_map<std::string, LastEstimate> last;
  std::string current;
  std::string line;
  while (fortio::read_line(unit, line) == fortio::kIoOk) {
    const std::string_view text = util::trim_blanks(line);
    if (text.rfind("PARAMETER:", 0) == 0) {
      current = match_key(util::trim_blanks(text.substr(10)), 0);
      continue;
    }
    int it = 0;
    double value = 0.0;
    if (current.empty() || fortio::lread_internal(line, it, value) != fortio::kIoOk) continue;
    last[current] = {it, value};
  }
  fortio::close(unit);
  if (last.empty()) return incomplete(ctx, calibration, file, "IT HOLDS NO ESTIMATES", ctx.NPLIST, 0);
  for (int j = 1; j <= ctx.NPLIST; ++j) {
    const auto found = last.find(match_key(ctx.PARNAM(j).view(), 0));
    const std::string name(ctx.PARNAM(j).trimmed());
    if (found == last.end()) continue;  // not estimated: its value is its starting one
    const LastEstimate& e = found->second;
    // "._b" gives six significant figures, "._pa" seven.
    const double b = ctx.BFINAL(j);
    const bool same_value = std::fabs(b - e.value) <= 1e-5 * std::max(std::fabs(b), std::fabs(e.value)) + 1e-30;
    if (e.iteration != iteration || !same_value) {
      return incomplete(ctx, calibration, file,
                        "ITS LAST ESTIMATE OF " + name + " (ITERATION " + std::to_string(e.iteration) +
                            ") IS NOT THE VALUE TAKEN FROM " + result_file(ctx.PESBASE, PESSUF[2]) +
                            " (PARAMETER-VALUE SET " + std::to_string(iteration) + ")",
                        ctx.NPLIST, j - 1);
    }
  }
  return true;
}

/// Mode 4: the calibrated parameter values from the calibration case's "._b".
bool read_parameter_file(RunContext& ctx, int& IERR) {
  constexpr std::string_view kUnexpectedEnd = "(/,1X,'UNEXPECTED END TO PARAMETER FILE ',A)";
  constexpr std::string_view kParameter = "(3X,'- PARAMETER: ',A,'  VALUE: ',A)";
  constexpr std::string_view kNotParameter =
      "(/,1X,'PARAMETER ',A,' IN ',A,' IS NOT PARAMETER ',A,' OF THE SEN FILE')";
  constexpr std::string_view kAllRead = "(3X,A,'FILES READ - OK')";
  const std::string file = result_file(ctx.PESBASE, PESSUF[2]);
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 0 || fortio::open(unit, file, fortio::Status::Old) != fortio::kIoOk) {
    ResultCase calibration;
    calibration.title = "CALIBRATION";
    return incomplete(ctx, calibration, file, "THE FILE CANNOT BE OPENED", ctx.NPLIST, 0);
  }
  std::vector<Chars<300>> lines;
  Chars<300> line;
  while (static_cast<int>(lines.size()) < kMaxParameterFileLines &&
         fortio::read_line(unit, line) == fortio::kIoOk) {
    lines.push_back(line);
  }
  fortio::close(unit);
  int iteration = 0;
  const long start = find_parameter_lines(ctx, lines, iteration);
  ResultCase calibration;
  calibration.title = "CALIBRATION";
  calibration.base = &ctx.PESBASE;
  if (start < 0 || start + ctx.NPLIST > static_cast<long>(lines.size())) {
    fortio::fwrite(ctx.IOUTP, kUnexpectedEnd, file);
    const long found = start < 0 ? 0 : static_cast<long>(lines.size()) - start;
    incomplete(ctx, calibration, file, "THE FILE ENDS BEFORE THE VALUES OF EVERY PARAMETER",
               ctx.NPLIST, static_cast<int>(found));
    IERR = 1;
    return true;
  }
  // Each parameter line of the block holds as many words as its first: a line
  // cut short (inside its value, perhaps) is not taken.
  const int words = word_count(lines[static_cast<std::size_t>(start)].view());
  for (int j = 1; j <= ctx.NPLIST; ++j) {
    Chars<300> text = lines[static_cast<std::size_t>(start + j - 1)];
    if (word_count(text.view()) < std::max(words, 4)) {
      return incomplete(ctx, calibration, file,
                        record_text(static_cast<int>(start) + j) +
                            " IS NOT A WHOLE PARAMETER LINE: " + std::string(text.trimmed()),
                        ctx.NPLIST, j - 1);
    }
    int icol = 1, istart = 0, istop = 0, n = 0;
    float r = 0.0f;
    util::URWORD(text.span(), icol, istart, istop, 0, n, r, ctx.IOUTP, 0);
    ctx.PARNAMU(j) = util::word_at(text.span(), istart, istop);
    util::URWORD(text.span(), icol, istart, istop, 2, n, r, ctx.IOUTP, 0);
    util::URWORD(text.span(), icol, istart, istop, 2, n, r, ctx.IOUTP, 0);
    util::URWORD(text.span(), icol, istart, istop, 3, n, r, ctx.IOUTP, 0);
    ctx.BFINAL(j) = r;
    if (match_key(ctx.PARNAMU(j).view(), 0) != match_key(ctx.PARNAM(j).view(), 0)) {
      fortio::fwrite(ctx.IOUTP, kNotParameter, ctx.PARNAMU(j).trimmed(), file,
                     ctx.PARNAM(j).trimmed());
      return incomplete(ctx, calibration, file,
                        record_text(static_cast<int>(start) + j) + " DOES NOT HOLD PARAMETER " +
                            std::string(ctx.PARNAM(j).trimmed()),
                        ctx.NPLIST, j - 1);
    }
    Chars<15> word;
    int ifail = 0;
    float tval = 0.0f;
    util::UWRTSIG(ifail, ctx.BFINAL(j), word.span(), 8, 0, tval, 1);
    fortio::fwrite(ctx.IOUTP, kParameter, ctx.PARNAMU(j), word.trimmed());
  }
  if (!cross_check_calibration(ctx, calibration, iteration)) return false;
  fortio::fwrite(ctx.IOUTP, kAllRead, "ALL PARAMETER-ESTIMATION UNDERSCORE ");
  return true;
}

}  // namespace

void SPRD1OBS1US(int& IERR, int mode, RunContext& ctx, float& SSWR) {
  constexpr std::string_view kNoPredictions =
      "(/,1X,'NO PREDICTIONS FOR UNDERSCORE ROUTINE - STOPPING')";
  constexpr std::string_view kNoParameters =
      "(/,1X,'NO PARAMETERS FOR UNDERSCORE ROUTINE - STOPPING')";
  constexpr std::string_view kReadingEntries =
      "(3X,'READING UNDERSCORES FOR ',I4,' OBS-PRED-PRIOR')";
  constexpr std::string_view kReadingParameters =
      "(/,3X,'READING UNDERSCORES FOR ',I4,' PARAMETERS')";
  IERR = 0;
  if (ctx.NPRED < 1) {
    for (int unit : {fortio::kStdout, ctx.IOUTP}) fortio::fwrite(unit, kNoPredictions);
    return fail(ctx, IERR);
  }
  if (mode == 2 || mode == 3) {
    // NOBS and NPRED leave the omitted entries out already: they are not subtracted again.
    fortio::fwrite(ctx.IOUTP, kReadingEntries,
                   fortio::Count{ctx.NPRED + ctx.NOBS + ctx.MPR + ctx.IPR});
  }
  std::array<ResultCase, 2> cases;
  cases[0].title = "PREDICTIONS-ONLY";
  cases[0].base = &ctx.PREBASE;
  cases[0].predictions = true;
  cases[0].expected = cases[0].sensitivity_expected = ctx.NPRED;
  cases[1].title = "OBSERVATIONS-ONLY";
  cases[1].base = &ctx.OBSBASE;
  cases[1].first = cases[1].sensitivity_first = ctx.NPRED + 1;
  cases[1].expected = ctx.NTOT - ctx.NOMIT - ctx.NPRED;
  cases[1].sensitivity_expected = ctx.ND - ctx.NOMIT - ctx.NPRED;
  if (mode >= 1 && mode <= 3) {
    if (!read_observation_files(ctx, cases)) return fail(ctx, IERR);
    const int filled = cases[1].first + static_cast<int>(cases[1].keys.size()) - 1;
    for (int i = 1; i <= filled; ++i) SSWR += ctx.WRES(i) * ctx.WRES(i);
  }
  if (mode < 2) return leave_out_entries_without_values(ctx, cases);
  if (ctx.NPE < 1) {
    for (int unit : {fortio::kStdout, ctx.IOUTP}) fortio::fwrite(unit, kNoParameters);
    return fail(ctx, IERR);
  }
  fortio::fwrite(ctx.IOUTP, kReadingParameters, fortio::Count{ctx.NPE});
  if (mode == 2 || mode == 3) {
    if (!read_sensitivity_files(ctx, cases)) return fail(ctx, IERR);
    leave_out_entries_without_values(ctx, cases);
    return;
  }
  if (!read_parameter_file(ctx, IERR)) return fail(ctx, IERR);
}

std::vector<int> pair_results_with_entries(const RunContext& ctx) {
  std::vector<int> position(static_cast<std::size_t>(ctx.NTOT) + 1, 0);
  PositionQueue results(static_cast<std::size_t>(ctx.NTOT));
  for (int u = 1; u <= ctx.NTOT; ++u) {
    if (!ctx.OBSNAMU(u).blank()) results.add(entry_key(ctx.OBSNAMU(u), ctx.IPLOTU(u)), u);
  }
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (ctx.OBSFLG(i) == 'X') continue;
    position[static_cast<std::size_t>(i)] =
        results.take(entry_key(ctx.OBSNAM(i), ctx.IPLOT(i)));
  }
  return position;
}

void order_results_by_entry(RunContext& ctx) {
  constexpr std::string_view kNoValues =
      "(1X,'NO VALUES FOR ',A,' (PLOT SYMBOL ',I6,') IN THE OBSERVATION UNDERSCORE FILES')";
  const std::vector<int> position = pair_results_with_entries(ctx);
  for (int i = 1; i <= ctx.NTOT; ++i) {
    if (ctx.OBSFLG(i) != 'X' && position[static_cast<std::size_t>(i)] == 0) {
      fortio::fwrite(ctx.IOUTP, kNoValues, ctx.OBSNAM(i).trimmed(), ctx.IPLOT(i));
    }
  }
  auto reorder = [&](auto& values, auto empty) {
    auto copy = values.vec();
    for (int i = 1; i <= ctx.NTOT; ++i) {
      const int u = position[static_cast<std::size_t>(i)];
      values(i) = u > 0 ? copy[static_cast<std::size_t>(u) - 1] : empty;
    }
  };
  for (auto* values : {&ctx.WSIM, &ctx.WOBS, &ctx.SIMV, &ctx.OBSV, &ctx.WRES, &ctx.RESV})
    reorder(*values, 0.0f);
  reorder(ctx.IPLOTU, -1);
  reorder(ctx.OBSNAMU, Chars<12>());
}

}  // namespace kestraview::sensitivity
