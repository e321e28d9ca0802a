// Runs the tool under test (ZT_TOOL_PATH, given by the build) as a user runs it, with its
// standard output and error going to files in a test's temporary directory.
//
//     const zt::test::ToolRun r = zt::test::runTool(dir, {"--to", "binary", input});
//     EXPECT_EQ(r.status, 0) << r.err;
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace zt::test {

struct ToolRun {
  int status;  // exit status; -1 when the program did not exit normally
  std::string out, err;
};

inline ToolRun runTool(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words{ZT_TOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string out = dir.path("tool.out"), err = dir.path("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, {}, "spawn failed"};
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, readFileBytes(out), readFileBytes(err)};
}

}  // namespace zt::test
