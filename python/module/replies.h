// A decoded reply as Python sees it, shared by the model node and the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "report.h"
#include "wire.h"

namespace sigcomp_py {

struct Reply {
  wire::Reply decoded;
  std::vector<uint8_t> bytes;              ///< as the node sent them
  std::optional<std::size_t> samplesSent;  ///< of the request, when known
  std::optional<report::Verdict> verdict;  ///< a link's reply only
  std::string verdictNote;
  std::optional<report::Timings> timings;
};

/// Checks `bytes` as one whole reply; raises sigcomp.ReplyError when it breaks the format.
Reply checkedReply(std::vector<uint8_t> bytes);

void bindReplies(py::module_& m);

}  // namespace sigcomp_py
