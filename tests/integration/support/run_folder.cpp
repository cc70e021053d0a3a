// Built into every integration test program: its temporary files (std::filesystem's temporary
// folder, mkdtemp, the programs it starts) go into the headless desktop's run folder, which the
// desktop's teardown removes however the test ended. A test that crashes halfway, before its
// folders' destructors run, leaves nothing in the machine's temporary folder.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace {

[[maybe_unused]] const bool kTemporaryFilesInTheRunFolder = [] {
  const char* run = ::getenv("HL_RUN");
  if (run == nullptr || *run == '\0') return false;
  const std::string folder = std::string(run) + "/tmp";
  ::mkdir(folder.c_str(), 0700);  // made by the first test program; later ones find it
  ::setenv("TMPDIR", folder.c_str(), 1);
  return true;
}();

}  // namespace
