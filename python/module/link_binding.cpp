// A real node over a serial port or TCP, through sigcomp-host send's own exchange code:
// its holds, pacing, waits, checks and verification against the model.
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "arguments.h"
#include "exit_status.h"
#include "link.h"
#include "link_binding.h"
#include "replies.h"
#include "send.h"
#include "tool_messages.h"

namespace sigcomp_py {
namespace {

constexpr auto requestMost = static_cast<std::size_t>(wire::maxSamples);

// A file the tool saves the raw replies to, read back for the bytes of each one.
class ReplyFile {
 public:
  ReplyFile() {
    std::string name = (std::filesystem::temp_directory_path() / "sigcomp-replies-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) raise(types().linkError, "cannot make a file for the replies");
    ::close(fd);
    path_ = name;
  }
  ~ReplyFile() { std::remove(path_.c_str()); }
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;

  const std::string& path() const { return path_; }
  std::vector<uint8_t> read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string path_;
};

class NodeLink {
 public:
  NodeLink(std::string port, std::optional<double> timeout, std::optional<double> firstHold,
           bool compare) {
    options_.port = std::move(port);
    options_.timeout = timeout;
    options_.firstHold = firstHold;
    options_.compare = compare;
    options_.interrupts = false;  // Python's Ctrl-C stays Python's
    options_.progress = false;    // Python's standard error is the program's
    if (timeout && !(*timeout > 0 && *timeout <= 3600))
      raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
            fmt::format("timeout: expected seconds (more than 0 to 3600), got {}", *timeout));
    if (firstHold && !(*firstHold >= 0 && *firstHold <= 3600))
      raise(py::reinterpret_borrow<py::object>(PyExc_ValueError),
            fmt::format("first_hold: expected seconds (0 to 3600), got {}", *firstHold));
    try {
      link_ = serial::Link::open(options_.port);
    } catch (const serial::LinkError& e) {
      raise(types().linkError, e.what());
    }
  }

  std::vector<Reply> send(const std::vector<py::object>& signals, bool pad, bool allowNonfinite,
                          bool named) {
    std::vector<send::Request> requests;
    for (std::size_t s = 0; s < signals.size(); ++s) {
      const std::string name = named ? fmt::format("signals[{}]", s) : "samples";
      std::vector<double> values =
          signalSamples(signals[s], allowNonfinite, requestMost, name.c_str());
      send::Request request{name, values.size(), 0, {}};
      if (pad) {
        request.padded = requestMost - values.size();
        values.resize(requestMost, 0.0);
      }
      std::vector<std::size_t> inexact;
      {
        py::gil_scoped_release released;
        request.bytes = wire::buildRequest(values, &inexact);
      }
      if (!inexact.empty()) warn(types().inexactWarning, inexactText(values, inexact, name));
      requests.push_back(std::move(request));
    }
    if (!link_) raise(types().linkError, fmt::format("{}: the link is closed", options_.port));
    if (requests.empty()) return {};

    const ReplyFile saved;
    send::Options options = options_;
    options.saveReplyPath = saved.path();
    std::vector<report::Exchange> exchanges;
    diag::Collector collected;
    options.reporter = &collected;
    int status = 0;
    {
      py::gil_scoped_release released;
      status = send::run(requests, options, exchanges, link_.get());
    }
    const Messages messages = sortMessages(collected.take());
    handOn(messages);

    // The replies back to back, each as long as its count records say.
    const std::vector<uint8_t> raw = saved.read();
    std::vector<Reply> replies;
    std::size_t at = 0;
    for (std::size_t r = 0; r < exchanges.size(); ++r) {
      const std::size_t length = wire::replyLength(exchanges[r].reply.values);
      if (at + length > raw.size())
        raise(types().error, "the saved replies are shorter than the replies decoded");
      Reply reply = checkedReply({raw.begin() + static_cast<std::ptrdiff_t>(at),
                                  raw.begin() + static_cast<std::ptrdiff_t>(at + length)});
      at += length;
      reply.samplesSent = requests[r].samples + requests[r].padded;
      reply.verdict = exchanges[r].verdict;
      reply.verdictNote = exchanges[r].verdictNote;
      reply.timings = exchanges[r].timings;
      replies.push_back(std::move(reply));
    }
    if (status == exit_status::done) return replies;

    const std::string why = errorText(messages, fmt::format("send ended with status {}", status));
    const std::vector<uint8_t> failed(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.end());
    py::dict attributes;
    attributes["replies"] = py::cast(replies);
    attributes["wire"] = toBytes(failed);
    if (status == exit_status::badReply) {
      const wire::ReplyCheck check = wire::checkReply(failed);
      attributes["offset"] = check.ok ? py::object(py::none()) : py::int_(check.fault.offset);
      attributes["length"] = check.ok ? py::object(py::none()) : py::int_(check.fault.length);
      attributes["fault"] = check.ok ? std::string() : check.fault.message;
      raise(types().replyError, why, attributes);
    }
    if (status == exit_status::mismatch) raise(types().mismatchError, why, attributes);
    raise(types().linkError, why, attributes);
  }

