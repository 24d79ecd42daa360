// The end of the report: the run's settings and how it ended, the notes of the
// listing, KESTRAVIEW.json and the page KESTRAVIEW.html.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fortio/fortio.h"
#include "platform/platform.h"
#include "report/assets.h"
#include "report/json.h"
#include "report/report.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/units.h"

namespace kestraview::report {

namespace {

std::string trimmed(std::string_view text) { return std::string(util::trim_blanks(text)); }

bool blank(const std::string& line) { return util::trim_blanks(line).empty(); }

/// A line of a framed message without its frame of asterisks.
std::string unframed(const std::string& line) {
  // Blanks go first so that the asterisks are at the ends, then again inside the frame: " ** NOTE:
  // x ** " gives "NOTE: x". A line of asterisks alone gives an empty string, which listing_notes()
  // takes as the end of a note.
  std::string_view v = util::trim_blanks(line);
  while (!v.empty() && v.front() == '*') v.remove_prefix(1);
  while (!v.empty() && v.back() == '*') v.remove_suffix(1);
  return std::string(util::trim_blanks(v));
}

// Looks only at the first occurrence of each word, which may have at most two characters before it
// once the frame is gone.
bool starts_note(const std::string& line) {
  const std::string text = unframed(line);
  for (std::string_view word : {"WARNING", "NOTE"}) {
    std::size_t at = text.find(word);
    // The word itself, not part of another ("NOTED"), near the start of the line.
    if (at != std::string::npos && at <= 2) {
      const std::size_t end = at + word.size();
      if (end == text.size() || text[end] == ':' || text[end] == ' ') return true;
    }
  }
  return false;
}

/// The lines of the listing, read back once it is closed.
std::vector<std::string> read_listing() {
  std::vector<std::string> lines;
  const int unit = util::IGETUNIT(1, 95);
  // A listing that cannot be opened yields no lines, and the report is then made without notes or
  // error text.
  if (unit < 1 || fortio::open(unit, kListingFile, fortio::Status::Old) != fortio::kIoOk) return lines;
  std::string line;
  while (fortio::read_line(unit, line) == fortio::kIoOk) lines.push_back(line);
  fortio::close(unit);
  return lines;
}

/// Seconds with three decimals, as JSON (null when not finite).
std::string milliseconds(double seconds) {
  if (!std::isfinite(seconds)) return "null";
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 3).ptr;
  return std::string(buffer, end);
}

const char* run_type_name(int run_type) {
  switch (run_type) {
    case 1: return "observations only";
    case 2: return "observations and sensitivities";
    case 3: return "observations, sensitivities and parameter estimation";
    default: return "";
  }
}

/// Files the run wrote that still exist, by the stage the run reached: the
/// listing, the case files (not the inputs that a case uses unchanged), the
/// models' console output, the results and the tables. The locks are left out.
std::vector<std::string> files_written(const RunContext& ctx) {
  std::vector<std::string> files{std::string(kListingFile)};
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(files.begin(), files.end(), name) == files.end() && fortio::file_exists(name))
      files.push_back(name);
  };
  if (ctx.blocks_completed >= 300) {
    for (int c = 1; c <= 3; ++c)
      for (int s = 1; s <= NIUNIT; ++s) {
        const std::string name = trimmed(ctx.FNEW[static_cast<std::size_t>(c)][static_cast<std::size_t>(s)].view());
        if (name != ctx.NOFILE.view() && name != trimmed(ctx.FNAMES[static_cast<std::size_t>(s)].view())) add(name);
      }
    // The calibration's PES file with MAX-ITER 0, for the other two cases.
    if (ctx.RUNTYPE == 3 && ctx.MAXITER > 0)
      add(util::prefixed_name(ctx.PAR_PREF.sub(1, 3), trimmed(ctx.FNAMES[slot::PES].view())));
    for (const auto* name : {&ctx.NAMOBS, &ctx.NAMPRE, &ctx.NAMPAR}) add(trimmed(name->view()));
  }
  for (const auto& run : ctx.case_runs) add(run.console_file);
  // Block 400 deletes what an earlier run left of these: from there on they are this run's.
  if (ctx.blocks_completed >= 400)
    for (const auto& name : result_file_names(ctx)) add(name);
  for (const auto& table : ctx.report_tables) add(table);
  return files;
}

