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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exchange.h"
#include "port_state.h"
#include "signal_file.h"
#include "tool_runner.h"
#include "wire.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string ecgSignal = std::string(SIGCOMP_DATA) + "/ecg-208-1.txt";

using tool_runner::Outcome;
using tool_runner::readFile;
using tool_runner::run;
using tool_runner::Tool;
using tool_runner::writeFile;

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

// The state file the tool keeps for `port` under the runtime directory `runtime`.
fs::path stateFile(const fs::path& runtime, const std::string& port) {
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before ? before : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  fs::path path = port_state::fileFor(port);
  if (before) {
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  return path;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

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
  nlohmann::json all = nlohmann::json::parse(decoded.out);
  ASSERT_EQ(all.size(), 1U);
  nlohmann::json j = all[0];
  EXPECT_EQ(j["verification"]["verdict"], "unchecked");
  EXPECT_TRUE(j["timings"].is_null());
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
  // Half a ring-full goes at once, the rest after the hold...
  EXPECT_LT(seconds(times[127] - times[0]), 0.3);
  EXPECT_GE(seconds(times[128] - times[0]), 0.49);
  // ...at 86.8 us a byte: a UART needs 0.79 s for them; the pty alone would take them at once.
  EXPECT_GT(seconds(times.back() - times[128]), 0.76);
  writeBytes(pty.master, reply);

  Outcome sent = tool.wait();
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_NE(sent.err.find("reply byte-identical to the model"), std::string::npos) << sent.err;
  nlohmann::json j = nlohmann::json::parse(sent.out);
  ASSERT_EQ(j.size(), 1U);
  EXPECT_EQ(j[0]["request_bytes"], 9220);
  EXPECT_EQ(j[0]["reply_bytes"], reply.size());
  EXPECT_EQ(j[0]["samples"], 1024);
  EXPECT_EQ(j[0]["verification"]["verdict"], "verified");
  EXPECT_GE(j[0]["timings"]["held_s"].get<double>(), 0.45);
  EXPECT_GT(j[0]["timings"]["sending_s"].get<double>(), 0.74 + 0.45);
}

/// A node on loopback TCP: one connection, which gets `reply` once `request` has come.
struct LoopbackServer {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  LoopbackServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { close(fd); }

  Outcome answer(Tool& tool, const std::string& request, const std::string& reply) const {
    const int node = accept(fd, nullptr, nullptr);
    EXPECT_GE(node, 0);
    if (node >= 0) {
      EXPECT_EQ(readBytes(node, request.size(), 5), request);
      writeBytes(node, reply);
    }
    Outcome o = tool.wait();
    if (node >= 0) close(node);
    return o;
  }
};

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
       "reply DIFFERS from the model (a fresh node's reply; the request is shorter than 1024 "
       "samples, so the node's earlier input counts too): first difference at byte 47 (record 2)"},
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
       {"--timeout", "0.5", "--retries", "0"},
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
  Tool tool({"send", signal.path, "--port", pty.path, "--timeout", "0.5", "--retries", "0"});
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
  ASSERT_GT(second.size(), 128U);
  // The node shows END for 5 s and WAITING 500 ms, on a clock up to 5 % slow; half a
  // ring-full may come early, but well inside the node's request time-out.
  EXPECT_GE(seconds(times[128] - replyEnd), exchange::nodeBusyAfterReply - 0.01);
  EXPECT_LT(seconds(times[128] - times[127]), 1.2);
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
  const LoopbackServer server;
  ASSERT_GT(server.port, 0);

  Tool tool({"send", signal.path, "--port", "tcp:127.0.0.1:" + std::to_string(server.port)});
  const Outcome o = server.answer(tool, request, reply);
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

  // The lock file serial programs write, by the device's resolved name; one left by a
  // process that is gone is taken over.
  std::string lockName = pty.path.substr(5);
  std::replace(lockName.begin(), lockName.end(), '/', '_');
  const fs::path lock = fs::path("/var/lock") / ("LCK.." + lockName);
  if (std::ofstream(lock) << "     " << getpid() << "\n") {
    Outcome held = run({"send", signal.path, "--port", pty.path});
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("port busy: process " + std::to_string(getpid()) + " holds it"),
              std::string::npos)
        << held.err;
    std::ofstream(lock) << "    999999999\n";  // no such process
    Tool stale({"send", signal.path, "--port", pty.path, "--timeout", "0.2", "--retries", "0"});
    readBytes(pty.master, 1, 5);
    EXPECT_NE(readFile(lock).find(std::to_string(stale.pid())), std::string::npos);
    EXPECT_EQ(stale.wait().status, 1);
    EXPECT_FALSE(fs::exists(lock));
  }

  Outcome notSerial = run({"send", signal.path, "--port", signal.path});
  EXPECT_EQ(notSerial.status, 1);
  EXPECT_NE(notSerial.err.find("not a serial device"), std::string::npos) << notSerial.err;

  Outcome refused = run({"send", signal.path, "--port", "tcp:127.0.0.1:1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot connect"), std::string::npos) << refused.err;
}

