// Formatted WRITE under a run-time format and list-directed WRITE: the items
// are edited into records, which go to the unit one by one.
#include <cmath>
#include <stdexcept>
#include <string>

#include "fortio/format.h"
#include "fortio/fortio.h"
#include "fortio/record.h"
#include "platform/platform.h"

namespace kestraview::fortio {
namespace {

/// The record being built: characters can be written at any column (T and X
/// move the position; moving back and writing overwrites).
class Record {
 public:
  // Text at the position overwrites what is there and the rest is appended. With "ABCDE" and
  // position 3, putting "XYZ" replaces "DE" by "XY", appends "Z" and leaves the position at 6.
  void put(std::string_view text) {
    // Fills the gap left by a forward move. It has to come before the overlap is computed: the
    // subtraction there is unsigned and would wrap if the position lay past the end.
    if (pos_ > text_.size()) text_.append(pos_ - text_.size(), ' ');
    const std::size_t overlap = std::min(text.size(), text_.size() - pos_);
    text_.replace(pos_, overlap, text.data(), overlap);
    text_.append(text.data() + overlap, text.size() - overlap);
    pos_ += text.size();
  }
  /// The field `edit` appends to a string, written at the position.
  template <class Edit>
  void put_field(Edit&& edit) {
    if (pos_ >= text_.size()) {
      // At or past the end (after 1X, say): blanks up to the position, then the field.
      text_.append(pos_ - text_.size(), ' ');
      // The field goes straight into the record without a copy. Its length is known only
      // afterwards, so the position is read back from the text's size.
      edit(text_);
      pos_ = text_.size();
      return;
    }
    // Inside existing text the field cannot simply be appended, so it is built aside and put()
    // overwrites with it.
    scratch_.clear();
    edit(scratch_);
    put(scratch_);
  }
  // Columns count from 0 here, so T5 arrives as 4. Moving alone never lengthens the text: a
  // trailing 3X adds no blanks to the record.
  void move_to(std::size_t column) { pos_ = column; }
  void move_back(std::size_t n) { pos_ = n > pos_ ? 0 : pos_ - n; }
  void move_forward(std::size_t n) { pos_ += n; }
  std::string_view text() const { return text_; }
  void clear() {
    text_.clear();
    pos_ = 0;
  }

