#include "requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "wire.h"

namespace cli {

std::optional<send::Request> loadRequest(const std::string& path,
                                         const signal_file::Options& options, bool pad) {
  signal_file::Result signal = signal_file::read(path, options);
  if (!signal.ok) {
    fmt::print(stderr, "error: {}\n", signal.error);
    return std::nullopt;
  }
  send::Request request{path == "-" ? "<stdin>" : path, signal.samples.size(), 0, {}};
  std::vector<double> samples = signal.samples;
  if (pad) {
    request.padded = static_cast<std::size_t>(wire::maxSamples) - samples.size();
    samples.resize(static_cast<std::size_t>(wire::maxSamples), 0.0);
  }
  std::vector<std::size_t> inexact;
  request.bytes = wire::buildRequest(samples, &inexact);
  if (!inexact.empty()) {
    fmt::print(stderr,
               "warning: {}: {} sample{} not reproduced exactly in single precision by a "
               "{}-character field:\n",
               request.name, inexact.size(), inexact.size() == 1 ? " is" : "s are",
               wire::sampleFieldLength);
    for (std::size_t k = 0; k < std::min<std::size_t>(inexact.size(), 5); ++k) {
      std::size_t i = inexact[k];
      wire::SampleField field = wire::formatSample(signal.samples[i]);
      fmt::print(stderr,
                 "  sample {} (line {}): {} is sent as \"{}\", which the node reads as {}\n", i,
                 signal.lines[i], signal.samples[i],
                 std::string(field.text.begin(), field.text.end()), field.stored);
    }
    if (inexact.size() > 5) fmt::print(stderr, "  ...\n");
  }
  return request;
}

}  // namespace cli