/// The run's settings and end, shared by the summary file and the page.
void run_members(Json& j, const RunContext& ctx, int exit_status, std::string_view end_line,
                 const std::vector<std::string>& listing) {
  j.member("program", "KESTRAVIEW").member("exit_status", exit_status);
  j.member("status", exit_status == fortio::kExitNormal ? "normal termination" : "terminated with errors");
  j.member("end_line", trimmed(end_line));
  j.key("error").begin_array();
  if (exit_status != fortio::kExitNormal) {
    // The cause and its fix first, when the message that stopped the run knew them.
    const std::vector<std::string> tail = listing_tail(listing, 3);
    std::vector<std::string> lines;
    for (const auto& line : ctx.error_cause)
      if (std::find(tail.begin(), tail.end(), " " + line) == tail.end()) lines.push_back(" " + line);
    lines.insert(lines.end(), tail.begin(), tail.end());
    for (const auto& line : lines) j.value(line);
  }
  j.end_array();
  j.key("settings").begin_object();
  j.member("program_name_file", trimmed(ctx.NAMFIL.view()));
  j.member("modflow_name_file", trimmed(ctx.MFNAM.view()));
  j.member("prediction_input_file", trimmed(ctx.PRDFIL.view()));
  j.member("sets_file", trimmed(ctx.SETSFIL.view()));
  j.member("run_type", ctx.RUNTYPE).member("run_type_text", run_type_name(ctx.RUNTYPE));
  j.member("max_iter", ctx.MAXITER).member("outnam", trimmed(ctx.OUTNAM.view()));
  j.member("obsbase", trimmed(ctx.OBSBASE.view())).member("prebase", trimmed(ctx.PREBASE.view()));
  j.member("pesbase", trimmed(ctx.PESBASE.view()));
  j.member("error_variance", ctx.unit_error_variance ? "1" : "calculated");
  j.member("time_limit_seconds", ctx.time_limit_seconds).member("threads", ctx.threads);
  j.end_object();
  j.key("cases").begin_array();
  for (const auto& run : ctx.case_runs) {
    j.begin_object().member("case", trimmed(run.title)).member("name_file", run.name_file);
    j.member("status", run.completed ? "completed" : run.started ? "failed" : "not started");
    j.key("exit_status");
    if (run.started && run.exit_status >= 0) j.value(run.exit_status);
    else j.null();
    // Milliseconds are all a run's time needs, and keep the summary's length steady.
    j.key("seconds").raw(milliseconds(run.seconds)).end_object();
  }
  j.end_array();
  j.key("calibration_converged");
  if (ctx.calibration_converged < 0) j.null();
  else j.value(ctx.calibration_converged == 1);
  j.member("blocks_completed", ctx.blocks_completed);
}

/// The system's reason for the failure that just happened, in capitals.
std::string failure_reason() {
  std::string reason = std::strerror(errno != 0 ? errno : EIO);
  for (char& c : reason) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return reason;
}

/// Writes `text` as the whole of `file`; when it cannot be written, the
/// file is removed and the reason returned (empty: written).
std::string write_whole(const std::string& file, std::string_view text) {
  const int unit = util::IGETUNIT(1, 95);
  if (unit < 1) return "NO FREE UNIT";
  errno = 0;
  if (fortio::open(unit, file, fortio::Status::Replace) != fortio::kIoOk) return failure_reason();
  const bool wrote = fortio::write_line(unit, text) == fortio::kIoOk;
  const int failed_write = fortio::write_error(unit);
  errno = 0;
  if (wrote && fortio::close(unit) == fortio::kIoOk) return {};
  if (fortio::is_connected(unit)) fortio::close(unit);
  if (failed_write != 0) errno = failed_write;
  const std::string reason = failure_reason();
  platform::delete_file(file);
  return reason;
}

}  // namespace

// Filled by position: the order must match the fields of LibraryVersions, as all three have the
// same type and a swap would still compile.
LibraryVersions library_versions() { return {KV_VEGA_VERSION, KV_VEGA_LITE_VERSION, KV_VEGA_EMBED_VERSION}; }

std::vector<std::string> listing_notes(const std::vector<std::string>& lines) {
  constexpr std::size_t kMostLines = 6;  // a note longer than this is cut
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!starts_note(lines[i])) continue;
    std::string note = unframed(lines[i]);
    std::size_t k = i + 1;
    // The limit counts the first line, so at most five more are joined. A blank line ends the
    // note, and so does the start of another one, which then becomes a note of its own.
    for (; k < lines.size() && k < i + kMostLines && !blank(lines[k]) && !starts_note(lines[k]); ++k) {
      const std::string more = unframed(lines[k]);
      if (more.empty()) break;  // the closing frame
      note += " " + more;
    }
    notes.push_back(note);
    // The outer loop adds one, so the scan resumes at line k. With a note at 10 and a blank line
    // at 13, k is 13, i becomes 12 and the next line looked at is 13.
    i = k - 1;
  }
  return notes;
}

