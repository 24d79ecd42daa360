// The OBS file: OUTNAM and ISCALS of the user's file, and the OBS file of each run case.
#include <string>

#include "fortio/fortio.h"
#include "observations/observations.h"
#include "observations/split.h"
#include "platform/platform.h"
#include "util/paths.h"
#include "util/text.h"

namespace kestraview::observations {

namespace {

/// Moves the folder part of OUTNAM (up to its last slash or backslash, or its drive) into OUTPATH.
void split_outnam(Chars<200>& OUTNAM, Chars<200>& OUTPATH) {
  const std::string name = OUTNAM.str();
  // The cut is the index where the file part begins, so the separator stays with the folder:
  // "out/run1" gives cut 4, OUTPATH "out/" and OUTNAM "run1". form_case_names relies on this,
  // since it joins the pieces without adding a separator.
  const std::size_t cut = platform::file_part_start(name);
  // With no folder part OUTPATH is left as it stands, so the caller has to clear it first.
  if (cut == 0) return;
  OUTPATH = name.substr(0, cut);
  OUTNAM = name.substr(cut);
}

void write_sensitivity_choice(int IOUTP, int ISCALS) {
  constexpr std::string_view kLine = "(3X,A)";
  if (ISCALS < 0) fortio::fwrite(IOUTP, kLine, "COMPOSITE SCALED SENSITIVITIES WILL BE PRINTED");
  if (ISCALS == 0) fortio::fwrite(IOUTP, kLine, "UNSCALED OBSERVATION SENSITIVITIES WILL BE PRINTED");
  // The value 3 passes this test and the next one, so it announces both scalings; a value above 3
  // announces nothing.
  if (ISCALS == 1 || ISCALS == 3)
    fortio::fwrite(IOUTP, kLine,
                   "DIMENSIONLESS SCALED OBSERVATION SENSITIVITIES WILL  BE PRINTED");
  if (ISCALS == 2 || ISCALS == 3)
    fortio::fwrite(IOUTP, kLine, "ONE-PERCENT SCALED OBSERVATION SENSITIVITIES WILL BE PRINTED");
}

/// One OBS file of a case: the marker record and OUTNAM with ISCALS. The word
/// ALLFILES makes MODFLOW-2000 write the unscaled sensitivities that are read back.
bool write_case_obs_file(RunContext& ctx, const Chars<100>& name,
                         std::string_view marker, const Chars<200>& base, int ISCALS) {
  constexpr std::string_view kMarker = "('#',1X,A,A)";
  constexpr std::string_view kData = "(A,1X,I2,' ALLFILES')";
  // MODFLOW-2000 reads the record word by word: an ISCALS that does not fit
  // two columns gets the columns it needs instead of two asterisks.
  constexpr std::string_view kDataWide = "(A,1X,I0,' ALLFILES')";
  // The model names its result files by OUTNAM as it reads it, in its code page.
  std::string outnam;
  // The name is converted before the file is opened, so a refused OUTNAM returns without touching
  // the case's OBS file. The message cites the name as the user gave it, not the converted text.
  if (!platform::name_for_model(util::trim_blanks(base.view()), outnam)) {
    refuse_name_for_model(ctx, std::string(util::trim_blanks(base.view())));
    return false;
  }
  NewFile file;
  if (!file.open(ctx, name.str())) return false;
  file.check(fortio::fwrite(file.unit(), kMarker, "KESTRA-VIEW PRODUCED THIS ", marker));
  // Two columns hold -9 to 99, the minus sign taking one of them; -10 or 100 needs three and goes
  // to the wide format. Base "out/obsrun1" with ISCALS 3 gives "out/obsrun1  3 ALLFILES".
  const bool fits = ISCALS >= -9 && ISCALS <= 99;
  file.check(fortio::fwrite(file.unit(), fits ? kData : kDataWide, util::cited_name(outnam), ISCALS));
  return file.finish();
}

}  // namespace

void SPRD1OBS1AL(int& IERR, int& ISCALS, int ISENACT, int IUOBS, Chars<200>& OUTNAM,
                 const Chars<100>& FNOBS, RunContext& ctx) {
  constexpr std::string_view kOpenError = "('ERROR OPENING FILE ',A,'.')";
  constexpr std::string_view kNone =
      "(/,1X,'OUTNAM = \"NONE\" - MF2K GRAPH-DATA OUTPUT FILES ','WILL NOT BE PRINTED. ',/,1X,"
      "'KESTRA-VIEW REQUIRES THESE FILES TO RUN CORRECTLY - ','STOPPING (SPRD1OBS1AL)')";
  constexpr std::string_view kBase =
      "(3X,'OBSERVATION GRAPH-DATA OUTPUT FILES',/,3X,'  WILL BE PRINTED AND NAMED USING THE "
      "BASE: ',A)";
  constexpr std::string_view kPath =
      "(3X,'OBSERVATION GRAPH-DATA OUTPUT FILES',/,3X,'  WILL BE PRINTED AND NAMED USING THE "
      "PATH: ',A)";
  // A unit that is already connected may stand past the first record, so it is rewound instead of
  // opened again. If the open fails, OUTNAM, ISCALS and ctx.OUTPATH keep their earlier values and
  // only IERR tells the caller.
  if (!fortio::is_connected(IUOBS)) {
    if (fortio::open(IUOBS, util::trim_blanks(FNOBS.view()), fortio::Status::Old) != 0) {
      fortio::fwrite(ctx.IOUTP, kOpenError, FNOBS);
      IERR = 1;
      return;
    }
  } else {
    fortio::rewind(IUOBS);
  }
  // split_outnam sets the path only when it finds a folder; without this reset, a path from an
  // earlier call would end up in the base names of the cases.
  ctx.OUTPATH.clear();
  IERR = 0;
  Chars<200> line;
  util::URDCOM(IUOBS, 0, line.span());
  int icol = 1, istart = 0, istop = 0, n = 0;
  float r = 0.0f;
  // icol carries the position from this call to the next, so the order matters: the first word is
  // OUTNAM, the second is read as the integer ISCALS.
  util::URWORD(line.span(), icol, istart, istop, 0, n, r, ctx.IOUTP, IUOBS);
  OUTNAM = util::word_at(line.span(), istart, istop);
  util::URWORD(line.span(), icol, istart, istop, 2, ISCALS, r, ctx.IOUTP, IUOBS);
  // The test for NONE ignores case by working on a copy, so that any other OUTNAM keeps the user's
  // spelling.
  Chars<200> upper;
  util::UCASE(OUTNAM.view(), upper.span(), 1);
  if (upper == "NONE") {
    OUTNAM = upper;
    fortio::fwrite(ctx.IOUTP, kNone);
    IERR = 1;
    return;
  }
  if (OUTNAM.view().find_first_of("/\\") != std::string_view::npos) {
    split_outnam(OUTNAM, ctx.OUTPATH);
    fortio::fwrite(ctx.IOUTP, kBase, OUTNAM.trimmed());
    if (!ctx.OUTPATH.blank()) fortio::fwrite(ctx.IOUTP, kPath, ctx.OUTPATH.trimmed());
  }
  if (ISENACT > 0) write_sensitivity_choice(ctx.IOUTP, ISCALS);
}

// Needs ctx.OUTPATH and ctx.OUTNAM already separated, and must run before SPRD1OBS1WR, which takes
// its file names and bases from here. The first index of FNEW is the case number that case_info
// also uses: 1 observations, 2 predictions, 3 calibration.
void form_case_names(RunContext& ctx) {
  const std::string obs(util::trim_blanks(ctx.FNAMES[slot::OBS].view()));
  ctx.FNEW[1][slot::OBS] = new_file_name(ctx.OBS_PREF, obs);
  ctx.FNEW[2][slot::OBS] = new_file_name(ctx.PRE_PREF, obs);
  ctx.FNEW[3][slot::OBS] = new_file_name(ctx.PAR_PREF, obs);
  const std::string path(util::trim_blanks(ctx.OUTPATH.view()));
  const std::string outnam(util::trim_blanks(ctx.OUTNAM.view()));
  // The prefix goes between folder and name: "out/", "obs" and "run1" make "out/obsrun1". Put
  // before an unsplit "out/run1" it would name another folder, "obsout".
  ctx.OBSBASE = path + std::string(ctx.OBS_PREF.sub(1, 3)) + outnam;
  ctx.PREBASE = path + std::string(ctx.PRE_PREF.sub(1, 3)) + outnam;
  ctx.PESBASE = path + std::string(ctx.PAR_PREF.sub(1, 3)) + outnam;
}

// Writes two files, or three when RUNTYPE is 3, with the same ISCALS in each. The first failure
// ends the work with IERR 1; files finished before it are not removed here, and the closing line
// is not printed.
void SPRD1OBS1WR(int& IERR, int ISCALS, int RUNTYPE, RunContext& ctx) {
  constexpr std::string_view kHeading = "(/,1X,'WRITING OBS FILES')";
  constexpr std::string_view kPesRun = "(3X,'OBS FILE FOR PES-RUN  - ',A)";
  constexpr std::string_view kObsRun = "(3X,'OBS FILE FOR OBS-RUN  - ',A)";
  constexpr std::string_view kPredRun = "(3X,'OBS FILE FOR PRED-RUN - ',A)";
  constexpr std::string_view kWritten = "(3X,'WRITTEN OBS FILE(S) FOR ',A)";
  IERR = 0;
  fortio::fwrite(ctx.IOUTP, kHeading);
  Chars<200> case_text = RUNTYPE == 1   ? "OBS ONLY CASE"
                         : RUNTYPE == 2 ? "OBS-SEN CASE"
                                        : "OBS-SEN-PES CASE";
  if (RUNTYPE == 3) {
    fortio::fwrite(ctx.IOUTP, kPesRun, ctx.FNEW[3][slot::OBS]);
    if (!write_case_obs_file(ctx, ctx.FNEW[3][slot::OBS], "OBS FILE FOR CALIBRATION CONDITIONS",
                             ctx.PESBASE, ISCALS)) {
      IERR = 1;
      return;
    }
  }
  fortio::fwrite(ctx.IOUTP, kObsRun, ctx.FNEW[1][slot::OBS]);
  if (!write_case_obs_file(ctx, ctx.FNEW[1][slot::OBS], " OBS FILE FOR OBSERVATIONS",
                           ctx.OBSBASE, ISCALS)) {
    IERR = 1;
    return;
  }
  fortio::fwrite(ctx.IOUTP, kPredRun, ctx.FNEW[2][slot::OBS]);
  if (!write_case_obs_file(ctx, ctx.FNEW[2][slot::OBS], " OBS FILE FOR PREDICTIONS",
                           ctx.PREBASE, ISCALS)) {
    IERR = 1;
    return;
  }
  fortio::fwrite(ctx.IOUTP, kWritten, case_text);
}

}  // namespace kestraview::observations