// A full block has one right reply, whatever the node was sent before: any other
// fails. A short request's reply depends on earlier input: warned about, not failed.
TEST(Send, FullBlocksAreVerifiedShortRequestsOnlyWarned) {
  ShortSignal signal;
  const std::string ecg = requestFor(ecgSignal);
  const std::string shortRequest = requestFor(signal.path);
  const std::string padded = run({"request", signal.path, "--pad"}).out;
  ASSERT_EQ(padded.size(), 9220U);
  ASSERT_EQ(padded.substr(0, shortRequest.size()).substr(4), shortRequest.substr(4));
  const std::string ecgReply = modelReply(ecg);
  const std::string paddedReply = modelReply(padded);
  ASSERT_NE(ecgReply, paddedReply);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    const std::string& request;
    const std::string& answer;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"full block, another block's reply",
       {ecgSignal},
       ecg,
       paddedReply,
       3,
       "the reply does not belong to this request: the node may be out of step"},
      {"padded short signal, another block's reply",
       {signal.path, "--pad"},
       padded,
       ecgReply,
       3,
       "the reply does not belong to this request"},
      {"padded short signal, its reply",
       {signal.path, "--pad", "--json"},
       padded,
       paddedReply,
       0,
       "check: verified"},
      {"short signal, any well-formed reply",
       {signal.path},
       shortRequest,
       ecgReply,
       0,
       "fewer than 1024 samples: the node keeps the rest of its input from earlier requests, so "
       "the reply also depends on those and is not verified; --pad"},
  };
  for (const Case& c : cases) {
    Pty pty;
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--port", pty.path});
    Tool tool(args);
    ASSERT_EQ(readBytes(pty.master, c.request.size(), 10), c.request) << c.what;
    writeBytes(pty.master, c.answer);
    Outcome o = tool.wait();
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << "\n" << o.err;
    if (c.status != 0) {
      EXPECT_EQ(o.out, "") << c.what << ": a wrong reply must not be shown";
    }
  }
}

// A second run on the same port holds its first request as a second request in one
// run would be held; after a failed exchange it holds every byte a little longer, for
// a node that lost bytes drops what comes before it reads afresh. --first-hold
// overrides both.
TEST(Send, HoldsTheFirstRequestUntilTheNodeReadsAgain) {
  ShortSignal signal(40);
  const std::string request = requestFor(signal.path);
  ASSERT_GT(request.size(), 128U);
  const std::string reply = modelReply(request);
  char pattern[] = "/tmp/sigcomp-runtime-XXXXXX";
  const std::string runtime = mkdtemp(pattern);
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
  Pty pty;
  const fs::path state = stateFile(runtime, pty.path);

  Tool first({"send", signal.path, "--port", pty.path}, "", env);
  ASSERT_EQ(readBytes(pty.master, request.size(), 5), request);
  writeBytes(pty.master, reply);
  auto replyEnd = Clock::now();
  ASSERT_EQ(first.wait().status, 0);
  EXPECT_NE(readFile(state).find("\"in_step\":true"), std::string::npos) << readFile(state);

  // Held: half a ring-full shortly before the node reads, the rest once it surely does.
  Tool second({"send", signal.path, "--port", pty.path, "--timeout", "0.5", "--retries", "0"}, "",
              env);
  std::vector<Clock::time_point> times;
  ASSERT_EQ(readBytes(pty.master, request.size(), 12, &times), request);
  EXPECT_GE(seconds(times[128] - replyEnd), exchange::nodeBusyAfterReply - 0.01);
  const auto lastSent = times.back();
  Outcome silent = second.wait();
  EXPECT_EQ(silent.status, 1) << silent.err;
  EXPECT_NE(silent.err.find("holding the request"), std::string::npos) << silent.err;
  EXPECT_NE(readFile(state).find("\"in_step\":false"), std::string::npos) << readFile(state);

  // After the failure nothing goes early.
  Tool third({"send", signal.path, "--port", pty.path}, "", env);
  times.clear();
  ASSERT_EQ(readBytes(pty.master, request.size(), 12, &times), request);
  EXPECT_GE(seconds(times[0] - lastSent), exchange::nodeResyncAfterReply - 0.6);
  writeBytes(pty.master, reply);
  Outcome recovered = third.wait();
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_NE(recovered.err.find("failed or was cut off: holding the whole request"),
            std::string::npos)
      << recovered.err;

  Tool fourth({"send", signal.path, "--port", pty.path, "--first-hold", "0"}, "", env);
  const auto start = Clock::now();
  ASSERT_EQ(readBytes(pty.master, request.size(), 5), request);
  EXPECT_LT(seconds(Clock::now() - start), 1.5);
  writeBytes(pty.master, reply);
  EXPECT_EQ(fourth.wait().status, 0);
  fs::remove_all(runtime);
}

