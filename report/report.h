// The report of a run: KESTRAVIEW.html (charts of the results, for a
// browser, with no request to the network), CSV tables beside the other
// result files, and the summary KESTRAVIEW.json for scripts that chain runs.
//
// It is made in two steps, because the array groups are released before the
// run ends and the listing is complete only after every unit is closed:
// gather_results() while the arrays still exist, write_report() at the very end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/context.h"

namespace kestraview::report {

constexpr std::string_view kReportFile = "KESTRAVIEW.html";
constexpr std::string_view kSummaryFile = "KESTRAVIEW.json";
constexpr std::string_view kListingFile = "KESTRAVIEW.OUT";
/// The console line, just before the last, that tells where to look next.
constexpr std::string_view kReportLine =
    " REPORT: KESTRAVIEW.html  SUMMARY FOR SCRIPTS: KESTRAVIEW.json  LISTING: KESTRAVIEW.OUT";

/// Versions of the chart libraries inlined in the page (named in its footer).
struct LibraryVersions {
  std::string_view vega, vega_lite, vega_embed;
};
LibraryVersions library_versions();

/// Gathers the results of the run into the report data and writes the CSV
/// tables of what the run computed. Runs once; later calls do nothing.
void gather_results(RunContext& ctx);

/// Writes KESTRAVIEW.json and KESTRAVIEW.html (gathering the results first
/// when that has not been done). Called once every unit is closed, with the
/// exit status and the console line of the end; does nothing when the run
/// never opened its listing or was refused by another run's lock. Files that
/// cannot be written are named on the console. True when the page and the
/// summary were both written.
bool write_report(RunContext& ctx, int exit_status, std::string_view end_line);

/// Deletes KESTRAVIEW.json and KESTRAVIEW.html (and what a killed run left
/// under their temporary names), so that no report of an earlier run stands
/// beside this run's listing. Empty, or the first file that could not be
/// deleted and the system's reason ("KESTRAVIEW.json - IS A DIRECTORY").
std::string delete_report_files();

/// The names of the CSV tables a run can write, for base PREBASE or OBSBASE:
/// base + "_" + table + ".csv".
std::string table_file(std::string_view base, std::string_view table);

/// Paragraphs of a listing that start with a WARNING or NOTE, each as one line.
std::vector<std::string> listing_notes(const std::vector<std::string>& lines);
/// The paragraphs of a listing (up to `paragraphs`) that end with its last
/// line holding "STOP" (or end the listing), where an error exit leaves its messages.
std::vector<std::string> listing_tail(const std::vector<std::string>& lines, int paragraphs);

/// The page: the template with the chart libraries and `data` (JSON) put in.
std::string report_page(std::string_view data);

}  // namespace kestraview::report
