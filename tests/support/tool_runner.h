// sigcomp-host run as a user runs it, for the tests of its commands: a child process with
// standard input, output and error through files, so nothing blocks, and a runtime
// directory of its own, so no port state carries over between runs unless a test asks.
// SIGCOMP_HOST names the tool.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tool_runner {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class Tool {
 public:
  // `env`: extra NAME=VALUE entries, ahead of the inherited ones (getenv takes the first of
  // a name); SIGCOMP_PORT is not inherited.
  explicit Tool(std::vector<std::string> args, const std::string& input = "",
                std::vector<std::string> env = {}) {
    char pattern[] = "/tmp/sigcomp-host-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::vector<std::string> environment = std::move(env);
    environment.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("SIGCOMP_PORT=", 0) != 0)
        environment.push_back(entry);
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    writeFile(dir_ / "in", input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir_ / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), SIGCOMP_HOST);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, SIGCOMP_HOST, &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  Outcome wait() {
    Outcome o;
    int raw = 0;
    if (pid_ > 0 && waitpid(pid_, &raw, 0) == pid_)
      o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid_ = -1;
    o.out = readFile(dir_ / "out");
    o.err = readFile(dir_ / "err");
    return o;
  }
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

inline Outcome run(std::vector<std::string> args, const std::string& input = "",
                   std::vector<std::string> env = {}) {
  return Tool(std::move(args), input, std::move(env)).wait();
}

}  // namespace tool_runner