// Ctrl-C once: the request still goes out in full and its reply is read (and kept),
// then exit 130. Twice: the tool stops at once and says what the node does with the
// part it got. Before the first byte of a request is on the line it stops at once too,
// as it does on SIGTERM.
TEST(Send, InterruptKeepsTheNodeInStepUnlessRepeated) {
  const std::string request = requestFor(ecgSignal);
  const std::string reply = modelReply(request);
  {
    Pty pty;
    Tool tool({"send", ecgSignal, "--port", pty.path, "--json"});
    ASSERT_EQ(readBytes(pty.master, 1000, 5).size(), 1000U);
    kill(tool.pid(), SIGINT);
    ASSERT_EQ(readBytes(pty.master, request.size() - 1000, 5), request.substr(1000));
    writeBytes(pty.master, reply);
    Outcome o = tool.wait();
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_NE(o.err.find("finishing the request at the line rate and reading its reply"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("went out in full and its reply was read (verified), so the node is in "
                         "step"),
              std::string::npos)
        << o.err;
    const nlohmann::json kept = nlohmann::json::parse(o.out);
    ASSERT_EQ(kept.size(), 1U) << o.out;
    EXPECT_EQ(kept[0]["verification"]["verdict"], "verified");
  }
  {
    Pty pty;
    Tool tool({"send", ecgSignal, "--port", pty.path});
    ASSERT_EQ(readBytes(pty.master, 1000, 5).size(), 1000U);
    kill(tool.pid(), SIGINT);
    readBytes(pty.master, 100, 5);
    kill(tool.pid(), SIGINT);
    const auto stopped = Clock::now();
    Outcome o = tool.wait();
    EXPECT_LT(seconds(Clock::now() - stopped), 0.5);
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_NE(o.err.find("interrupted again: stopped in the middle of a request. The node drops "
                         "the part it got"),
              std::string::npos)
        << o.err;
    EXPECT_LT(readBytes(pty.master, request.size(), 0.3).size(), request.size() - 1100);
  }
  for (int signal : {SIGINT, SIGTERM}) {
    // Held in full after a failed exchange: nothing is on the line yet, so it stops at once.
    Pty pty;
    char pattern[] = "/tmp/sigcomp-runtime-XXXXXX";
    const fs::path runtime = mkdtemp(pattern);
    const fs::path state = stateFile(runtime, pty.path);
    fs::create_directories(state.parent_path());
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    writeFile(state, "{\"port\":\"" + pty.path + "\",\"at_unix_ms\":" + std::to_string(now) +
                         ",\"in_step\":false}\n");
    Tool tool({"send", ecgSignal, "--port", pty.path, "--json"}, "",
              {"XDG_RUNTIME_DIR=" + runtime.string()});
    EXPECT_EQ(readBytes(pty.master, 1, 0.5), "");
    kill(tool.pid(), signal);
    const auto stopped = Clock::now();
    Outcome o = tool.wait();
    EXPECT_LT(seconds(Clock::now() - stopped), 0.5);
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_NE(o.err.find("holding the whole request"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("interrupted: no request was on the line, the node is in step"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(nlohmann::json::parse(o.out).size(), 1U) << o.out;  // the request marked failed
    EXPECT_EQ(readBytes(pty.master, 1, 0.2), "");
    fs::remove_all(runtime);
  }
}

struct UsageCase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  int status;
  const char* message;
};

// Every usage and input error exits 1 with a short message naming what is wrong.
TEST(Cli, UsageAndInputErrors) {
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "1\n";
  const UsageCase cases[] = {
      {"negative hold",
       {"send", "-", "--port", "p", "--first-hold", "-1"},
       "",
       1,
       "--first-hold: expected seconds (0 to 3600), got \"-1\""},
      {"time-out not a number",
       {"send", "-", "--port", "p", "--timeout", "abc"},
       "",
       1,
       "--timeout: expected seconds"},
      {"column zero", {"request", "-", "--column", "0"}, "", 1, "columns count from 1"},
      {"huge column", {"request", "-", "--column", "99999999999"}, "", 1, "columns count from 1"},
      {"no subcommand", {}, "", 1, "A subcommand is required"},
      {"unknown option", {"send", "-", "--port", "p", "--bogus"}, "", 1, "--bogus"},
      {"no port", {"send", "-"}, "1\n", 1, "no port: give --port or set SIGCOMP_PORT"},
      {"empty signal", {"send", "-", "--port", "p"}, "", 1, "<stdin>: no samples"},
      {"header only",
       {"request", "-", "--column", "mv"},
       "t,mv\n",
       1,
       "<stdin>: no samples in column 2"},
      {"nan", {"request", "-"}, "1\nNaN\n", 1, "<stdin>:2: \"NaN\" is not a number"},
      {"too long",
       {"request", "-"},
       many,
       1,
       "<stdin>: 1500 samples, a request holds at most 1024"},
      {"nan allowed", {"request", "-", "--allow-nonfinite"}, "nan\n", 0, ""},
      {"version", {"--version"}, "", 0, ""},
      {"version after a subcommand", {"send", "x", "--version"}, "", 0, ""},
      {"byte order mark",
       {"request", "-"},
       "\xEF\xBB\xBF"
       "1\n2\n",
       0,
       ""},
      {"blank line inside", {"request", "-"}, "1\n\n2\n", 1, "<stdin>:2: a blank line"},
      {"blank line skipped", {"request", "-", "--skip-blank"}, "1\n\n2\n", 0, ""},
      {"decimal comma", {"request", "-"}, "-0,245\n", 1, "<stdin>:1: \"-0,245\" looks like"},
      {"decimal comma read", {"request", "-", "--decimal-comma"}, "-0,245\n", 0, ""},
      {"decimal comma as a column",
       {"request", "-", "--column", "1"},
       "-0,245\n-0,250\n",
       1,
       "<stdin>:1: \"-0,245\" looks like a number with a decimal comma"},
      {"two integer columns", {"request", "-", "--column", "2"}, "1,5\n2,7\n", 0, ""},
      {"a directory", {"request", "/tmp"}, "", 1, "/tmp: a directory"},
  };
  for (const UsageCase& c : cases) {
    Outcome o = run(c.args, c.input);
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << "\n" << o.err;
    EXPECT_LT(o.err.size(), 400U) << c.what << "\n" << o.err;
  }
  EXPECT_EQ(run({"--version"}).out.rfind("sigcomp-host ", 0), 0U);
  Outcome fromEnvironment = run({"send", "-", "--json"}, "1\n", {"SIGCOMP_PORT=/dev/no-such-tty"});
  EXPECT_EQ(fromEnvironment.status, 1);
  EXPECT_NE(fromEnvironment.err.find("SIGCOMP_PORT=/dev/no-such-tty: no such port"),
            std::string::npos)
      << fromEnvironment.err;
  EXPECT_EQ(run({"request", "-", "--decimal-comma"}, "-0,245\n").out, "0001-0.245000");
  EXPECT_EQ(run({"request", "-"},
                "\xEF\xBB\xBF"
                "1\n")
                .out,
            run({"request", "-"}, "1\n").out);
}

// What crossed the line, both ways: the log, the saved reply (which decode reads
// back) and the hex trace; socket:// beside tcp:.
TEST(Send, LogSavedReplyAndHexTrace) {
  ShortSignal signal;
  const std::string request = requestFor(signal.path);
  const std::string reply = modelReply(request);
  const LoopbackServer server;
  ASSERT_GT(server.port, 0);

  char pattern[] = "/tmp/sigcomp-capture-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  Tool tool({"send", signal.path, "--port", "socket://127.0.0.1:" + std::to_string(server.port),
             "--log", dir / "log", "--save-reply", dir / "reply", "--hex"});
  const Outcome o = server.answer(tool, request, reply);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(" > 0000  30 30 31 36 "), std::string::npos) << o.err;  // "0016"
  EXPECT_NE(o.err.find(" < 0000  "), std::string::npos);

  EXPECT_EQ(readFile(dir / "reply"), reply);
  std::istringstream log(readFile(dir / "log"));
  std::string line;
  std::size_t toNode = 0;
  std::size_t fromNode = 0;
  double last = 0;
  std::getline(log, line);
  EXPECT_EQ(line.rfind("# ", 0), 0U);
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    double at = 0;
    std::string direction;
    std::size_t count = 0;
    fields >> at >> direction >> count;
    EXPECT_GE(at, last) << line;
    last = at;
    (direction == ">" ? toNode : fromNode) += count;
  }
  EXPECT_EQ(toNode, request.size());
  EXPECT_EQ(fromNode, reply.size());

  // Two replies back to back decode as an array of two.
  writeFile(dir / "two", reply + reply);
  Outcome decoded = run({"decode", dir / "two", "--json"});
  EXPECT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(nlohmann::json::parse(decoded.out).size(), 2U);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// One runtime directory shared by the runs of a test, so that the port's state carries.