 private:
  std::string text_;
  std::string scratch_;
  std::size_t pos_ = 0;
};

// Both tables are indexed by the enums' numeric values, so their order must follow EditCode and
// Item::Kind. The index counts from 0, the message from 1.
[[noreturn]] void mismatch(const EditItem& edit, const Item& item, std::size_t index) {
  static constexpr const char* kKinds[] = {"INTEGER", "REAL(4)", "REAL(8)", "CHARACTER", "LOGICAL"};
  static constexpr const char* kCodes[] = {"I", "F", "E", "D", "G", "A", "L"};
  throw std::invalid_argument(std::string("edit descriptor ") +
                              kCodes[static_cast<int>(edit.code)] + " cannot write the " +
                              kKinds[static_cast<int>(item.kind())] + " item " +
                              std::to_string(index + 1));
}

// A negative w means the text's own length. Otherwise short text is right-justified and long text
// keeps its first w characters: "ABC" gives "  ABC" for w = 5 and "AB" for w = 2.
void edit_text(std::string& out, std::string_view text, int w) {
  if (w < 0) {
    out += text;
  } else if (static_cast<std::size_t>(w) > text.size()) {
    out.append(static_cast<std::size_t>(w) - text.size(), ' ');
    out += text;
  } else {
    out += text.substr(0, static_cast<std::size_t>(w));
  }
}

/// Iw.m of a Count: asterisks give way to the columns the value needs.
void edit_count(std::string& out, std::int32_t value, int w, int m) {
  // The string may already hold earlier fields, so the start is kept both to inspect this field
  // and to remove it again.
  const std::size_t start = out.size();
  edit_integer(out, value, w, m);
  if (w <= 0 || out[start] != '*') return;
  out.resize(start);
  edit_integer(out, value, 0, m);
}

// Without a width the field is one column. Zero has to return early, because w - 1 would become a
// huge count once converted to size_t.
void edit_logical(std::string& out, bool value, int w) {
  if (w < 0) w = 1;
  if (w == 0) return;
  out.append(static_cast<std::size_t>(w - 1), ' ');
  out += value ? 'T' : 'F';
}

// Only for items already known to be real: every kind other than Real4 is read as a REAL(8).
double real_value(const Item& item) {
  return item.kind() == Item::Kind::Real4 ? static_cast<double>(item.real4()) : item.real8();
}

/// One item under one data edit descriptor.
void edit_item(std::string& out, const EditItem& edit, const Item& item, std::size_t index,
               int scale) {
  const Item::Kind kind = item.kind();
  const bool real = kind == Item::Kind::Real4 || kind == Item::Kind::Real8;
  switch (edit.code) {
    case EditCode::I:
      if (kind != Item::Kind::Integer) mismatch(edit, item, index);
      // Under I, the d member carries the m of Iw.m. Only this descriptor honours widens(); an
      // integer under G keeps its fixed width.
      if (item.widens()) return edit_count(out, item.integer(), edit.w, edit.d);
      return edit_integer(out, item.integer(), edit.w, edit.d);
    case EditCode::F:
      if (!real) mismatch(edit, item, index);
      return edit_fixed(out, real_value(item), edit.w, edit.d, scale);
    case EditCode::E:
    case EditCode::D:
      if (!real) mismatch(edit, item, index);
      return edit_exponent(out, real_value(item), edit.w, edit.d, edit.e, scale,
                           edit.code == EditCode::E ? 'E' : 'D');
    case EditCode::G:
      if (kind == Item::Kind::Real4) return edit_general(out, item.real4(), edit.w, edit.d, edit.e, scale);
      if (kind == Item::Kind::Real8) return edit_general(out, item.real8(), edit.w, edit.d, edit.e, scale);
      if (kind == Item::Kind::Integer) return edit_integer(out, item.integer(), edit.w, -1);
      if (kind == Item::Kind::Character) return edit_text(out, item.text(), edit.w);
      // Relies on LOGICAL being the one kind left after the four tests above.
      return edit_logical(out, item.integer() != 0, edit.w);
    case EditCode::A:
      if (kind != Item::Kind::Character) mismatch(edit, item, index);
      return edit_text(out, item.text(), edit.w);
    case EditCode::L:
      if (kind != Item::Kind::Logical) mismatch(edit, item, index);
      return edit_logical(out, item.integer() != 0, edit.w);
    default:
      return;
  }
}

/// Runs `format` over `items`, handing each finished record to `emit`.
template <class Emit>
void run_output(const Format& format, std::span<const Item> items, Emit&& emit) {
  // The buffer is shared by all runs on a thread, so `emit` must not start another run, and must
  // copy a record it wants to keep. Clearing first also drops what a run that ended in an
  // exception left behind.
  Record& record = platform::per_thread<Record>();
  record.clear();
  FormatCursor cursor(format);
  std::size_t next = 0;
  int scale = 0;
  // Set by each data edit and cleared on reversion. If the part reverted to holds no data edit,
  // the next end of the format throws instead of looping forever.
  bool used_since_reversion = true;
  for (;;) {
    const EditItem* edit = cursor.next();
    if (edit == nullptr) {
      if (next == items.size()) break;
      if (!format.has_data || !used_since_reversion) {
        throw std::invalid_argument("format has no data edit descriptor for the remaining items");
      }
      // Items remain, so the record is finished and the format resumes: (2I5) with five items
      // gives records of two, two and one. The scale factor is not reset.
      emit(record.text());
      record.clear();
      cursor.revert();
      used_since_reversion = false;
      continue;
    }
    if (is_data_edit(edit->code)) {
      // Output stops at the first data edit without an item, so literals before it are still
      // written: (I3,' a',I3,' b') with the single item 1 gives "  1 a".
      if (next == items.size()) break;
      const std::size_t index = next++;
      used_since_reversion = true;
      record.put_field([&](std::string& out) { edit_item(out, *edit, items[index], index, scale); });
      continue;
    }
    switch (edit->code) {
      case EditCode::Literal: record.put(edit->text); break;
      case EditCode::X:
      case EditCode::TR: record.move_forward(static_cast<std::size_t>(edit->n)); break;
      case EditCode::T: record.move_to(static_cast<std::size_t>(edit->n - 1)); break;
      case EditCode::TL: record.move_back(static_cast<std::size_t>(edit->n)); break;
      case EditCode::Scale: scale = edit->n; break;
      case EditCode::Slash:
        emit(record.text());
        record.clear();
        break;
      case EditCode::Colon:
        // Ends the record before any literals that follow the colon. A plain break would leave
        // only the switch.
        if (next == items.size()) goto done;
        break;
      default: break;  // BN, BZ: input only
    }
  }
done:
  // The last record goes out even when empty, so a format ending in a slash yields an extra empty
  // record.
  emit(record.text());
}

/// Separator and field of one list-directed item.
void list_item(std::string& out, const Item& item, bool after_character) {
  switch (item.kind()) {
    case Item::Kind::Integer:
      out += ' ';
      // Eleven columns hold every 32-bit value, the longest being -2147483648.
      return edit_integer(out, item.integer(), 11, -1);
    case Item::Kind::Real4:
      out += ' ';
      return edit_list_real(out, item.real4());
    case Item::Kind::Real8:
      out += ' ';
      return edit_list_real(out, item.real8());
    case Item::Kind::Logical:
      out += ' ';
      out += item.integer() != 0 ? 'T' : 'F';
      return;
    case Item::Kind::Character:
      // Adjacent character items join without a blank: "AB" and "CD" give " ABCD".
      if (!after_character) out += ' ';
      out += item.text();
      return;
  }
}

}  // namespace

std::string format_records(std::string_view format, std::span<const Item> items) {
  std::string text;
  // An empty `text` could not serve as this test, since the first record may itself be empty.
  bool first = true;
  run_output(cached_format(format), items, [&](std::string_view record) {
    if (!first) text += '\n';
    first = false;
    text += record;
  });
  return text;
}

int write_formatted(int unit, std::string_view format, std::span<const Item> items) {
  int status = kIoOk;
  run_output(cached_format(format), items, [&](std::string_view record) {
    // After a failure the remaining records are still edited but no longer written, and the first
    // failing status is returned. A mismatch throws, with earlier records already handed to the
    // unit.
    if (status == kIoOk) status = write_line(unit, record);
  });
  return status;
}

std::string list_record(std::span<const Item> items) {
  std::string text;
  bool after_character = false;
  for (const Item& item : items) {
    list_item(text, item, after_character);
    after_character = item.kind() == Item::Kind::Character;
  }
  return text;
}

RecordText& RecordText::text(std::string_view value, int w) {
  place();
  edit_text(text_, value, w);
  return *this;
}

RecordText& RecordText::integer(std::int32_t value, int w) {
  place();
  edit_integer(text_, value, w, -1);
  return *this;
}

// Unlike integer(), a value too wide for w takes the columns it needs, which shifts the fields
// after it.
RecordText& RecordText::count(std::int32_t value, int w) {
  place();
  edit_count(text_, value, w, -1);
  return *this;
}

RecordText& RecordText::fixed(float value, int w, int d) {
  place();
  edit_fixed(text_, static_cast<double>(value), w, d, 0);
  return *this;
}

// The value is passed on as a float, not widened as in fixed(), just as G does for a REAL(4) item.
RecordText& RecordText::general(float value, int w, int d) {
  place();
  edit_general(text_, value, w, d, -1, 0);
  return *this;
}

RecordText& RecordText::exponent(double value, int w, int d, int k) {
  place();
  edit_exponent(text_, value, w, d, -1, k, 'E');
  return *this;
}

// The text is dropped whatever the status, so the object can build the next record but a failed
// one cannot be written again.
int RecordText::write(int unit) {
  const int status = write_line(unit, text_);
  text_.clear();
  pending_ = 0;
  return status;
}

int write_list(int unit, std::span<const Item> items) {
  // The ListRecord tag keeps this string apart from other per-thread strings. The text equals that
  // of list_record(), built in a reused buffer.
  std::string& text = platform::per_thread<std::string, struct ListRecord>();
  text.clear();
  bool after_character = false;
  for (const Item& item : items) {
    list_item(text, item, after_character);
    after_character = item.kind() == Item::Kind::Character;
  }
  return write_line(unit, text);
}

}  // namespace kestraview::fortio
