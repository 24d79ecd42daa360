// The unit table: units 1..99 connected to files through buffered file
// handles of the platform. Units 5 and 6 stand for standard input and standard output and
// are always connected: closing them while they hold a file returns them to
// the standard stream, so console output is never lost.
//
// A unit keeps one buffer that is either a read window or pending output.
// Switching between reading and writing goes through the "idle" state, where
// the descriptor's offset is the unit's logical position.
//
// The first write that fails is kept with its unit: what was pending is
// dropped, later writes do nothing, and the failure is handed once to the
// handler the program installed (a full disk shows at a flush or a close as
// often as at a write).
//
// A file opened REPLACE is written under its temporary name in the same
// folder and renamed over its own name only when it is closed complete, so
// that the name never shows a file cut short, and a link of that name is
// replaced, never written through. A file that fails, or is closed with
// STATUS='DELETE', goes under both names.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "fortio/fortio.h"
#include "fortio/test_hooks.h"
#include "fortio/units_internal.h"
#include "platform/platform.h"

namespace kestraview::fortio {
namespace {

using platform::FileHandle;
using platform::kNoFile;
using Offset = std::int64_t;

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kMarkerSize = 4;

enum class Mode { Idle, Reading, Writing };

struct Unit {
  bool connected = false;
  bool standard = false;  // the preconnected standard stream (never closed)
  bool seekable = false;
  FileHandle fd = kNoFile;
  std::string file;
  std::string temp;  // REPLACE: the temporary name the file is written under until its close
  OpenSpec options;
  platform::FileIdentity id;

  std::unique_ptr<char[]> buf;
  std::size_t beg = 0;  // Reading: unread window [beg, end)
  std::size_t end = 0;  // Writing: pending output [0, end)
  Offset fd_pos = 0;    // offset of the handle
  Mode mode = Mode::Idle;
  bool after_end = false;  // an end of file was met: positioned after the endfile record
  std::string spill;       // a record that crosses the end of the read window
  bool wrote = false;      // something was written through this connection
  int error = 0;           // errno of the first failed write (files only; the standard units retry)
  bool reported = false;   // the failure has been handed to the handler

  bool can_read() const { return options.action != Action::Write; }
  bool can_write() const { return options.action != Action::Read; }
  bool formatted() const { return options.form == Form::Formatted; }
  bool sequential() const { return options.access == Access::Sequential; }
  Offset logical_pos() const {
    if (mode == Mode::Reading) return fd_pos - static_cast<Offset>(end - beg);
    if (mode == Mode::Writing) return fd_pos + static_cast<Offset>(end);
    return fd_pos;
  }
};

/// The disk of the test hooks: how many more bytes files may take.
struct FullDisk {
  bool active = false;
  std::int64_t left = 0;
  int error = ENOSPC;
  std::string file;
  std::int64_t written = 0;  // bytes written to files so far
};

FullDisk& full_disk() {
  static FullDisk disk;
  return disk;
}

/// The system's error number of the platform call that just failed (EIO when it gave none).
int last_error() { return errno != 0 ? errno : EIO; }

/// Writes all `n` bytes; a failure is kept with the unit (except for the standard units).
bool write_all(Unit& u, const char* data, std::size_t n) {
  if (u.error != 0) return false;
  FullDisk& disk = full_disk();
  std::size_t allowed = n;
  int injected = 0;
  if (!u.standard && disk.active && (disk.file.empty() || disk.file == u.file)) {
    if (static_cast<std::int64_t>(n) > disk.left) {
      allowed = static_cast<std::size_t>(disk.left);
      injected = disk.error;
    }
    disk.left -= static_cast<std::int64_t>(allowed);
  }
  errno = 0;
  const bool ok = allowed == 0 || platform::write_file(u.fd, data, allowed);
  const int error = ok ? injected : last_error();
  if (!u.standard && ok) disk.written += static_cast<std::int64_t>(allowed);
  if (error == 0) return true;
  if (!u.standard) u.error = error;
  return false;
}

std::int64_t read_some(FileHandle fd, char* data, std::size_t n) { return platform::read_file(fd, data, n); }

void attach_standard(Unit& u, int unit) {
  u = Unit{};
  u.connected = true;
  u.standard = true;
  u.fd = platform::standard_stream(unit == kStdin);
  u.options.action = unit == kStdin ? Action::Read : Action::Write;
  u.buf.reset(new char[kBufferSize]);
}

/// Output pending in the buffer goes to the file; returns false on a write
/// error (what was pending is dropped then).
bool flush_output(Unit& u) {
  if (u.mode != Mode::Writing) return true;
  const bool ok = write_all(u, u.buf.get(), u.end);
  if (ok) u.fd_pos += static_cast<Offset>(u.end);
  u.end = 0;
  return ok;
}

/// Ends reading or writing: the descriptor is at the logical position.
bool make_idle(Unit& u) {
  bool ok = true;
  if (u.mode == Mode::Writing) {
    ok = flush_output(u);
  } else if (u.mode == Mode::Reading) {
    const Offset pos = u.logical_pos();
    if (u.seekable && pos != u.fd_pos) {
      ok = platform::seek_file(u.fd, pos);
      u.fd_pos = pos;
    }
    if (!u.seekable && u.beg != u.end) return true;  // a pipe keeps what it has read ahead
  }
  u.mode = Mode::Idle;
  u.beg = u.end = 0;
  return ok;
}

bool seek_to(Unit& u, Offset pos) {
  if (!make_idle(u)) return false;
  if (!platform::seek_file(u.fd, pos)) return false;
  u.fd_pos = pos;
  return true;
}

class UnitTable {
 public:
  UnitTable() {
    attach_standard(units_[kStdin], kStdin);
    attach_standard(units_[kStdout], kStdout);
  }
  ~UnitTable() {
    // Whatever a program left open still reaches its file; nobody is left to hear of a failure.
    handler_ = nullptr;
    for (int unit = 1; unit <= kMaxUnit; ++unit) close_unit(unit, false);
  }
  UnitTable(const UnitTable&) = delete;
  UnitTable& operator=(const UnitTable&) = delete;

