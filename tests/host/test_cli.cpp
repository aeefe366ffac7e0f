// sigcomp-host as a user runs it. For send, the test plays the node on the far end
// of a real pty (or a TCP socket) and answers with the model's bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "signal_file.h"
#include "wire.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string ecgSignal = std::string(SIGCOMP_DATA) + "/ecg-208-1.txt";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The tool in a child process, standard streams through files so nothing blocks.
class Tool {
 public:
  Tool(std::vector<std::string> args, const std::string& input = "") {
    char pattern[] = "/tmp/sigcomp-host-test-XXXXXX";
    dir_ = mkdtemp(pattern);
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
    if (posix_spawn(&pid_, SIGCOMP_HOST, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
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
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

Outcome run(std::vector<std::string> args, const std::string& input = "") {
  return Tool(std::move(args), input).wait();
}

std::string requestFor(const std::string& signal) {
  return run({"request", signal}).out;
}
std::string modelReply(const std::string& requests) {
  return run({"model"}, requests).out;
}

// A short signal (16 samples unless told): short requests keep the exchanges quick.
struct ShortSignal {
  explicit ShortSignal(int samples = 16) {
    std::string text;
    for (int i = 0; i < samples; ++i) text += std::to_string((i % 5) * 0.25 - 0.5) + "\n";
    writeFile(path, text);
  }
  ~ShortSignal() { fs::remove(path); }
  std::string path = fs::temp_directory_path() / ("sigcomp-short-" + std::to_string(getpid()) +
                                                  "-" + std::to_string(++made) + ".txt");
  static inline int made = 0;
};

// Reads exactly n bytes or until the time-out; `times` gets each byte's arrival.
std::string readBytes(int fd, std::size_t n, double timeoutSeconds,
                      std::vector<Clock::time_point>* times = nullptr) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (got.size() < n && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    ssize_t k = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.append(buf, static_cast<std::size_t>(k));
    if (times) times->insert(times->end(), static_cast<std::size_t>(k), Clock::now());
  }
  return got;
}

void writeBytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t k = write(fd, bytes.data() + done, bytes.size() - done);
    if (k > 0) done += static_cast<std::size_t>(k);
  }
}

struct Pty {
  Pty() {
    char name[256];
    openpty(&master, &slave, name, nullptr, nullptr);
    path = name;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);  // no echo of the tool's bytes before it sets the line up itself
    tcsetattr(slave, TCSANOW, &tio);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

TEST(Model, ExitStatusSaysWhetherTheInputEndedBetweenRequests) {
  const std::string ecg = requestFor(ecgSignal);
  ASSERT_EQ(ecg.size(), 9220U);
  const std::string zeros = "2.000000000000002.000000000000000.000000000000001024.00000000000";

  Outcome empty = run({"model"}, "");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  Outcome fresh = run({"model"}, "0000");  // a fresh node's arrays are all zero
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, zeros);

  // The second request reads no sample, so it works on the first one's samples again.
  Outcome twice = run({"model"}, ecg + "0000");
  EXPECT_EQ(twice.status, 0) << twice.err;
  ASSERT_EQ(twice.out.size() % 2, 0U);
  const std::string first = twice.out.substr(0, twice.out.size() / 2);
  EXPECT_EQ(twice.out, first + first);
  EXPECT_TRUE(wire::checkReply(std::vector<uint8_t>(first.begin(), first.end())).ok);

  Outcome cut = run({"model"}, "0000" + ecg.substr(0, 100));
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, zeros);  // the complete request is still answered
  EXPECT_NE(cut.err.find("input ended inside a request: 100 bytes of it arrived"),
            std::string::npos)
      << cut.err;
}

TEST(Request, BytesAndSignalErrors) {
  Outcome ok = run({"request", ecgSignal});
  ASSERT_EQ(ok.status, 0);
  signal_file::Result signal = signal_file::read(ecgSignal, {});
  std::vector<uint8_t> expected = wire::buildRequest(signal.samples);
  EXPECT_EQ(ok.out, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(ok.out.substr(0, 22), "1024-0.245000-0.215000");

  Outcome fromStdin = run({"request", "-", "--column", "2", "--skip-header"}, "t,mv\n0,1.5\n1,2\n");
  EXPECT_EQ(fromStdin.out, "00021.50000002.0000000");

  Outcome bad = run({"request", "-"}, "1\n2\nthree\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("<stdin>:3: not a number: \"three\""), std::string::npos) << bad.err;

  Outcome usage = run({"request"});
  EXPECT_NE(usage.status, 0);
  EXPECT_NE(usage.err.find("SIGNAL is required"), std::string::npos) << usage.err;
}