  void close() { link_.reset(); }
  bool closed() const { return !link_; }
  const std::string& port() const { return options_.port; }

 private:
  send::Options options_;
  std::unique_ptr<serial::Link> link_;
};

}  // namespace

void bindLink(py::module_& m) {
  py::class_<NodeLink>(
      m, "Link",
      "A real node on a serial port (/dev/ttyACM0, a pty) or TCP (tcp:HOST:PORT, "
      "socket://HOST:PORT), kept open until close() or the end of the `with` block. Every "
      "send is sigcomp-host send's: the first request held until the node reads again (as "
      "the last exchange on this port left it, remembered across programs), the bytes paced "
      "at the line rate, the reply waited for, checked, and verified against the model. "
      "Raises LinkError (also an OSError) for the port, the line or a time-out, ReplyError "
      "for a reply that breaks the format (with .offset), MismatchError for a reply that is "
      "not the model's; each carries the replies read before it as .replies and the failing "
      "reply's bytes as .wire. Ctrl-C is taken after the exchange under way, so the node "
      "stays in step.")
      .def(py::init<std::string, std::optional<double>, std::optional<double>, bool>(),
           py::arg("port"), py::kw_only(), py::arg("timeout") = py::none(),
           py::arg("first_hold") = py::none(), py::arg("compare") = false,
           "Link(port, *, timeout=None, first_hold=None, compare=False)\n\n"
           "Opens the port. timeout: seconds to wait for each reply (default computed from the "
           "sizes and the node's pauses); first_hold: seconds to hold back each send's first "
           "request (default: as the port's last exchange left the node); compare: also "
           "compare short requests' replies with a fresh node's.")
      .def(
          "send",
          [](NodeLink& link, const py::object& samples, bool pad, bool allowNonfinite) {
            return link.send({samples}, pad, allowNonfinite, false).front();
          },
          py::arg("samples"), py::kw_only(), py::arg("pad") = false,
          py::arg("allow_nonfinite") = false,
          "send(samples, *, pad=False, allow_nonfinite=False) -> Reply\n\n"
          "One request, its reply read, checked and verified (a full block of 1024 samples, "
          "or pad=True; a shorter one's reply depends on what the node had before and is "
          "'unchecked', with a ToolWarning). Arguments as request().")
      .def(
          "send_all",
          [](NodeLink& link, const std::vector<py::object>& signals, bool pad,
             bool allowNonfinite) { return link.send(signals, pad, allowNonfinite, true); },
          py::arg("signals"), py::kw_only(), py::arg("pad") = false,
          py::arg("allow_nonfinite") = false,
          "send_all(signals, *, pad=False, allow_nonfinite=False) -> list[Reply]\n\n"
          "Several requests in one run, as `sigcomp-host send A B C`: a short request after a "
          "full one is verified too.")
      .def("close", &NodeLink::close, "Closes the port (again: nothing).")
      .def_property_readonly("closed", &NodeLink::closed)
      .def_property_readonly("port", &NodeLink::port)
      .def("__enter__", [](NodeLink& link) -> NodeLink& { return link; })
      .def("__exit__", [](NodeLink& link, const py::args&) { link.close(); });
}

}  // namespace sigcomp_py
