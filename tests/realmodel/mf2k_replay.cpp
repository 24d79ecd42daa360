// A model program for tests that need what the real MODFLOW-2000 wrote without
// building it: it gives back the files one recorded run of a case left in its
// run folder, prints that run's console output and exits with its status.
//   mf2k_replay NAME-FILE     (KV_REPLAY_DIR: the folder of the recordings)
// The case is the name file's name without its extension (PR_tc1.NAM gives
// PR_tc1); its files are KV_REPLAY_DIR/<case>/*, its console output
// <case>.stdout and its exit status <case>.rc.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const char* dir = std::getenv("KV_REPLAY_DIR");
  if (argc < 2 || dir == nullptr || *dir == '\0') {
    std::cerr << "mf2k_replay: usage: KV_REPLAY_DIR=DIR mf2k_replay NAME-FILE\n";
    return 2;
  }
  const fs::path recorded(dir);
  const std::string name_case = fs::path(argv[1]).stem().string();
  const fs::path files = recorded / name_case;
  std::error_code ec;
  if (!fs::is_directory(files, ec)) {
    std::cerr << "mf2k_replay: no recording of case " << name_case << " in " << recorded.string() << '\n';
    return 2;
  }
  for (const auto& e : fs::directory_iterator(files)) {
    fs::copy_file(e.path(), e.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::cerr << "mf2k_replay: cannot copy " << e.path().string() << ": " << ec.message() << '\n';
      return 2;
    }
  }
  std::ifstream out(recorded / (name_case + ".stdout"), std::ios::binary);
  std::cout << std::string(std::istreambuf_iterator<char>(out), {});
  std::cout.flush();
  int status = 0;
  std::ifstream rc(recorded / (name_case + ".rc"));
  rc >> status;
  return status;
}