TEST(Decode, SummaryJsonCsvAndFaults) {
  const std::string reply = modelReply(requestFor(ecgSignal));
  Tool tool({"decode", "-", "--json", "--csv", "/dev/null"}, reply);
  Outcome decoded = tool.wait();
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  nlohmann::json j = nlohmann::json::parse(decoded.out);
  wire::ReplyCheck check = wire::checkReply(std::vector<uint8_t>(reply.begin(), reply.end()));
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(j["values"], check.reply.values);
  EXPECT_EQ(j["reply_bytes"], reply.size());
  EXPECT_EQ(j["levels"]["d2"]["coefficients"].size(), 256U);
  EXPECT_EQ(j["levels"]["a4"]["first"], 960);
  EXPECT_EQ(j["levels"]["a4"]["coefficients"][0], check.reply.coefficients[960]);
  EXPECT_NE(decoded.err.find("zero coefficients: level 1 "),
            std::string::npos);  // summary beside the JSON

  char csvPath[] = "/tmp/sigcomp-csv-XXXXXX";
  close(mkstemp(csvPath));
  Outcome csv = run({"decode", "-", "--csv", csvPath}, reply);
  std::string text = readFile(csvPath);
  fs::remove(csvPath);
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1025);
  EXPECT_EQ(text.substr(0, 23), "index,level,value\n0,d1,");
  EXPECT_NE(text.find("\n960,a4,"), std::string::npos);

  std::string corrupted = reply;
  corrupted[40] = 'x';
  Outcome bad = run({"decode", "-"}, corrupted);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("value record 0 (bytes 32..47)"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find(">     32  \""), std::string::npos) << bad.err;
}

TEST(Send, ThroughAPtyAtTheLineRateAndIdenticalToTheModel) {
  Pty pty;
  const std::string request = requestFor(ecgSignal);
  const std::string reply = modelReply(request);
  Tool tool({"send", ecgSignal, "--port", pty.path, "--compare", "--json", "--first-hold", "0.5"});

  std::vector<Clock::time_point> times;
  std::string got = readBytes(pty.master, request.size(), 10, &times);
  ASSERT_EQ(got, request);
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  // The first ring-full goes at once, the rest after the hold...
  EXPECT_LT(seconds(times[255] - times[0]), 0.3);
  EXPECT_GE(seconds(times[256] - times[0]), 0.49);
  // ...at 86.8 us a byte: a UART needs 0.78 s for them; the pty alone would take them at once.
  EXPECT_GT(seconds(times.back() - times[256]), 0.74);
  writeBytes(pty.master, reply);

  Outcome sent = tool.wait();
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_NE(sent.err.find("reply byte-identical to the model"), std::string::npos) << sent.err;
  nlohmann::json j = nlohmann::json::parse(sent.out);
  ASSERT_EQ(j.size(), 1U);
  EXPECT_EQ(j[0]["request_bytes"], 9220);
  EXPECT_EQ(j[0]["reply_bytes"], reply.size());
  EXPECT_EQ(j[0]["samples"], 1024);
}

struct NodeAnswer {
  const char* what;
  std::string (*answer)(const std::string& reply);
  std::vector<std::string> flags;
  int status;
  const char* message;
};

