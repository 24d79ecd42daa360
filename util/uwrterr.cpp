// UWRTERR: the framed report of a fatal error on the listing file.
#include "fortio/fortio.h"
#include "util/text.h"

namespace kestraview::util {

void UWRTERR(int IFAIL, std::string_view ERRMSG, int& NUMERR, int IOUTP) {
  constexpr std::string_view kFrame = "(/,' ',78('*'))";
  constexpr std::string_view kHeading = "(/,' Error condition prevents continued ','execution:-',/)";
  constexpr std::string_view kMessageLine = "(1X,A)";
  constexpr std::size_t kFirstAllowance = 78;
  constexpr std::size_t kLaterAllowance = 75;

  ++NUMERR;
  if (IFAIL == 1) {
    fortio::fwrite(IOUTP, kFrame);
    fortio::fwrite(IOUTP, kHeading);
  }
  std::string_view rest = ERRMSG.substr(0, static_cast<std::size_t>(NONB_LEN1(ERRMSG)));
  std::size_t allowance = kFirstAllowance;
  while (rest.size() > allowance) {
    // Break behind the last blank that fits; with none, cut at the allowance.
    const std::size_t blank = rest.substr(0, allowance).rfind(' ');
    const std::size_t take = (blank == std::string_view::npos) ? allowance : blank + 1;
    if (fortio::fwrite(IOUTP, kMessageLine, rest.substr(0, take)) != fortio::kIoOk) return;
    rest.remove_prefix(take);
    allowance = kLaterAllowance;
  }
  if (fortio::fwrite(IOUTP, kMessageLine, rest) != fortio::kIoOk) return;
  if (IFAIL != 0) {
    fortio::fwrite(IOUTP, kFrame);
    fortio::flush(IOUTP);
    fortio::stop(fortio::kExitUwrterr);
  }
}

}  // namespace kestraview::util
