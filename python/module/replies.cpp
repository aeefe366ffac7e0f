#include "replies.h"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>

#include "figures.h"
#include "model.h"

namespace sigcomp_py {
namespace {

constexpr auto requestMost = static_cast<std::size_t>(wire::maxSamples);

py::object optionalSize(const std::optional<std::size_t>& value) {
  return value ? py::object(py::int_(*value)) : py::object(py::none());
}

py::dict levelArrays(const wire::Reply& reply) {
  py::dict out;
  for (const wire::Level& level : wire::levels) {
    const auto first = reply.coefficients.begin() + level.first;
    out[level.name] = toArray(std::vector<double>(first, first + level.count));
  }
  return out;
}

py::dict zeroCounts(const wire::Reply& reply) {
  const std::vector<int> zeros = report::zerosPerLevel(reply);
  py::dict out;
  for (std::size_t l = 0; l < wire::levels.size(); ++l) out[wire::levels[l].name] = zeros[l];
  return out;
}

std::string replyRepr(const Reply& r) {
  std::string out =
      fmt::format("<sigcomp.Reply: {} runs, {} bytes", r.decoded.runs.size(), r.bytes.size());
  if (r.samplesSent) {
    const figures::Costs c = figures::costs(*r.samplesSent, r.decoded);
    out += fmt::format(", request {} bytes, ratio {:.2f}", c.requestBytes, c.ratio);
  }
  if (r.verdict) out += fmt::format(", {}", report::verdictName(*r.verdict));
  return out + ">";
}

// The request bytes for `samples`, padded with zeros to a full block when asked, with
// the tool's warning for fields that do not carry their sample exactly.
std::vector<uint8_t> requestFor(const py::handle& samples, bool allowNonfinite, bool pad) {
  std::vector<double> values = signalSamples(samples, allowNonfinite, requestMost, "samples");
  if (pad) values.resize(requestMost, 0.0);
  std::vector<std::size_t> inexact;
  std::vector<uint8_t> bytes;
  {
    // Finding each sample's most precise field takes milliseconds a block.
    py::gil_scoped_release released;
    bytes = wire::buildRequest(values, &inexact);
  }
  if (!inexact.empty()) warn(types().inexactWarning, inexactText(values, inexact, "samples"));
  return bytes;
}

// A node of the model with the interface Python sees.
class ModelNode {
 public:
  std::vector<std::vector<uint8_t>> feed(std::span<const uint8_t> bytes) {
    py::gil_scoped_release released;
    // One node, one thread at a time; different nodes run at once.
    const std::lock_guard<std::mutex> lock(lock_);
    return node_.feed(bytes);
  }

  Reply compress(const py::handle& samples, bool allowNonfinite, bool pad) {
    if (pendingBytes() > 0) {
      raise(types().error,
            fmt::format("the node holds {} bytes of an unfinished request from feed(): it would "
                        "take this request's bytes as the rest of that one (feed the rest, or "
                        "use a new Node)",
                        pendingBytes()));
    }
    const std::vector<uint8_t> request = requestFor(samples, allowNonfinite, pad);
    std::vector<std::vector<uint8_t>> replies = feed(request);
    if (replies.size() != 1 || pendingBytes() != 0) {
      raise(types().error, fmt::format("the model answered one request with {} replies, {} bytes "
                                       "left unread: the request builder and the node disagree",
                                       replies.size(), pendingBytes()));
    }
    Reply reply = checkedReply(std::move(replies.front()));
    reply.samplesSent = wire::maxSamples;
    if (!pad)
      reply.samplesSent = (request.size() - wire::countFieldLength) / wire::sampleFieldLength;
    return reply;
  }

  std::size_t pendingBytes() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return node_.pendingBytes();
  }

 private:
  model::Node node_;
  mutable std::mutex lock_;
};

}  // namespace

Reply checkedReply(std::vector<uint8_t> bytes) {
  const wire::ReplyCheck check = wire::checkReply(bytes);
  if (!check.ok) raiseReplyFault(bytes, check.fault);
  Reply reply;
  reply.decoded = check.reply;
  reply.bytes = std::move(bytes);
  return reply;
}