TEST(Send, RepliesThatAreWrongLateOrMissing) {
  ShortSignal signal;
  const std::string request = requestFor(signal.path);
  const std::string reply = modelReply(request);
  const NodeAnswer answers[] = {
      {"other values",
       [](const std::string& r) { return r.substr(0, 47) + "1" + r.substr(48); },
       {"--compare"},
       3,
       "reply DIFFERS from the model: first difference at byte 47 (record 2)"},
      {"corrupted",
       [](const std::string& r) { return r.substr(0, 47) + "?" + r.substr(48); },
       {},
       2,
       "value record 0 (bytes 32..47)"},
      {"duplicated record",
       [](const std::string& r) { return r + r.substr(r.size() - 16); },
       {},
       2,
       "16 bytes after the end of the reply"},
      {"count records differ",
       [](const std::string& r) { return r.substr(0, 16) + "4.00000000000000" + r.substr(32); },
       {},
       2,
       "the two count records differ"},
      {"silent",
       [](const std::string&) { return std::string(); },
       {"--timeout", "0.5"},
       1,
       "no complete reply within the time-out: 0 bytes arrived"},
  };
  for (const auto& a : answers) {
    Pty pty;
    std::vector<std::string> args = {"send", signal.path, "--port", pty.path};
    args.insert(args.end(), a.flags.begin(), a.flags.end());
    Tool tool(args);
    ASSERT_EQ(readBytes(pty.master, request.size(), 5), request) << a.what;
    writeBytes(pty.master, a.answer(reply));
    Outcome o = tool.wait();
    EXPECT_EQ(o.status, a.status) << a.what << "\n" << o.err;
    EXPECT_NE(o.err.find(a.message), std::string::npos) << a.what << "\n" << o.err;
  }
  // A cut reply says how much of it came.
  Pty pty;
  Tool tool({"send", signal.path, "--port", pty.path, "--timeout", "0.5"});
  readBytes(pty.master, request.size(), 5);
  writeBytes(pty.master, reply.substr(0, 40));
  Outcome cut = tool.wait();
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("40 bytes arrived of the " + std::to_string(reply.size()) + " announced"),
            std::string::npos)
      << cut.err;
}

TEST(Send, WaitsForTheNodeToReadAgainBeforeTheNextRequest) {
  ShortSignal signal(40);
  const std::string first = requestFor(ecgSignal);
  const std::string second = requestFor(signal.path);
  const std::string replies = modelReply(first + second);
  const std::string reply1 = modelReply(first);
  ASSERT_EQ(replies.substr(0, reply1.size()), reply1);

  Pty pty;
  Tool tool({"send", ecgSignal, signal.path, "--port", pty.path, "--compare"});
  ASSERT_EQ(readBytes(pty.master, first.size(), 10), first);
  writeBytes(pty.master, reply1);
  const auto replyEnd = Clock::now();
  std::vector<Clock::time_point> times;
  ASSERT_EQ(readBytes(pty.master, second.size(), 10, &times), second);
  ASSERT_GT(second.size(), 256U);
  // The node shows END for 5 s and WAITING 500 ms; only a ring-full may come early.
  EXPECT_LT(std::chrono::duration<double>(times[255] - replyEnd).count(), 1.0);
  EXPECT_GE(std::chrono::duration<double>(times[256] - replyEnd).count(), 5.55);
  writeBytes(pty.master, replies.substr(reply1.size()));
  Outcome o = tool.wait();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(signal.path + ": reply byte-identical to the model"), std::string::npos)
      << o.err;
}

TEST(Send, OverTcp) {
  ShortSignal signal;
  const std::string request = requestFor(signal.path);
  const std::string reply = modelReply(request);
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);

  Tool tool(
      {"send", signal.path, "--port", "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port))});
  int node = accept(server, nullptr, nullptr);
  ASSERT_GE(node, 0);
  EXPECT_EQ(readBytes(node, request.size(), 5), request);
  writeBytes(node, reply);
  Outcome o = tool.wait();
  close(node);
  close(server);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("zero coefficients:"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("request: 16 samples, " + std::to_string(request.size()) + " bytes"),
            std::string::npos)
      << o.out;
}

TEST(Send, PortsAUserCanFix) {
  ShortSignal signal;
  Outcome missing = run({"send", signal.path, "--port", "/dev/no-such-tty"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/dev/no-such-tty: no such port"), std::string::npos) << missing.err;

  Pty pty;
  int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  Outcome busy = run({"send", signal.path, "--port", pty.path});
  close(holder);
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("port busy"), std::string::npos) << busy.err;

  Outcome notSerial = run({"send", signal.path, "--port", signal.path});
  EXPECT_EQ(notSerial.status, 1);
  EXPECT_NE(notSerial.err.find("not a serial device"), std::string::npos) << notSerial.err;

  Outcome refused = run({"send", signal.path, "--port", "tcp:127.0.0.1:1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot connect"), std::string::npos) << refused.err;
}

}  // namespace
