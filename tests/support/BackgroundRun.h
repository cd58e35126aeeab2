#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace pixolet::test {

// A command line started in the background, as a person starts a program:
// its output goes to folder/name.log, its exit code to folder/name.rc.
// The command must end in the program itself (exec), so that its process
// id is the program's. A run still going at destruction is killed.
class BackgroundRun {
 public:
  BackgroundRun(const std::filesystem::path& folder, const std::string& name, const std::string& commandLine);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // The exit code, or -1 when the program has not ended within the limit.
  int WaitForExit(std::chrono::milliseconds limit) const;
  // Whatever the program has written to its output and error so far.
  std::string Log() const;
  const std::filesystem::path& LogFile() const { return log_; }

 private:
  std::filesystem::path log_, pidFile_, rcFile_;
  std::string pid_;
};

}  // namespace pixolet::test