void bindReplies(py::module_& m) {
  py::class_<Reply>(m, "Reply",
                    "A checked, decoded reply: the run list, the 1024 coefficients it stands for "
                    "(reply order: d1, d2, d3, d4, a4) and the bytes as the node sent them.")
      .def_property_readonly(
          "wire", [](const Reply& r) { return toBytes(r.bytes); }, "The reply's bytes.")
      .def_property_readonly(
          "values", [](const Reply& r) { return r.decoded.values; },
          "M, the value records after the two count records (two per run).")
      .def_property_readonly(
          "runs",
          [](const Reply& r) {
            py::list out;
            for (const wire::Run& run : r.decoded.runs)
              out.append(py::make_tuple(run.value, run.length));
            return out;
          },
          "The run list: (value, length) pairs, lengths adding up to 1024.")
      .def_property_readonly(
          "coefficients", [](const Reply& r) { return toArray(r.decoded.coefficients); },
          "The 1024 coefficients, float64: the values the reply's records carry (the node's "
          "single-precision values written with 7 significant digits), in reply order.")
      .def_property_readonly(
          "levels", [](const Reply& r) { return levelArrays(r.decoded); },
          "The coefficients by level: {'d1': 512, 'd2': 256, 'd3': 128, 'd4': 64, 'a4': 64}.")
      .def_property_readonly(
          "zeros", [](const Reply& r) { return zeroCounts(r.decoded); },
          "Zero coefficients per level, keyed as `levels`.")
      .def_property_readonly(
          "reply_bytes", [](const Reply& r) { return r.bytes.size(); }, "Bytes of the reply.")
      .def_property_readonly(
          "samples_sent", [](const Reply& r) { return optionalSize(r.samplesSent); },
          "Samples of the request (padding included); None for a parsed reply.")
      .def_property_readonly(
          "request_bytes",
          [](const Reply& r) {
            return r.samplesSent ? py::object(py::int_(wire::requestLength(*r.samplesSent)))
                                 : py::object(py::none());
          },
          "Bytes of the request; None for a parsed reply.")
      .def_property_readonly(
          "ratio",
          [](const Reply& r) {
            return r.samplesSent
                       ? py::object(py::float_(figures::costs(*r.samplesSent, r.decoded).ratio))
                       : py::object(py::none());
          },
          "Request bytes / reply bytes; None for a parsed reply.")
      .def_property_readonly(
          "verdict",
          [](const Reply& r) {
            return r.verdict ? py::object(py::str(report::verdictName(*r.verdict)))
                             : py::object(py::none());
          },
          "For a link's reply: 'verified' (the model's reply, the only right one), "
          "'fresh-node-match' (compare=True on a short request) or 'unchecked'; None otherwise.")
      .def_property_readonly(
          "verdict_note", [](const Reply& r) { return r.verdictNote; }, "Why, for a person.")
      .def_property_readonly(
          "timings",
          [](const Reply& r) -> py::object {
            if (!r.timings) return py::none();
            py::dict out;
            out["held_s"] = r.timings->held;
            out["sending_s"] = r.timings->sending;
            out["waiting_s"] = r.timings->waiting;
            out["receiving_s"] = r.timings->receiving;
            return out;
          },
          "For a link's reply, seconds: held_s, sending_s, waiting_s, receiving_s.")
      .def("__eq__",
           [](const Reply& a, const py::object& b) -> py::object {
             if (!py::isinstance<Reply>(b))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a.bytes == b.cast<const Reply&>().bytes);
           })
      .def("__repr__", &replyRepr);

  m.def(
      "request",
      [](const py::handle& samples, bool allowNonfinite, bool pad) {
        return toBytes(requestFor(samples, allowNonfinite, pad));
      },
      py::arg("samples"), py::kw_only(), py::arg("allow_nonfinite") = false, py::arg("pad") = false,
      "request(samples, *, allow_nonfinite=False, pad=False) -> bytes\n\n"
      "The request bytes for 1..1024 samples (float32 or float64): the count field, then the "
      "most precise 9-character field for each sample. A sample no field carries exactly in "
      "single precision gives an InexactSampleWarning naming what the node reads instead. "
      "pad=True adds zeros up to 1024 samples, as sigcomp-host --pad.\n"
      "Raises TypeError for another dtype, ValueError for another shape, no samples, more "
      "than 1024, or NaN/infinity (or a value single precision makes infinite) unless "
      "allow_nonfinite.");

  m.def(
      "parse_reply", [](const py::handle& data) { return checkedReply(bytesFrom(data, "reply")); },
      py::arg("data"),
      "parse_reply(data) -> Reply\n\n"
      "Checks and decodes one whole reply. Raises ReplyError, with the tool's description "
      "and the bytes around the fault, `offset` (first byte concerned) and `length`.");

  m.def(
      "model",
      [](const py::handle& data) {
        const std::vector<uint8_t> stream = bytesFrom(data, "stream");
        model::Result result;
        {
          py::gil_scoped_release released;
          result = model::run(stream);
        }
        if (!result.clean) {
          py::dict attributes;
          attributes["replies"] = toBytes(result.replies);
          raise(types().error, result.problem, attributes);
        }
        return toBytes(result.replies);
      },
      py::arg("stream"),
      "model(stream) -> bytes\n\n"
      "What `sigcomp-host model` writes: a freshly started node's replies to a byte stream, "
      "back to back. Raises sigcomp.Error (with the replies so far as .replies) when the "
      "stream ends inside a request.");

  py::class_<ModelNode>(m, "Node",
                        "The node's model: the firmware's own code, with its state kept between "
                        "calls as on the board (the samples a short request leaves in place, "
                        "the bytes of a request not yet whole). Nodes are independent.")
      .def(py::init<>(), "A freshly started node: work arrays zero, nothing received.")
      .def(
          "feed",
          [](ModelNode& node, const py::handle& data) {
            const std::vector<uint8_t> bytes = bytesFrom(data, "data");
            py::list out;
            for (const auto& reply : node.feed(bytes)) out.append(toBytes(reply));
            return out;
          },
          py::arg("data"),
          "feed(data) -> list[bytes]\n\n"
          "The next bytes of the stream; returns the replies to the requests they complete, "
          "in order, byte for byte what the node sends.")
      .def("compress", &ModelNode::compress, py::arg("samples"), py::kw_only(),
           py::arg("allow_nonfinite") = false, py::arg("pad") = false,
           "compress(samples, *, allow_nonfinite=False, pad=False) -> Reply\n\n"
           "Sends request(samples) to this node and returns its reply, decoded. Arguments and "
           "warnings as request(). A request of fewer than 1024 samples leaves the rest of "
           "the node's input as the requests before left it, as on the board.")
      .def_property_readonly("pending_bytes", &ModelNode::pendingBytes,
                             "Bytes received of a request that is not whole yet.");
}

}  // namespace sigcomp_py