  Unit* find(int unit) {
    if (unit < 1 || unit > kMaxUnit || !units_[unit].connected) return nullptr;
    return &units_[unit];
  }
  Unit& slot(int unit) { return units_[unit]; }

  /// True when another unit than `unit` is connected to the same file.
  bool file_in_use(int unit, const platform::FileIdentity& id) const {
    for (int u = 1; u <= kMaxUnit; ++u) {
      const Unit& x = units_[u];
      if (u != unit && x.connected && !x.standard && x.id == id) return true;
    }
    return false;
  }

  int close_unit(int unit, bool remove_file) {
    if (unit < 1 || unit > kMaxUnit) return kIoOk;
    Unit& u = units_[unit];
    if (!u.connected) return kIoOk;
    // A file that is removed is not completed first: its pending output is dropped.
    if (remove_file && u.mode == Mode::Writing) u.end = 0;
    bool ok = make_idle(u);
    if (u.standard) return ok ? kIoOk : kIoError;
    errno = 0;
    if (!platform::close_file(u.fd)) {
      ok = false;
      if (u.wrote && u.error == 0) u.error = last_error();
    }
    if (u.error != 0) ok = false;
    if (!u.temp.empty()) {
      if (!remove_file && ok) {
        const int moved = platform::replace_file(u.temp, u.file);
        if (moved != 0) {
          u.error = moved;
          ok = false;
        }
      }
      // A file that did not reach its name leaves neither it nor what stood there before.
      if (!ok || remove_file) {
        platform::delete_file(u.temp);
        if (!remove_file) platform::delete_file(u.file);
      }
    }
    if (remove_file && !u.file.empty() && !platform::delete_file(u.file)) ok = false;
    const WriteFailure failure{unit, u.file, u.error};
    const bool report = u.error != 0 && !u.reported && !remove_file;
    u = Unit{};
    if (unit == kStdin || unit == kStdout) {
      // Back to the standard stream, with whatever had been read ahead from it.
      Unit& parked = parked_[unit == kStdin ? 0 : 1];
      if (parked.connected) {
        u = std::move(parked);
        parked = Unit{};
      } else {
        attach_standard(u, unit);
      }
    }
    if (report) call_handler(failure);
    return ok ? kIoOk : kIoError;
  }

  /// Hands the failure of `u` to the handler, once; returns the IOSTAT of the failed call.
  int report_failure(int unit, Unit& u) {
    if (u.error == 0 || u.reported || u.standard || in_handler_ || !handler_) return kIoError;
    u.reported = true;
    call_handler(WriteFailure{unit, u.file, u.error});
    return kIoError;
  }