struct Runtime {
  Runtime() {
    char pattern[] = "/tmp/sigcomp-runtime-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~Runtime() { fs::remove_all(dir); }
  std::vector<std::string> env() const { return {"XDG_RUNTIME_DIR=" + dir.string()}; }
  fs::path dir;
};

// Bytes on the line before the request (a late reply to an earlier run) are dropped and
// said to be stale, and the request waits until a node that was answering reads again.
TEST(Send, AReplyAlreadyOnTheLineIsNotTaken) {
  ShortSignal signal;
  const std::string request = requestFor(signal.path);
  const std::string reply = modelReply(request);
  const std::string other = modelReply(requestFor(ecgSignal));
  Pty pty;
  writeBytes(pty.master, other.substr(0, 200));
  const auto staleAt = Clock::now();
  Tool tool({"send", signal.path, "--port", pty.path, "--hex", "--first-hold", "0"});
  std::vector<Clock::time_point> times;
  ASSERT_EQ(readBytes(pty.master, request.size(), 12, &times), request);
  EXPECT_GE(seconds(times.back() - staleAt), exchange::nodeBusyAfterReply - 0.5);
  writeBytes(pty.master, reply);
  Outcome o = tool.wait();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("200 stale bytes dropped"), std::string::npos) << o.err;
}

