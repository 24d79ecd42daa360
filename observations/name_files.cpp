// The MODFLOW-2000 name file of each run case.
#include <string>

#include "fortio/fortio.h"
#include "observations/observations.h"
#include "observations/split.h"
#include "platform/platform.h"
#include "util/paths.h"
#include "util/text.h"

namespace kestraview::observations {

namespace {

/// Format of a package record: the unit in `min_width` columns, or as many as it needs.
std::string record_format(int unit, int min_width) {
  int width = 1;
  for (long long v = unit < 0 ? -static_cast<long long>(unit) : unit; v >= 10; v /= 10) ++width;
  if (unit < 0) ++width;
  if (width < min_width) width = min_width;
  return "(A,1X,I" + std::to_string(width) + ",1X,A)";
}

/// Names as the model reads them from the case's name file (in its code page,
/// platform::name_for_model); the first one that code page cannot hold is
/// kept for the message.
struct ModelNames {
  std::string refused;
  std::string operator()(std::string_view name) {
    std::string out;
    if (!platform::name_for_model(name, out) && refused.empty()) refused = std::string(name);
    return out;
  }
};

/// One package record: the type word, the unit and the file name in a field of N.
template <std::size_t N>
void write_record(NewFile& file, ModelNames& names, std::string_view type, int unit, std::string_view name,
                  int min_width = 2) {
  // A name with a blank is quoted: MODFLOW-2000 takes the entry apart word by word.
  file.check(fortio::fwrite(file.unit(), record_format(unit, min_width), type, unit,
                            Chars<N>(util::cited_name(names(name)))));
}

struct CaseInfo {
  int number = 0;
  const Chars<200>* name = nullptr;
  std::string_view listing;
  std::string_view marker;
  const Chars<4>* prefix = nullptr;
  const Chars<100>* gsline = nullptr;
};

CaseInfo case_info(std::string_view code, const GridSensitivityLines& gs, RunContext& ctx) {
  constexpr std::string_view kObs = "(3X,'NAME FILE FOR OBSERVATIONS ONLY - ',A)";
  constexpr std::string_view kPred = "(3X,'NAME FILE FOR PREDICTIONS ONLY - ',A)";
  constexpr std::string_view kPes = "(3X,'NAME FILE FOR CALIBRATION RUN - ',A)";
  if (code == "OBS ")
    return {1, &ctx.NAMOBS, kObs, "NAME FILE FOR OBSERVATIONS-ONLY", &ctx.OBS_PREF, &gs.GSOBSLN};
  if (code == "PRED")
    return {2, &ctx.NAMPRE, kPred, "NAME FILE FOR PREDICTIONS-ONLY", &ctx.PRE_PREF, &gs.GSPRELN};
  if (code == "PES ")
    return {3, &ctx.NAMPAR, kPes, "NAME FILE FOR CALIBRATION CONDITIONS", &ctx.PAR_PREF,
            &gs.GSPARLN};
  return {};
}

/// The package records of slots 1..NIUNIT (PES excluded), the first rule that applies.
void write_package_records(NewFile& file, ModelNames& names, std::string_view code, int c,
                           const RunContext& ctx) {
  for (int p = 1; p <= NIUNIT; ++p) {
    if (p == slot::PES || ctx.FNAMES[p].blank()) continue;
    const std::string_view type = CUNIT[p].view();
    const Chars<100>& fnew = ctx.FNEW[static_cast<std::size_t>(c)][p];
    if (p == slot::SEN && ctx.RUNTYPE == 3 && code != "PES ") {
      if (ctx.MAXITER > 0)
        write_record<200>(file, names, type, ctx.IUNIT[p], ctx.FNSENPAR.view());
      else
        write_record<100>(file, names, type, ctx.IUNIT[p], util::trim_blanks(ctx.FNAMES[p].view()));
    } else if (fnew.view().substr(0, 7) == "NO_FILE" && ctx.IUNITPR[p] == 0) {
      continue;
    } else if (!fnew.blank() && ctx.FNAMESPR[p].blank()) {
      write_record<100>(file, names, type, ctx.IUNIT[p], util::trim_blanks(fnew.view()));
    } else if (code == "PRED" && !ctx.FNAMESPR[p].blank()) {
      write_record<100>(file, names, type, ctx.IUNITPR[p], util::trim_blanks(ctx.FNAMESPR[p].view()));
    } else {
      write_record<100>(file, names, type, ctx.IUNIT[p], util::trim_blanks(ctx.FNAMES[p].view()));
    }
  }
}

}  // namespace

void refuse_name_for_model(RunContext& ctx, const std::string& name) {
  // Written in place of a character it has not, the name would be another file's.
  constexpr std::string_view kCodePage =
      "(/,1X,'FILE NAME ',A,' CANNOT BE WRITTEN IN ',A,', THE CODE PAGE IN WHICH MODFLOW-2000 READS',"
      "' THE NAMES OF ITS FILES',/,1X,'RENAME THE FILE AND ITS ENTRY WITH CHARACTERS OF THAT CODE PAGE',"
      "' - STOPPING')";
  const std::string page = platform::model_code_page();
  for (int out : {ctx.IOUTP, fortio::kStdout}) fortio::fwrite(out, kCodePage, name, page);
  ctx.error_cause = {"FILE NAME " + name + " CANNOT BE WRITTEN IN " + page +
                         ", THE CODE PAGE IN WHICH MODFLOW-2000 READS THE NAMES OF ITS FILES",
                     "RENAME THE FILE AND ITS ENTRY WITH CHARACTERS OF THAT CODE PAGE - STOPPING"};
  ctx.cause_shown = true;
}

void SPRD1NAM1WR(int& IERR, std::string_view case_code, const GridSensitivityLines& gs,
                 RunContext& ctx) {
  constexpr std::string_view kMarker = "('#',1X,A,A)";
  constexpr std::string_view kVerbatim = "(A)";
  const std::string outnam(util::trim_blanks(ctx.OUTNAM.view()));
  const std::string sen(util::trim_blanks(ctx.FNAMES[slot::SEN].view()));
  ctx.FNSENPAR = sen.empty() ? std::string() : util::prefixed_name(ctx.PAR_PREF.sub(1, 3), sen);
  ctx.NAMPAR = std::string(ctx.PAR_PREF.sub(1, 3)) + outnam + ".NAM";
  ctx.NAMOBS = std::string(ctx.OBS_PREF.sub(1, 3)) + outnam + ".NAM";
  ctx.NAMPRE = std::string(ctx.PRE_PREF.sub(1, 3)) + outnam + ".NAM";
  const CaseInfo info = case_info(case_code, gs, ctx);
  if (info.number == 0) return;
  fortio::fwrite(ctx.IOUTP, info.listing, *info.name);
  // With a calibration, the other two cases cite the SEN file that the
  // calibration case's values make: their name files wait under their
  // temporary names until it exists (block 500 renames them), so that no
  // name file ever cites a file that is not there, a killed run's neither.
  // What stands under the name from an earlier run cites an earlier SEN file: it goes.
  const bool waits = ctx.RUNTYPE == 3 && ctx.MAXITER > 0 && case_code != "PES ";
  const std::string name(info.name->trimmed());
  if (waits && replaces_input_file(ctx, name)) {
    IERR = 1;
    return;
  }
  if (waits) {
    constexpr std::string_view kNotDeleted = "(/,1X,'ERROR DELETING FILE ',A,' - ',A)";
    const std::string reason = platform::remove_file(name);
    if (!reason.empty()) {
      fortio::fwrite(ctx.IOUTP, kNotDeleted, name, reason);
      IERR = 1;
      return;
    }
  }
  NewFile file;
  if (!file.open(ctx, waits ? fortio::temporary_name(name) : name)) {
    IERR = 1;
    return;
  }
  const std::string_view prefix = info.prefix->sub(1, 3);
  file.check(fortio::fwrite(file.unit(), kMarker, "KESTRA-VIEW PRODUCED THIS ", info.marker));
  ModelNames names;
  if (!ctx.FNGLO.blank())
    write_record<103>(file, names, "GLOBAL", ctx.IUGLO,
                      util::prefixed_name(prefix, util::trim_blanks(ctx.FNGLO.view())));
  if (!ctx.FNLST.blank())
    write_record<103>(file, names, "LIST", ctx.IULST,
                      util::prefixed_name(prefix, util::trim_blanks(ctx.FNLST.view())));
  if (!ctx.FNBAS.blank()) write_record<100>(file, names, "BAS6", ctx.IUBAS, ctx.FNBAS.view());
  write_package_records(file, names, case_code, info.number, ctx);
  const std::string pes(util::trim_blanks(ctx.FNAMES[slot::PES].view()));
  if (ctx.RUNTYPE == 3 && ctx.MAXITER > 0) {
    if (case_code == "OBS ") {
      // The copy with MAX-ITER 0 keeps its whole name, which may pass 100 characters.
      const std::string copy = util::prefixed_name(ctx.PAR_PREF.sub(1, 3), pes);
      if (copy.size() > 100) write_record<103>(file, names, "PES", ctx.IUNIT[slot::PES], copy, 3);
      else write_record<100>(file, names, "PES", ctx.IUNIT[slot::PES], copy, 3);
    }
    if (case_code == "PES ") write_record<100>(file, names, "PES", ctx.IUNIT[slot::PES], pes, 3);
  }
  // With MAX-ITER 0 the observations-only case runs the user's PES file (its
  // MAX-ITER is 0 already), so that its results carry the prior-information rows
  // that the result reader expects from that case.
  if (ctx.RUNTYPE == 3 && ctx.MAXITER == 0 && case_code == "OBS ")
    write_record<100>(file, names, "PES", ctx.IUNIT[slot::PES], pes, 3);
  for (int k = 1; k <= ctx.NNAMLIN; ++k)
    if (!ctx.NAMLIN[k].blank()) file.check(fortio::fwrite(file.unit(), kVerbatim, names(ctx.NAMLIN[k].view())));
  if (!info.gsline->blank())
    file.check(fortio::fwrite(file.unit(), kVerbatim, *info.gsline));
  if (!names.refused.empty()) {
    refuse_name_for_model(ctx, names.refused);
    IERR = 1;
    return;
  }
  if (!file.finish()) IERR = 1;
}

}  // namespace kestraview::observations
