// The command line: `kestraview [options] [--] [program-name-file]`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/context.h"

namespace kestraview::driver {

/// The version the program reports with --version.
constexpr std::string_view kVersion = "1.0.0";

/// What the command line asks for.
struct CommandLine {
  bool help = false;
  bool version = false;
  double time_limit_seconds = 0.0;  // --time-limit SECONDS; 0: none
  int threads = 0;                  // --threads N; 0: the cores the process may use
  bool nonlinear = false;           // --nonlinear or --nonlinear=NAME,NAME
  std::vector<std::string> nonlinear_names;  // the predictions named; empty: every prediction
  int jobs = 0;                     // --jobs N; 0: the cores the process may use
  bool gather = false;              // --gather: finished searches taken from their folders
  std::string limits_list;          // --limits-list FILE: the searches prepared, one command each in FILE
  std::string search_limit;         // --search-limit DIR: the one search prepared in DIR
  RunContext::WorthTable worth_table = RunContext::WorthTable::Automatic;  // --worth-table
  RunContext::DfbetasTable dfbetas_table = RunContext::DfbetasTable::Automatic;  // --dfbetas-table
  std::string tail;                 // the program name file: the rest, joined by blanks
  std::string error;                // a usage error; empty when the line is good
};

/// Reads the options (`--name VALUE`, `--name=VALUE`, -h) up to the first word
/// that is not one or up to `--`; the remaining words, joined by single blanks,
/// name the program name file. An unknown option or a bad value sets `error`.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// The usage text printed by --help and after a usage error.
std::string usage_text();

}  // namespace kestraview::driver