// A run killed mid-request leaves "in request" behind: the next run holds the whole
// request until the node's request time-out has ended the old one. A full block's reply
// then makes the node's input known, and a short request after it is verified.
TEST(Send, AfterAKilledRunTheNextWaitsAndShortRequestsAreVerifiedFromKnownInput) {
  ShortSignal signal;
  const std::string ecg = requestFor(ecgSignal);
  const std::string shortRequest = requestFor(signal.path);
  const Runtime runtime;
  Pty pty;
  {
    Tool killed({"send", ecgSignal, "--port", pty.path, "--first-hold", "0"}, "", runtime.env());
    ASSERT_EQ(readBytes(pty.master, 1000, 5).size(), 1000U);
    kill(killed.pid(), SIGKILL);
    killed.wait();
    // What it wrote before the signal landed is the rest of the cut request, which the
    // node drops with it; the next request starts afresh.
    readBytes(pty.master, ecg.size(), 0.3);
  }
  EXPECT_NE(readFile(stateFile(runtime.dir, pty.path)).find("\"phase\":\"in_request\""),
            std::string::npos);
  const auto killedAt = Clock::now();
  Tool full({"send", ecgSignal, "--port", pty.path}, "", runtime.env());
  std::vector<Clock::time_point> times;
  ASSERT_EQ(readBytes(pty.master, ecg.size(), 12, &times), ecg);
  EXPECT_GE(seconds(times[0] - killedAt), exchange::nodeResyncAfterCut - 1.0);
  writeBytes(pty.master, modelReply(ecg));
  Outcome first = full.wait();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("ended in the middle of a request"), std::string::npos) << first.err;

  const std::string both = modelReply(ecg + shortRequest);
  const std::string right = both.substr(modelReply(ecg).size());
  const std::string fresh = modelReply(shortRequest);
  ASSERT_NE(right, fresh);
  struct Case {
    const std::string& answer;
    int status;
    const char* message;
  };
  for (const Case& c : {Case{fresh, 3, "the reply does not belong to this request"},
                        Case{right, 0, "check: verified"}}) {
    Tool tool({"send", signal.path, "--port", pty.path, "--first-hold", "0"}, "", runtime.env());
    ASSERT_EQ(readBytes(pty.master, shortRequest.size(), 5), shortRequest);
    writeBytes(pty.master, c.answer);
    Outcome o = tool.wait();
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE((o.err + o.out).find(c.message), std::string::npos) << o.err << o.out;
    // A wrong reply leaves the node out of step and its input unknown: set it again.
    if (c.status != 0) {
      Tool again({"send", ecgSignal, "--port", pty.path, "--first-hold", "0"}, "", runtime.env());
      ASSERT_EQ(readBytes(pty.master, ecg.size(), 5), ecg);
      writeBytes(pty.master, modelReply(ecg));
      ASSERT_EQ(again.wait().status, 0);
    }
  }
}

