/*
 * Runs a shell command in the background and follows it through files: a subshell writes the
 * process id to one and, once the program ends, its exit code to another. The constructor polls
 * for the id and WaitForExit for the code; the destructor needs both to decide whether to send a
 * kill.
 */
#include "support/BackgroundRun.h"

#include <thread>

#include "support/Files.h"

namespace pixolet::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Not "'" + text + "'": GCC 12 at -O3 warns of an overlap there that cannot happen.
std::string Quote(const fs::path& path) {
  std::string quoted = path.string();
  quoted.insert(quoted.begin(), '\'');
  quoted.push_back('\'');
  return quoted;
}

// Empty for a missing file and for one the shell has created but not yet filled, so the polling
// loops keep waiting in both cases.
std::string FirstLine(const fs::path& file) {
  if (!fs::exists(file)) return {};
  const auto bytes = ReadFileBytes(file);
  const std::string text(bytes.begin(), bytes.end());
  return text.substr(0, text.find('\n'));
}

}  // namespace

BackgroundRun::BackgroundRun(const fs::path& folder, const std::string& name, const std::string& commandLine)
    : log_(folder / (name + ".log")), pidFile_(folder / (name + ".pid")), rcFile_(folder / (name + ".rc")) {
  // Files left by an earlier run of this name would be taken for this run's id and exit code.
  fs::remove(pidFile_);
  fs::remove(rcFile_);
  // The subshell waits for the program and records its exit code; nothing of
  // it may hold our pipe open.
  const CommandRun run =
      RunCommand("(" + commandLine + " >" + Quote(log_) + " 2>&1 & echo $! >" + Quote(pidFile_) +
                 "; wait $!; echo $? >" + Quote(rcFile_) + ") >/dev/null 2>&1 &");
  if (run.exitCode != 0) return;
  // Waits up to about five seconds (250 times 20 ms); without an id the destructor sends no kill.
  for (int i = 0; i < 250 && pid_.empty(); ++i) {
    pid_ = FirstLine(pidFile_);
    if (pid_.empty()) std::this_thread::sleep_for(20ms);
  }
}

BackgroundRun::~BackgroundRun() {
  // Once an exit code is recorded the process is gone, and the system may have given its id to
  // another.
  if (!pid_.empty() && FirstLine(rcFile_).empty()) RunCommand("kill " + pid_ + " 2>/dev/null");
}

int BackgroundRun::WaitForExit(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The file is looked at once even when the limit is zero.
  do {
    const std::string rc = FirstLine(rcFile_);
    if (!rc.empty()) return std::stoi(rc);
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

std::string BackgroundRun::Log() const {
  if (!fs::exists(log_)) return {};
  const auto bytes = ReadFileBytes(log_);
  return {bytes.begin(), bytes.end()};
}

}  // namespace pixolet::test
