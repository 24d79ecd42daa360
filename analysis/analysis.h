// The linear analysis of a calibration, as one whole: what goes in and what
// comes out. Everything here works on plain data gathered from the run
// context once the results are in entry order; nothing here reads files or
// the run context itself (uncertainty_run.h and diagnostics_run.h do that and
// write the listing sections and files).
//
// What goes in (UncertaintyInput, analysis/uncertainty.h):
//   - the calibration's data: each weighted datum (observation, prior
//     equation) as a DataRow with its residual and NPE sensitivities, grouped
//     into WeightGroups that share a weight matrix (a datum with a weight of
//     its own is a group of one; the rows of a covariance block keep the
//     block's predictions and omitted entries too, which shape the weights of
//     the calibration rows);
//   - the predictions: value, sensitivities and the weight of their error
//     (PredictionRow);
//   - the candidates: data not yet collected (DataRow::candidate), with their
//     sensitivities from the predictions-only case;
//   - the sets whose worth is found by removing them (calibration) or adding
//     them (OMIT, CANDIDATE), the greedy steps and the PPR reduction;
//   - for the diagnostics (DiagnosticsInput, analysis/diagnostics.h): the
//     estimates, which of them are log-transformed, and the weighted residuals
//     of the observations and prior equations as the model wrote them.
//
// The calibration's matrices (CalibrationInformation): A = X^T W X and
// r^T W r, formed once (calibration_information) and factorised once by each
// consumer; both the figures of the predictions and the diagnostics use them.
//
// What comes out:
//   - UncertaintyResult (compute_uncertainty): s^2, Student's t, Scheffe's
//     critical values, per prediction s_z with individual and simultaneous
//     intervals, the worth of each set, the contribution and PPR statistic of
//     each parameter, the data that matter most (indispensable ones first)
//     and the candidates chosen one after another; the worth of each datum and
//     candidate (handed to a sink a batch at a time); notes for what has no
//     value;
//   - DiagnosticsResult (compute_diagnostics): per calibration datum its
//     leverage and Cook's D (DFBETAS handed to a sink as computed), R2N with
//     its critical value, the runs test, AIC, AICc and BIC, and the estimates
//     with their linear 95 % confidence intervals.
//
// Memory and time are linear in the number of data: nothing of size
// ND x NPE is held beyond the sensitivities the rows point to, and nothing
// of size ND x NPRED beyond the rankings of kRankedEntries per prediction.
#pragma once

#include "analysis/diagnostics.h"
#include "analysis/uncertainty.h"
