// What the readers of the I/O runtime need from the unit table beyond the
// public interface: records handed out as views into the unit's buffer, so
// that list-directed reading of large files copies nothing per record.
#pragma once

#include <string_view>

namespace kestraview::fortio::detail {

/// Next record of a formatted sequential unit, without its line end (a CR
/// before the line feed is dropped). The view stays valid until the next
/// operation on the unit. Returns the IOSTAT.
int next_record(int unit, std::string_view& record);

}  // namespace kestraview::fortio::detail
