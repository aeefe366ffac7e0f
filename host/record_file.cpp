#include "record_file.h"

#include "records/common.h"

namespace record_file {

using namespace detail;

Result read(const std::string& path, const Options& options) {
  if (endsWith(path, ".hea")) return readWfdb(path, options);
  if (endsWith(path, ".edf") || endsWith(path, ".rec")) return readEdf(path, options);
  if (isFile(path + ".hea")) return readWfdb(path + ".hea", options);
  // The signal file of a record named like its header.
  if (endsWith(path, ".dat")) {
    std::string header = path.substr(0, path.size() - 4) + ".hea";
    if (isFile(header)) return readWfdb(header, options);
  }
  return readText(path, options);
}

}  // namespace record_file