  void set_handler(std::function<void(const WriteFailure&)> handler) { handler_ = std::move(handler); }

  /// Keeps the standard stream of unit 5 or 6 while a file is connected to the unit.
  void park_standard(int unit) {
    Unit& u = units_[unit];
    if (u.standard) parked_[unit == kStdin ? 0 : 1] = std::move(u);
  }

 private:
  void call_handler(const WriteFailure& failure) {
    if (in_handler_ || !handler_) return;
    struct Guard {
      bool& flag;
      explicit Guard(bool& f) : flag(f) { flag = true; }
      ~Guard() { flag = false; }
    } guard(in_handler_);
    handler_(failure);
  }

  std::array<Unit, kMaxUnit + 1> units_;
  std::array<Unit, 2> parked_;
  std::function<void(const WriteFailure&)> handler_;
  bool in_handler_ = false;
};

UnitTable& table() {
  static UnitTable t;
  return t;
}

std::string_view trim_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

platform::FileAccess access_of(Action action) {
  switch (action) {
    case Action::Read: return platform::FileAccess::Read;
    case Action::Write: return platform::FileAccess::Write;
    case Action::ReadWrite: break;
  }
  return platform::FileAccess::ReadWrite;
}

platform::FileCreation creation_of(Status status) {
  switch (status) {
    case Status::New:
    case Status::Growing: return platform::FileCreation::New;
    case Status::Replace: return platform::FileCreation::Truncate;
    case Status::Unknown: return platform::FileCreation::Any;
    case Status::Old:
    case Status::Scratch: break;
  }
  return platform::FileCreation::Existing;
}

/// Ensures the unit is in reading mode; false when it cannot be read.
bool start_reading(Unit& u) {
  if (!u.can_read()) return false;
  if (u.mode == Mode::Writing && !make_idle(u)) return false;
  u.mode = Mode::Reading;
  return true;
}

/// Reads more of the file into the window; returns the number of bytes, 0 at the end.
std::int64_t refill(Unit& u) {
  u.beg = u.end = 0;
  const std::int64_t n = read_some(u.fd, u.buf.get(), kBufferSize);
  if (n > 0) {
    u.end = static_cast<std::size_t>(n);
    u.fd_pos += n;
  }
  return n;
}

/// Ensures the unit is in writing mode. A sequential file ends after the
/// record written last, so what lay behind the position is cut off.
bool start_writing(Unit& u) {
  if (!u.can_write() || u.error != 0) return false;
  u.wrote = true;
  if (u.mode == Mode::Writing) return true;
  if (!make_idle(u)) return false;
  if (u.seekable && u.sequential()) {
    errno = 0;
    if (platform::file_size(u.fd) > u.fd_pos && !platform::truncate_file(u.fd, u.fd_pos)) {
      if (!u.standard) u.error = last_error();
      return false;
    }
  }
  u.after_end = false;
  u.mode = Mode::Writing;
  return true;
}

bool append_output(Unit& u, const char* data, std::size_t n) {
  u.mode = Mode::Writing;
  if (n == 0) return true;
  if (u.end + n > kBufferSize && !flush_output(u)) return false;
  if (u.end + n > kBufferSize) {
    u.mode = Mode::Writing;
    const bool ok = write_all(u, data, n);
    if (ok) u.fd_pos += static_cast<Offset>(n);
    return ok;
  }
  u.mode = Mode::Writing;
  std::memcpy(u.buf.get() + u.end, data, n);
  u.end += n;
  return true;
}

/// Reads exactly `n` bytes of an unformatted unit; returns the number read.
std::size_t read_bytes(Unit& u, char* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (u.beg == u.end && refill(u) <= 0) break;
    const std::size_t take = std::min(n - got, u.end - u.beg);
    std::memcpy(dst + got, u.buf.get() + u.beg, take);
    u.beg += take;
    got += take;
  }
  return got;
}

std::int32_t decode_marker(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<std::int32_t>(v);
}

void encode_marker(std::uint32_t v, char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

Offset file_size(const Unit& u) { return platform::file_size(u.fd); }

/// Position of the start of the text record that ends just before `pos`.
bool previous_text_record(Unit& u, Offset pos, Offset& start) {
  if (pos <= 0) {
    start = 0;
    return true;
  }
  char c = 0;
  Offset at = pos - 1;  // the line feed of the previous record, or its last character
  if (platform::read_file_at(u.fd, &c, 1, at) != 1) return false;
  if (c == '\n') --at;
  std::array<char, 4096> chunk{};
  while (at >= 0) {
    const Offset from = std::max<Offset>(0, at - static_cast<Offset>(chunk.size()) + 1);
    const auto len = static_cast<std::size_t>(at - from + 1);
    if (platform::read_file_at(u.fd, chunk.data(), len, from) != static_cast<std::int64_t>(len)) return false;
    for (std::size_t i = len; i-- > 0;) {
      if (chunk[i] == '\n') {
        start = from + static_cast<Offset>(i) + 1;
        return true;
      }
    }
    at = from - 1;
  }
  start = 0;
  return true;
}

/// Position of the start of the unformatted record that ends just before `pos`.
/// A negative trailing marker belongs to a subrecord that continues an
/// earlier one; the record starts at the subrecord whose trailer is positive.
bool previous_binary_record(Unit& u, Offset pos, Offset& start) {
  for (;;) {
    char m[kMarkerSize];
    if (pos < static_cast<Offset>(2 * kMarkerSize)) return false;
    if (platform::read_file_at(u.fd, m, kMarkerSize, pos - static_cast<Offset>(kMarkerSize)) != 4) return false;
    const std::int32_t tail = decode_marker(m);
    pos -= static_cast<Offset>(std::abs(static_cast<std::int64_t>(tail)) + 2 * kMarkerSize);
    if (pos < 0) return false;
    if (tail >= 0) break;
  }
  start = pos;
  return true;
}

}  // namespace

int open(int unit, const OpenSpec& options) {
  if (unit < 1 || unit > kMaxUnit) return kIoError;
  UnitTable& t = table();
  t.close_unit(unit, false);
  const std::string name(trim_name(options.file));
  Action action = options.action;
  FileHandle fd = kNoFile;
  std::string temp;
  if (options.status == Status::Scratch) {
    fd = platform::open_scratch_file();
  } else {
    if (name.empty()) return kIoError;
    platform::FileCreation creation = creation_of(options.status);
    std::string opened_name = name;
    if (options.status == Status::Replace) {
      // Not a folder, nor a file another unit holds; a temporary file that an
      // earlier run left (or a link of its name) goes first.
      platform::FileIdentity target;
      if (platform::path_identity(name, target) && (target.directory || t.file_in_use(unit, target))) {
        errno = target.directory ? EISDIR : EBUSY;  // for the caller's message
        return kIoError;
      }
      temp = temporary_name(name);
      if (!platform::delete_file(temp)) return kIoError;
      opened_name = temp;
      creation = platform::FileCreation::New;
    } else if (options.status == Status::Growing && !platform::delete_file(name)) {
      return kIoError;
    }
    platform::OpenResult opened = platform::open_file(opened_name, access_of(options.action), creation);
    if (opened.handle == kNoFile && opened.denied && options.action == Action::ReadWrite &&
        options.status == Status::Old) {
      // An existing file we may not write is still read, as an OPEN without ACTION does.
      opened = platform::open_file(name, platform::FileAccess::Read, creation);
      if (opened.handle != kNoFile) action = Action::Read;
    }
    fd = opened.handle;
  }
  if (fd == kNoFile) return kIoError;
  platform::FileIdentity id;
  if (!platform::file_identity(fd, id) || id.directory || t.file_in_use(unit, id)) {
    platform::close_file(fd);
    if (!temp.empty()) platform::delete_file(temp);
    return kIoError;
  }
  t.park_standard(unit);
  Unit& u = t.slot(unit);
  u = Unit{};
  u.connected = true;
  u.fd = fd;
  u.file = options.status == Status::Scratch ? std::string() : name;
  u.temp = std::move(temp);
  u.options = options;
  u.options.file = u.file;
  u.options.action = action;
  u.id = id;
  u.seekable = platform::seekable_file(fd);
  u.buf.reset(new char[kBufferSize]);
  return kIoOk;
}

int open(int unit, std::string_view file, Status status) {
  OpenSpec options;
  options.file = std::string(file);
  options.status = status;
  options.action = status == Status::Old ? Action::Read : Action::ReadWrite;
  return open(unit, options);
}

int close(int unit) { return table().close_unit(unit, false); }

int close_delete(int unit) {
  Unit* u = table().find(unit);
  return table().close_unit(unit, u != nullptr && !u->standard);
}

bool is_connected(int unit) { return table().find(unit) != nullptr; }

bool file_exists(std::string_view file) {
  return platform::path_exists(std::string(trim_name(file)));
}

std::string unit_file(int unit) {
  Unit* u = table().find(unit);
  return u ? u->file : std::string();
}

std::string temporary_name(std::string_view file) { return std::string(trim_name(file)) + ".kvtmp"; }

int file_unit(std::string_view file) {
  const std::string name(trim_name(file));
  platform::FileIdentity id;
  const bool exists = platform::path_identity(name, id);
  std::string key;  // the name compared with the names of files still under their temporary names
  for (int unit = 1; unit <= kMaxUnit; ++unit) {
    const Unit* u = table().find(unit);
    if (u == nullptr || u->standard) continue;
    if (exists && u->id == id) return unit;
    if (!u->temp.empty()) {
      if (key.empty()) key = platform::comparable_path(name);
      if (platform::comparable_path(u->file) == key) return unit;
    }
  }
  return -1;
}

int rewind(int unit) {
  Unit* u = table().find(unit);
  if (!u) return kIoError;
  if (!u->seekable) return u->can_read() ? kIoError : kIoOk;  // rewinding the console does nothing
  if (!seek_to(*u, 0)) return table().report_failure(unit, *u);
  u->after_end = false;
  return kIoOk;
}

int backspace(int unit) {
  Unit* u = table().find(unit);
  if (!u || !u->seekable || !u->sequential()) return kIoError;
  if (u->after_end) {
    // After an end of file the unit stands behind the endfile record:
    // stepping back puts it before that record, at the end of the data.
    if (!make_idle(*u)) return table().report_failure(unit, *u);
    u->after_end = false;
    return kIoOk;
  }
  const Offset pos = u->logical_pos();
  if (!make_idle(*u)) return table().report_failure(unit, *u);
  Offset start = 0;
  const bool found = u->formatted() ? previous_text_record(*u, pos, start)
                                    : previous_binary_record(*u, pos, start);
  if (!found || !seek_to(*u, start)) return kIoError;
  return kIoOk;
}

int flush(int unit) {
  Unit* u = table().find(unit);
  if (!u) return kIoOk;
  if (u->error != 0) return table().report_failure(unit, *u);
  if (u->mode != Mode::Writing) return kIoOk;
  const bool ok = flush_output(*u);
  u->mode = Mode::Idle;
  if (!ok) table().report_failure(unit, *u);
  return ok ? kIoOk : kIoError;
}

int close_all_units() {
  int status = kIoOk;
  for (int unit = 1; unit <= kMaxUnit; ++unit) {
    if (table().close_unit(unit, false) != kIoOk) status = kIoError;
  }
  return status;
}

void discard_open_output(int keep) {
  for (int unit = 1; unit <= kMaxUnit; ++unit) {
    const Unit* u = table().find(unit);
    if (unit == keep || u == nullptr || u->standard || !u->can_write()) continue;
    const Status status = u->options.status;
    if (status == Status::New || status == Status::Replace || status == Status::Growing) {
      table().close_unit(unit, true);
    }
  }
}

void on_write_failure(std::function<void(const WriteFailure&)> handler) {
  table().set_handler(std::move(handler));
}

int write_error(int unit) {
  const Unit* u = table().find(unit);
  return u ? u->error : 0;
}

std::int64_t position(int unit) {
  const Unit* u = table().find(unit);
  return u ? u->logical_pos() : 0;
}

std::optional<std::string> find_record(int unit, std::int64_t from,
                                       const std::function<bool(std::string_view)>& match) {
  Unit* u = table().find(unit);
  if (!u || !u->seekable || !u->formatted()) return std::nullopt;
  if (u->mode == Mode::Writing && u->error == 0) {
    // The pending output joins the file; the unit goes on writing where it stood.
    if (!flush_output(*u)) table().report_failure(unit, *u);
  }
  std::array<char, 64 * 1024> chunk{};
  std::string record;
  auto found = [&]() {
    if (!record.empty() && record.back() == '\r') record.pop_back();
    return match(record);
  };
  std::int64_t at = from;
  for (;;) {
    const std::int64_t n = platform::read_file_at(u->fd, chunk.data(), chunk.size(), at);
    if (n <= 0) break;
    at += n;
    for (std::int64_t i = 0; i < n; ++i) {
      const char c = chunk[static_cast<std::size_t>(i)];
      if (c != '\n') {
        record += c;
        continue;
      }
      if (found()) return record;
      record.clear();
    }
  }
  // Windows moves the position with a read at an offset: back to where the unit stands.
  platform::seek_file(u->fd, u->fd_pos);
  if (!record.empty() && found()) return record;
  return std::nullopt;
}

int lowest_free_unit(int first, int last) {
  for (int unit = std::max(first, 1); unit <= std::min(last, kMaxUnit); ++unit) {
    if (!is_connected(unit)) return unit;
  }
  return -1;
}

namespace detail {

int next_record(int unit, std::string_view& record) {
  Unit* found = table().find(unit);
  if (!found || !found->formatted() || !start_reading(*found)) return kIoError;
  Unit& u = *found;
  if (u.after_end) return kIoEnd;
  const bool first_record = u.logical_pos() == 0;
  u.spill.clear();
  bool partial = false;
  for (;;) {
    if (u.beg == u.end) {
      const std::int64_t n = refill(u);
      if (n < 0) return kIoError;
      if (n == 0) {
        if (!partial) {
          u.after_end = true;
          return kIoEnd;
        }
        record = u.spill;  // a last record without its line feed
        break;
      }
    }
    const char* from = u.buf.get() + u.beg;
    const std::size_t avail = u.end - u.beg;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', avail));
    if (lf) {
      const auto len = static_cast<std::size_t>(lf - from);
      u.beg += len + 1;
      if (partial) {
        u.spill.append(from, len);
        record = u.spill;
      } else {
        record = std::string_view(from, len);
      }
      break;
    }
    u.spill.append(from, avail);
    u.beg = u.end;
    partial = true;
  }
  if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
  // The byte-order mark that editors put before UTF-8 text ("UTF-8 with BOM") is not part of the first record.
  if (first_record && record.substr(0, 3) == "\xEF\xBB\xBF") record.remove_prefix(3);
  return kIoOk;
}

}  // namespace detail

int read_line(int unit, std::string& line) {
  std::string_view record;
  const int ios = detail::next_record(unit, record);
  if (ios == kIoOk) line.assign(record.data(), record.size());
  return ios;
}

int read_line(int unit, std::string_view& record) { return detail::next_record(unit, record); }

bool record_offsets(int unit, std::int64_t& next, std::int64_t& size) {
  const Unit* u = table().find(unit);
  if (!u || !u->formatted() || !u->sequential() || !u->seekable || u->standard || !u->can_read() ||
      u->mode == Mode::Writing || u->after_end)
    return false;
  next = u->logical_pos();
  size = platform::file_size(u->fd);
  return size >= next;
}

std::int64_t read_bytes_at(int unit, std::int64_t offset, char* into, std::size_t n) {
  const Unit* u = table().find(unit);
  if (!u || !u->seekable || !u->can_read()) return -1;
  std::size_t got = 0;
  while (got < n) {
    const std::int64_t r = platform::read_file_at(u->fd, into + got, n - got, offset + static_cast<std::int64_t>(got));
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

int read_from(int unit, std::int64_t offset) {
  Unit* u = table().find(unit);
  if (!u || !u->seekable || !u->can_read()) return kIoError;
  if (!seek_to(*u, offset)) return kIoError;
  u->after_end = false;
  return kIoOk;
}

int read_records(int unit, std::size_t wanted, std::string& text, std::vector<std::size_t>& ends) {
  for (std::size_t n = 0; n < wanted;) {
    // The whole records in the buffer, past the file's first, are taken as they stand.
    Unit* u = table().find(unit);
    if (u && u->mode == Mode::Reading && u->formatted() && !u->after_end && u->logical_pos() != 0) {
      const char* buffer = u->buf.get();
      std::size_t beg = u->beg;
      const std::size_t end = u->end;
      for (; n < wanted && beg < end; ++n) {
        const auto* lf = static_cast<const char*>(std::memchr(buffer + beg, '\n', end - beg));
        if (!lf) break;
        auto len = static_cast<std::size_t>(lf - (buffer + beg));
        const std::size_t next = beg + len + 1;
        if (len > 0 && buffer[beg + len - 1] == '\r') --len;
        text.append(buffer + beg, len);
        ends.push_back(text.size());
        beg = next;
      }
      u->beg = beg;
      if (n == wanted) break;
    }
    std::string_view record;
    const int ios = detail::next_record(unit, record);
    if (ios != kIoOk) return ios;
    text.append(record);
    ends.push_back(text.size());
    ++n;
  }
  return kIoOk;
}

namespace {

/// The records written to the console last, newest at the back.
std::deque<std::string>& console_records() {
  static std::deque<std::string> records;
  return records;
}

}  // namespace

std::vector<std::string> recent_console_records() {
  return {console_records().begin(), console_records().end()};
}

int write_line(int unit, std::string_view text) {
  Unit* u = table().find(unit);
  if (!u || !u->formatted()) return kIoError;
  if (unit == kStdout && u->standard) {
    constexpr std::size_t kKept = 32;
    console_records().emplace_back(text);
    if (console_records().size() > kKept) console_records().pop_front();
  }
  if (!start_writing(*u)) return table().report_failure(unit, *u);
  bool ok = append_output(*u, text.data(), text.size()) && append_output(*u, "\n", 1);
  // The console is written at once: a model run started later writes to it too.
  if (u->standard && !flush_output(*u)) ok = false;
  if (!ok) table().report_failure(unit, *u);
  return ok ? kIoOk : kIoError;
}

int read_record(int unit, std::vector<char>& bytes) {
  Unit* found = table().find(unit);
  if (!found || found->formatted() || !found->sequential() || !start_reading(*found)) {
    return kIoError;
  }
  Unit& u = *found;
  if (u.after_end) return kIoEnd;
  bytes.clear();
  for (bool first = true;; first = false) {
    char m[kMarkerSize];
    const std::size_t got = read_bytes(u, m, kMarkerSize);
    if (got == 0 && first) {
      u.after_end = true;
      return kIoEnd;
    }
    if (got != kMarkerSize) return kIoError;
    const std::int32_t lead = decode_marker(m);
    const std::int64_t len = std::abs(static_cast<std::int64_t>(lead));
    // A damaged marker must not make us allocate more than the file holds.
    if (u.seekable && len > file_size(u) - u.logical_pos()) return kIoError;
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(len));
    if (read_bytes(u, bytes.data() + at, static_cast<std::size_t>(len)) != static_cast<std::size_t>(len)) {
      return kIoError;
    }
    if (read_bytes(u, m, kMarkerSize) != kMarkerSize) return kIoError;
    if (std::abs(static_cast<std::int64_t>(decode_marker(m))) != len) return kIoError;
    if (lead >= 0) return kIoOk;
  }
}

int write_record(int unit, std::span<const char> bytes) {
  Unit* u = table().find(unit);
  if (!u || u->formatted()) return kIoError;
  if (!start_writing(*u)) return table().report_failure(unit, *u);
  if (!u->sequential()) {
    if (append_output(*u, bytes.data(), bytes.size())) return kIoOk;
    return table().report_failure(unit, *u);
  }
  // Records longer than a marker can count are written as continued subrecords.
  constexpr std::size_t kMaxPiece = 0x7FFFFFFF;
  std::size_t done = 0;
  do {
    const std::size_t piece = std::min(kMaxPiece, bytes.size() - done);
    const bool more = done + piece < bytes.size();
    char lead[kMarkerSize];
    char tail[kMarkerSize];
    const auto len = static_cast<std::uint32_t>(piece);
    encode_marker(more ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(len)) : len, lead);
    encode_marker(done > 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(len)) : len, tail);
    if (!append_output(*u, lead, kMarkerSize) || !append_output(*u, bytes.data() + done, piece) ||
        !append_output(*u, tail, kMarkerSize)) {
      return table().report_failure(unit, *u);
    }
    done += piece;
  } while (done < bytes.size());
  return kIoOk;
}

}  // namespace kestraview::fortio

namespace kestraview::fortio::testing {

void fail_writes_after(std::int64_t bytes, int error, const std::string& file) {
  FullDisk& disk = full_disk();
  disk.active = true;
  disk.left = bytes;
  disk.error = error;
  disk.file = file;
}

void stop_failing_writes() { full_disk().active = false; }

std::int64_t bytes_written() { return full_disk().written; }

}  // namespace kestraview::fortio::testing