std::vector<std::string> listing_tail(const std::vector<std::string>& lines, int paragraphs) {
  constexpr std::size_t kMostLines = 30;
  // The error ends with the last line that stops the run; what follows (the
  // run times) is not part of it.
  std::size_t end = lines.size();
  for (std::size_t i = lines.size(); i > 0; --i)
    if (lines[i - 1].find("STOP") != std::string::npos) {
      end = i;
      break;
    }
  while (end > 0 && blank(lines[end - 1])) --end;
  std::size_t begin = end;
  for (int p = 0; p < paragraphs && begin > 0; ++p) {
    while (begin > 0 && !blank(lines[begin - 1])) --begin;
    if (p + 1 < paragraphs)
      while (begin > 0 && blank(lines[begin - 1])) --begin;
  }
  begin = std::max(begin, end > kMostLines ? end - kMostLines : 0);
  // The title at the top of the listing is never part of an error.
  for (std::size_t i = 0; i < lines.size() && i < 8; ++i)
    if (trimmed(lines[i]).rfind("KESTRAVIEW VERSION", 0) == 0) begin = std::max(begin, std::min(i + 1, end));
  std::vector<std::string> tail;
  for (std::size_t i = begin; i < end; ++i)
    if (!blank(lines[i])) tail.push_back(std::string(util::trim_trailing_blanks(lines[i])));
  return tail;
}

std::string report_page(std::string_view data) {
  const std::string_view page = assets::report_template();
  // The closing "@" is part of each marker, so "@KV_VEGA@" cannot match the beginning of
  // "@KV_VEGA_LITE@".
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"@KV_VEGA@", assets::vega()},
      {"@KV_VEGA_LITE@", assets::vega_lite()},
      {"@KV_VEGA_EMBED@", assets::vega_embed()},
      {"@KV_DATA@", data},
  };
  std::string out;
  // Enough for the whole page when each marker occurs once, which avoids copying the large library
  // texts again as the string grows.
  out.reserve(page.size() + data.size() + assets::vega().size() + assets::vega_lite().size() +
              assets::vega_embed().size());
  // The template is read once, front to back: text put in is never searched.
  std::size_t from = 0;
  for (;;) {
    std::size_t at = std::string_view::npos;
    const std::pair<std::string_view, std::string_view>* next = nullptr;
    // Picks the marker nearest to `from`, so the order of `parts` does not matter. A marker that
    // is not found gives npos, the largest value, and never wins the comparison.
    for (const auto& part : parts) {
      const std::size_t found = page.find(part.first, from);
      if (found < at) at = found, next = &part;
    }
    if (next == nullptr) break;
    out.append(page.substr(from, at - from));
    out.append(next->second);
    // Continues behind the marker in the template, so a marker text that occurs inside `data`
    // stays as it is.
    from = at + next->first.size();
  }
  out.append(page.substr(from));
  return out;
}

std::string delete_report_files() {
  std::string first;  // every file is tried: one that stays takes no other with it
  for (std::string_view file : {kSummaryFile, kReportFile}) {
    for (const std::string& name : {std::string(file), fortio::temporary_name(file)}) {
      std::string reason = platform::remove_file(name);
      for (char& c : reason) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!reason.empty() && first.empty()) first = name + " - " + reason;
    }
  }
  return first;
}

bool write_report(RunContext& ctx, int exit_status, std::string_view end_line) {
  if (!ctx.listing_opened || ctx.refused_by_lock || ctx.report_written) return false;
  ctx.report_written = true;
  gather_results(ctx);
  const std::vector<std::string> listing = read_listing();
  const std::vector<std::string> notes = listing_notes(listing);
  std::vector<std::string> files = files_written(ctx);
  for (std::string_view f : {kSummaryFile, kReportFile}) files.emplace_back(f);
  const LibraryVersions v = library_versions();

  // The summary file; the page has the same but its results, which it holds
  // beside it in full (as it draws them).
  const auto run_summary = [&](bool with_results) {
    Json summary;
    summary.begin_object();
    run_members(summary, ctx, exit_status, end_line, listing);
    if (with_results) summary.key("results").raw(ctx.report_scalars.empty() ? "null" : ctx.report_scalars);
    summary.key("notes").begin_array();
    for (const auto& n : notes) summary.value(n);
    summary.end_array().key("files").begin_array();
    for (const auto& f : files) summary.value(f);
    summary.end_array().key("files_not_written").begin_array();
    for (const auto& f : ctx.report_problems) summary.value(f);
    summary.end_array().end_object();
    return summary;
  };
  const Json summary = run_summary(true);

  Json data;
  data.begin_object();
  data.key("run").raw(run_summary(false).str());
  data.key("results").raw(ctx.report_results.empty() ? "null" : ctx.report_results);
  data.key("libraries").begin_object();
  data.member("vega", v.vega).member("vega_lite", v.vega_lite).member("vega_embed", v.vega_embed);
  data.end_object().end_object();

  std::vector<std::string> failed = ctx.report_problems;
  for (const auto& [file, text] : {std::pair<std::string_view, std::string>(kSummaryFile, summary.str()),
                                   std::pair<std::string_view, std::string>(kReportFile, report_page(data.str()))}) {
    const std::string reason = write_whole(std::string(file), text);
    if (!reason.empty()) failed.push_back(std::string(file) + " - " + reason);
  }
  for (const auto& f : failed) fortio::write_line(fortio::kStdout, " REPORT FILE " + f + " COULD NOT BE WRITTEN");
  return fortio::file_exists(std::string(kReportFile)) && fortio::file_exists(std::string(kSummaryFile));
}

}  // namespace kestraview::report