// No reply at all: sent again once the node has dropped it, and the reply to the second
// copy is taken. A second spelling of the same port (a symlink) finds the same state.
TEST(Send, ALostRequestIsSentAgainAndOnePortHasOneState) {
  ShortSignal signal;
  const std::string request = requestFor(signal.path);
  const Runtime runtime;
  Pty pty;
  Tool tool({"send", signal.path, "--port", pty.path, "--timeout", "0.5"}, "", runtime.env());
  ASSERT_EQ(readBytes(pty.master, request.size(), 5), request);
  const auto firstEnd = Clock::now();
  ASSERT_EQ(readBytes(pty.master, request.size(), 12), request);
  EXPECT_GE(seconds(Clock::now() - firstEnd), exchange::nodeResyncAfterCut - 0.5);
  writeBytes(pty.master, modelReply(request));
  Outcome o = tool.wait();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("nothing has answered on this port yet; sending it again"),
            std::string::npos)
      << o.err;

  const fs::path link = runtime.dir / "node-link";
  fs::create_symlink(pty.path, link);
  EXPECT_EQ(stateFile(runtime.dir, link.string()), stateFile(runtime.dir, pty.path));
  Tool second({"send", signal.path, "--port", link.string()}, "", runtime.env());
  EXPECT_EQ(readBytes(pty.master, 1, 0.5), "");
  kill(second.pid(), SIGINT);
  Outcome held = second.wait();
  EXPECT_NE(held.err.find("answered"), std::string::npos) << held.err;
  EXPECT_NE(held.err.find("holding the request"), std::string::npos) << held.err;
}

}  // namespace

namespace {

// monitor relays a pty to the port and shows both directions, sending nothing itself.
TEST(Monitor, ShowsBothDirectionsThroughItsRelay) {
  Pty pty;
  Tool tool({"monitor", "--port", pty.path, "--seconds", "3"});
  std::string relay;
  for (int i = 0; i < 100 && relay.empty(); ++i) {
    const std::string err = readFile(tool.dir() / "err");
    const std::size_t use = err.find(" use ");
    if (use != std::string::npos) relay = err.substr(use + 5, err.find(' ', use + 5) - use - 5);
    usleep(20000);
  }
  ASSERT_FALSE(relay.empty());
  const int host = open(relay.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(host, 0) << relay;
  termios tio{};
  tcgetattr(host, &tio);
  cfmakeraw(&tio);
  tcsetattr(host, TCSANOW, &tio);
  EXPECT_EQ(readBytes(pty.master, 1, 0.3), "");  // nothing of its own
  writeBytes(host, "0001");
  EXPECT_EQ(readBytes(pty.master, 4, 2), "0001");
  writeBytes(pty.master, "1.00000000000000");
  EXPECT_EQ(readBytes(host, 16, 2), "1.00000000000000");
  close(host);
  Outcome o = tool.wait();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(" > 0000  30 30 30 31 "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(" < 0000  31 2e 30 30 "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("|1.00000000000000|"), std::string::npos) << o.err;
}

}  // namespace
