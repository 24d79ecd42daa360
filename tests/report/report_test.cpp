// The pieces of the report: JSON text that is safe inside a <script>
// element, CSV fields as RFC 4180 wants them, numbers that read back to the
// value held, the notes and the error taken from a listing, and the page.
#include <gtest/gtest.h>

#include "analysis/figures.h"
#include "sets/figures.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "report/csv.h"
#include "report/json.h"
#include "report/report.h"
#include "tests/test_temp.h"

namespace kestraview::report {
namespace {

TEST(ReportJson, StringsAreEscapedForJsonAndForAScriptElement) {
  const struct {
    // Both are std::string because a char pointer would end at the zero byte; the row with nul
    // passes a length of 5 so that the byte and the x after it are kept.
    std::string in, out;
  } rows[] = {
      {"head-5", "\"head-5\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"</script><script>alert(1)</script>", "\"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\""},
      {"<!-- x", "\"\\u003c!-- x\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},         // UTF-8 stays as it is
      {"caf\xE9", "\"caf\\u00e9\""},              // a Latin-1 byte becomes its character
      {"\xC0\xAF", "\"\\u00c0\\u00af\""},         // an overlong form is not UTF-8
      {"a\xE2\x80\xA8z", "\"a\\u2028z\""},        // ends a line in older JavaScript
      {"\x7F", "\"\\u007f\""},
  };
  // Only the < is replaced in the script row, which is enough to keep the HTML parser from seeing
  // a closing tag; > stays as it is.
  for (const auto& row : rows) EXPECT_EQ(json_string(row.in), row.out) << row.in;
}

TEST(ReportJson, NumbersAreTheShortestThatReadBackAndNullWhenNotFinite) {
  EXPECT_EQ(json_number(0.1f), "0.1");
  EXPECT_EQ(json_number(69.03126f), "69.03126");
  EXPECT_EQ(json_number(1.0e30f), "1e+30");
  EXPECT_EQ(json_number(0.1), "0.1");
  EXPECT_EQ(json_number(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json_number(std::numeric_limits<float>::infinity()), "null");
  // 123456.79f needs all eight digits: neighbouring floats lie about 0.008 apart there, so
  // 123456.8 would read back as another value.
  for (float v : {3.4028235e38f, 1.17549435e-38f, -0.0f, 123456.79f, 2.1f}) {
    EXPECT_EQ(std::strtof(json_number(v).c_str(), nullptr), v) << json_number(v);
  }
}

TEST(ReportJson, WriterPutsCommasBetweenItemsOnly) {
  Json j;
  j.begin_object().member("a", 1).key("b").begin_array().value(2.5).null().value(true).end_array();
  j.key("c").begin_object().end_object().member("d", std::optional<double>()).key("e").raw("[1]").end_object();
  EXPECT_EQ(j.str(), R"({"a":1,"b":[2.5,null,true],"c":{},"d":null,"e":[1]})");
  // Members of an object already written, first, among others, or none.
  for (const auto& [before, members, after, text] :
       {std::tuple<bool, const char*, bool, const char*>{false, R"({"m":[1],"n":{"o":2}})", true, R"({"m":[1],"n":{"o":2},"z":0})"},
        {true, R"({"m":1})", true, R"({"a":0,"m":1,"z":0})"},
        {true, "{}", false, R"({"a":0})"},
        {false, "{}", true, R"({"z":0})"}}) {
    Json k;
    k.begin_object();
    if (before) k.member("a", 0);
    k.raw_members(members);
    if (after) k.member("z", 0);
    EXPECT_EQ(k.end_object().str(), text) << members;
  }
}

TEST(ReportCsv, NamesAreQuotedWholeAndNumbersReadBack) {
  // Trailing blanks are padding and go, leading ones stay, and a name is quoted even when it looks
  // like a number, as 2.10 does, so that it stands as text.
  EXPECT_EQ(csv_name("head 5      "), "\"head 5\"");
  EXPECT_EQ(csv_name("2.10"), "\"2.10\"");
  EXPECT_EQ(csv_name("a\"b,c"), "\"a\"\"b,c\"");
  EXPECT_EQ(csv_name("  lead"), "\"  lead\"");
  EXPECT_EQ(csv_number(10.10208f), "10.10208");
  EXPECT_EQ(csv_number(std::numeric_limits<float>::quiet_NaN()), "");
  EXPECT_EQ(csv_number(std::optional<double>()), "");
  EXPECT_EQ(csv_number(std::optional<double>(0.5)), "0.5");
  EXPECT_EQ(csv_number(-7), "-7");
}

TEST(ReportCsv, ColumnNamesAreMadeUnique) {
  const struct {
    std::vector<std::string> in, out;
  } rows[] = {
      {{"name", "a", "b"}, {"name", "a", "b"}},
      {{"name", "name", "x"}, {"name", "name_2", "x"}},
      {{"a", "a", "a_2", "a"}, {"a", "a_3", "a_2", "a_4"}},
  };
  // In the last row the second a cannot become a_2, since a later column already has that name, so
  // it takes a_3 and the last one a_4. The a_2 already present is kept.
  for (const auto& row : rows) EXPECT_EQ(unique_columns(row.in), row.out);
}

TEST(ReportListing, NotesAndWarningsBecomeOneLineEach) {
  const std::vector<std::string> listing = {
      " READ FILE - OK",
      "   (NOTE: \"OMIT\" NOT ACTIVATED FOR PRIOR IN KESTRAVIEW VERSION-1)",
      "",
      " ************************************************",
      " *  WARNING: PARAMETER \"HK_1      \" IS USED IN  *",
      " *  MORE THAN ONE PRIOR-INFORMATION EQUATION    *",
      " ************************************************",
      " NOTE: SET HEADS: WORTH UNDEFINED",
      "",
      " NOTED IN PASSING, NOT A NOTE",
      " THE WORD NOTE LATE IN A LINE IS NOT ONE",
  };
  const std::vector<std::string> expected = {
      "(NOTE: \"OMIT\" NOT ACTIVATED FOR PRIOR IN KESTRAVIEW VERSION-1)",
      "WARNING: PARAMETER \"HK_1      \" IS USED IN MORE THAN ONE PRIOR-INFORMATION EQUATION",
      "NOTE: SET HEADS: WORTH UNDEFINED",
  };
  // The frame's asterisks and the run of blanks at each row's end are dropped and the two rows
  // joined by one blank, while the padding inside the quoted HK_1 stays. NOTED and a late NOTE are
  // not taken.
  EXPECT_EQ(listing_notes(listing), expected);
}

TEST(ReportListing, TheErrorIsTheLastParagraphs) {
  const std::vector<std::string> listing = {" RUNNING CASE", "", " CHECKING", " - FAILED", "",
                                            " ERROR RUNNING MODFLOW CASE", "", " ERROR - 500 BLOCK - STOPPING  ",
                                            "", " RUN TIMES:", "   CASE  0.01 S", ""};
  EXPECT_EQ(listing_tail(listing, 3), (std::vector<std::string>{" CHECKING", " - FAILED", " ERROR RUNNING MODFLOW CASE",
                                                                " ERROR - 500 BLOCK - STOPPING"}));
  EXPECT_EQ(listing_tail(listing, 1), (std::vector<std::string>{" ERROR - 500 BLOCK - STOPPING"}));
  // Without a stop the listing's end is taken.
  EXPECT_EQ(listing_tail({" A", "", " B", ""}, 1), (std::vector<std::string>{" B"}));
  EXPECT_TRUE(listing_tail({}, 3).empty());
  // An error in the first lines never takes in the listing's title.
  EXPECT_EQ(listing_tail({"", "", "      MODFLOW-2000", "    KESTRAVIEW VERSION 1", "", " OPENING run.nam",
                          "", " ERROR OPENING FILE x - NO SUCH FILE", " CORRECT IT - STOPPING"}, 3),
            (std::vector<std::string>{" OPENING run.nam", " ERROR OPENING FILE x - NO SUCH FILE",
                                      " CORRECT IT - STOPPING"}));
}

TEST(ReportPage, TheDataAndTheLibrariesArePutInOnce) {
  // The data holds a library's own token, so filling the tokens one after another over the whole
  // page would put the library inside the JSON string.
  const std::string data = R"({"x":"@KV_VEGA@ \u003c/script>"})";
  const std::string page = report_page(data);
  EXPECT_EQ(page.find("@KV_DATA@"), std::string::npos);
  EXPECT_EQ(page.find("@KV_VEGA_LITE@"), std::string::npos);
  EXPECT_NE(page.find(data), std::string::npos);  // the data's text is not searched for tokens
  EXPECT_NE(page.find("vegaEmbed"), std::string::npos);
  EXPECT_EQ(page.find("sourceMappingURL"), std::string::npos);
  // Nothing in the page may reach the network: no address outside the schema name.
  EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
  const LibraryVersions v = library_versions();
  // Just the major number is compared, so a minor update of a library passes.
  EXPECT_EQ(v.vega.substr(0, 2), "6.");
  EXPECT_EQ(v.vega_lite.substr(0, 2), "6.");
  EXPECT_EQ(v.vega_embed.substr(0, 2), "7.");
}

TEST(ReportTables, FileNamesAreTheBaseAndTheTable) {
  EXPECT_EQ(table_file("PR_ex", "uncertainty"), "PR_ex_uncertainty.csv");
  EXPECT_EQ(table_file("../out/OB_run1   ", "css"), "../out/OB_run1_css.csv");
}


/// A run with `n` calibration heads with values, in one set; entry 7 has the
/// largest weighted residual.
void fill_fit(RunContext& ctx, const std::string& base, int n) {
  ctx.NSETS = 1;
  ctx.create_set_group();
  ctx.SETNAM(1) = "HEADS";
  ctx.ISETTYPE(1) = 1;
  ctx.ISYMBOL(1) = 1;
  ctx.IPLOTSYM(1, 1) = 1;
  ctx.ND = ctx.NTOT = n;
  ctx.create_entry_group(0);
  for (int i = 1; i <= n; ++i) {
    ctx.OBSNAM(i) = "H" + std::to_string(i);
    ctx.OBSTYP(i) = "HEADS";
    ctx.OBSFLG(i) = 'C';
    ctx.IPLOT(i) = 1;
    ctx.SIMV(i) = ctx.WSIM(i) = 10.0f + 0.001f * static_cast<float>(i);
    ctx.OBSV(i) = ctx.WOBS(i) = 10.0f;
    ctx.RESV(i) = ctx.WRES(i) = i == 7 ? 50.0f : 0.001f * static_cast<float>(i % 97);
  }
  ctx.values_in_entry_order = true;
  ctx.OBSBASE = base;
  ctx.PREBASE = base;
}

std::string read_all(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The report data hold every calibration entry up to 1,000 of them; beyond
// that the entries its fit charts draw (the 100 of largest weighted residual
// and every k-th of the others), and say so; the table holds every entry.
TEST(ReportGather, TheFitChartsOfALargeRunDrawASampleAndSaySo) {
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_gather_fit").string();
  struct Case {
    int entries;
    int step;  // every step-th entry drawn besides the largest residuals; 0: all in the data
  } cases[] = {{1000, 0}, {1001, 2}, {90000, 100}};
  for (const Case& c : cases) {
    RunContext ctx;
    fill_fit(ctx, base, c.entries);
    gather_results(ctx);
    const std::string& data = ctx.report_results;
    // Each entry in the data, and the set's own name.
    const std::size_t in_data = occurrences(data, R"({"name":"H)") - 1;
    EXPECT_NE(data.find(R"({"name":"H7",)"), std::string::npos) << c.entries;  // the largest residual
    const std::size_t at = data.find(R"("fit_thinned":{"calibration_entries":)");
    if (c.step == 0) {
      EXPECT_EQ(at, std::string::npos);
      EXPECT_EQ(in_data, static_cast<std::size_t>(c.entries));
    } else {
      ASSERT_NE(at, std::string::npos) << c.entries;
      const std::string said = data.substr(at, data.find('}', at) - at);
      EXPECT_NE(said.find("\"calibration_entries\":" + std::to_string(c.entries) + ",\"shown\":" +
                          std::to_string(in_data) + ",\"largest_residuals\":100,\"step\":" + std::to_string(c.step) +
                          ",\"without_values\":0,\"prior_information\":false,\"table\":"),
                std::string::npos)
          << said;
      EXPECT_LE(in_data, 1000u);
      EXPECT_GE(in_data, static_cast<std::size_t>((c.entries + c.step - 1) / c.step));
    }
    std::ifstream table(base + "_observations.csv");
    std::string line;
    int rows = -1;  // the header
    while (std::getline(table, line)) ++rows;
    EXPECT_EQ(rows, c.entries);
  }
  for (const char* table : {"_observations.csv", "_predictions.csv", "_set_statistics.csv"})
    std::filesystem::remove(base + table);
}

// The tables of every entry are formed side by side on the worker threads:
// each holds its entries in their order, the same bytes for any number of
// threads.
TEST(ReportGather, TheEntryTablesAreTheSameForAnyNumberOfThreads) {
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_gather_threads").string();
  constexpr int kEntries = 20000;  // several runs of entries for each thread
  std::string first_observations, first_predictions;
  for (int threads : {1, 3, 8}) {
    RunContext ctx;
    fill_fit(ctx, base, kEntries);
    for (int i = 500; i <= kEntries; i += 997) ctx.OBSFLG(i) = 'P';
    ctx.threads = threads;
    gather_results(ctx);
    const std::string observations = read_all(base + "_observations.csv");
    const std::string predictions = read_all(base + "_predictions.csv");
    EXPECT_EQ(occurrences(observations, "\r\n"), static_cast<std::size_t>(kEntries - 20 + 1)) << threads;
    EXPECT_EQ(occurrences(predictions, "\r\n"), 21u) << threads;
    const std::size_t h1 = observations.find("\"H1\",");
    const std::size_t h2 = observations.find("\"H2\",");
    const std::size_t last = observations.find("\"H20000\",");
    EXPECT_TRUE(h1 < h2 && h2 < last && last != std::string::npos) << threads;
    EXPECT_LT(predictions.find("\"H500\","), predictions.find("\"H1497\",")) << threads;
    if (threads == 1) {
      first_observations = observations;
      first_predictions = predictions;
    } else {
      EXPECT_EQ(observations == first_observations, true) << threads;
      EXPECT_EQ(predictions == first_predictions, true) << threads;
    }
  }
  for (const char* table : {"_observations.csv", "_predictions.csv", "_set_statistics.csv"})
    std::filesystem::remove(base + table);
}

// The diagnostics' charts keep within 2,000 data as the fit charts do: the
// 200 of largest Cook's D and every k-th of the others, and of the ordered
// residuals the 200 at each end and every k-th between.
TEST(ReportGather, TheDiagnosticsChartsOfALargeRunDrawASampleAndSaySo) {
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_gather_diag").string();
  struct Case {
    int entries;
    int step;         // 0: every datum in the data
    int normal_step;  // of the ordered residuals, between the 200 at each end
  } cases[] = {{2000, 0, 0}, {2001, 2, 2}, {90000, 50, 56}};
  for (const Case& c : cases) {
    RunContext ctx;
    fill_fit(ctx, base, c.entries);
    analysis::AnalysisFigures& kept = analysis::kept_analysis(ctx);
    analysis::DiagnosticsResult d;
    for (int k = 0; k < c.entries; ++k) {
      kept.row_entry.push_back(k + 1);
      analysis::DatumInfluence e;
      e.row = k;
      e.cooks_d = k == 6 ? 100.0 : 0.001 * (k % 97);
      d.data.push_back(e);
    }
    kept.diagnostics = d;
    gather_results(ctx);
    const std::string& data = ctx.report_results;
    const std::size_t drawn = occurrences(data, R"({"index":)");
    const std::size_t scores = occurrences(data, R"("score":)");
    EXPECT_NE(data.find(R"({"index":7,"name":"H7",)"), std::string::npos) << c.entries;  // the largest Cook's D
    const std::size_t at = data.find(R"("data_thinned":{)");
    if (c.step == 0) {
      EXPECT_EQ(at, std::string::npos);
      EXPECT_EQ(drawn, static_cast<std::size_t>(c.entries));
      EXPECT_EQ(scores, static_cast<std::size_t>(c.entries));
    } else {
      ASSERT_NE(at, std::string::npos) << c.entries;
      EXPECT_NE(data.find(R"("data_thinned":{"shown":)" + std::to_string(drawn) + R"(,"total":)" +
                          std::to_string(c.entries) + R"(,"largest":200,"step":)" + std::to_string(c.step) + "}"),
                std::string::npos)
          << data.substr(at, 120);
      EXPECT_LE(drawn, 2000u);
      EXPECT_LE(scores, 2000u);
      EXPECT_GE(scores, 400u);
    }
    // The ordered residuals say how many of them are drawn.
    const std::size_t said = data.find(R"("normal_thinned":)");
    ASSERT_NE(said, std::string::npos) << c.entries;
    if (c.step == 0)
      EXPECT_EQ(data.substr(said, 21), R"("normal_thinned":null)") << c.entries;
    else
      EXPECT_EQ(data.substr(said, data.find('}', said) + 1 - said),
                R"("normal_thinned":{"shown":)" + std::to_string(scores) + R"(,"total":)" + std::to_string(c.entries) +
                    R"(,"at_each_end":200,"step":)" + std::to_string(c.normal_step) + "}")
          << c.entries;
  }
  for (const char* table : {"_observations.csv", "_predictions.csv", "_set_statistics.csv"})
    std::filesystem::remove(base + table);
}


// The normal-probability plot orders the weighted residuals by value, equal
// values (-0 and +0 among them) in the order of their entries.
TEST(ReportGather, TheOrderedResidualsKeepTheOrderOfEntriesBetweenEqualValues) {
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_gather_order").string();
  RunContext ctx;
  const float residuals[] = {0.5f, -0.0f, -1.0f, 0.0f, 0.5f, -1e-30f, 2.0f, -1.0f};
  fill_fit(ctx, base, 8);
  for (int i = 1; i <= 8; ++i) ctx.WRES(i) = residuals[i - 1];
  analysis::kept_analysis(ctx).diagnostics = analysis::DiagnosticsResult{};
  gather_results(ctx);
  const std::string& data = ctx.report_results;
  const std::size_t at = data.find(R"("normal":[)");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = data.find(']', at);
  std::string order;
  for (std::size_t k = data.find(R"({"name":"H)", at); k < end; k = data.find(R"({"name":"H)", k + 1))
    order += data.substr(k + 10, 1);
  EXPECT_EQ(order, "38624157");
  for (const char* table : {"_observations.csv", "_predictions.csv", "_set_statistics.csv"})
    std::filesystem::remove(base + table);
}

// The page draws the correlation of up to 30 parameters pair by pair; of
// more, a cell per block of parameters with the correlation of largest
// magnitude among its pairs (a parameter with itself left out), and its data
// hold only those cells and whether a pair has no value. The summary file
// and the table hold every pair.
TEST(ReportGather, TheCorrelationOfManyParametersIsInThePageAsItsBlocks) {
  const std::string base = (::kestraview::testing::test_temp_directory() / "kv_gather_blocks").string();
  for (int n : {30, 61}) {
    RunContext ctx;
    fill_fit(ctx, base, 10);
    ctx.NPLIST = ctx.NPE = ctx.NPDIM = n;
    ctx.create_parameter_group();
    for (int k = 1; k <= n; ++k) ctx.PARNAMU(k) = "P" + std::to_string(k);
    sets::CorrelationResult cor;
    cor.correlation = Array2<double>(static_cast<std::size_t>(n), static_cast<std::size_t>(n), 0.1);
    const auto pair = [&](int a, int b, double r) { cor.correlation(a + 1, b + 1) = cor.correlation(b + 1, a + 1) = r; };
    for (int k = 0; k < n; ++k) pair(k, k, 1.0);
    pair(1, 29, -0.97);  // blocks of 3 at 61 parameters: cell (0, 9)
    pair(3, 4, 0.5);     // cell (1, 1), beside the 1s of the diagonal
    pair(10, 27, std::numeric_limits<double>::quiet_NaN());  // cell (3, 9): no value, the others 0.1
    sets::kept_figures(ctx).correlation = cor;
    gather_results(ctx);
    const std::string& page = ctx.report_results;
    const std::string& summary = ctx.report_scalars;
    // The summary holds every pair, row by row.
    EXPECT_NE(summary.find(R"("matrix":[[1,0.1,)"), std::string::npos) << n;
    EXPECT_EQ(occurrences(summary, "-0.97"), 2u) << n;
    EXPECT_EQ(summary.find("\"blocks\""), std::string::npos) << n;
    if (n == 30) {
      EXPECT_EQ(page.find("\"blocks\""), std::string::npos);
      EXPECT_EQ(occurrences(page, "-0.97"), 2u);
      continue;
    }
    EXPECT_EQ(page.find("\"matrix\""), std::string::npos);
    const std::size_t at = page.find(R"("blocks":{"parameters":61,"size":3,"cells":[[)");
    ASSERT_NE(at, std::string::npos) << page.substr(0, 400);
    // 21 x 21 cells; the last block holds parameter 61 alone: its diagonal cell has no pair.
    const auto row = [](const std::vector<std::string>& cells) {
      std::string text = "[";
      for (std::size_t k = 0; k < cells.size(); ++k) text += (k ? "," : "") + cells[k];
      return text + "]";
    };
    std::vector<std::string> plain(21, "0.1"), first = plain, second = plain, tenth = plain, last = plain;
    first[9] = tenth[0] = "-0.97";
    second[1] = "0.5";
    last[20] = "null";
    std::string cells = "[" + row(first) + "," + row(second);
    for (int r = 2; r < 20; ++r) cells += "," + row(r == 9 ? tenth : plain);
    // The pair without a value is said (its cell has the largest of the others).
    cells += "," + row(last) + "],\"gaps\":true}";
    const std::size_t from = page.find("\"cells\":", at) + 8;
    EXPECT_EQ(page.substr(from, cells.size()), cells);
  }
  for (const char* table : {"_observations.csv", "_predictions.csv", "_set_statistics.csv", "_correlation.csv"})
    std::filesystem::remove(base + table);
}

}  // namespace
}  // namespace kestraview::report
