// plot.h's functions for sigcomp-host: PLplot and the twenty libraries behind it are
// loaded with the module when the first picture is asked for, not at every start.
#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "plot.h"
#include "plot_module.h"

namespace {

struct Loaded {
  const plot_module::Functions* functions = nullptr;
  std::string error;  // why there are none
};

Loaded load() {
  std::error_code failed;
  const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return {nullptr, fmt::format("cannot find the plot module: {}", failed.message())};
  const std::string path = (tool.parent_path() / plot_module::fileName).string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return {nullptr, fmt::format("cannot load the plot module: {}", dlerror())};
  using Entry = const plot_module::Functions* (*)();
  void* entry = dlsym(handle, plot_module::entryName);
  if (entry == nullptr)
    return {nullptr, fmt::format("{} has no {}: {}", path, plot_module::entryName, dlerror())};
  return {reinterpret_cast<Entry>(entry)(), ""};
}

// Loaded once, on the first call; kept to the end of the run.
const Loaded& loaded() {
  static const Loaded module = load();
  return module;
}

}  // namespace

namespace plot {

std::string checkPath(const std::string& path) {
  const Loaded& m = loaded();
  return m.functions ? m.functions->checkPath(path) : m.error;
}

std::string write(const std::string& path, const evaluation::Record& record) {
  const Loaded& m = loaded();
  return m.functions ? m.functions->write(path, record) : m.error;
}

std::string writeResponse(const std::string& path, const filter_response::Response& response) {
  const Loaded& m = loaded();
  return m.functions ? m.functions->writeResponse(path, response) : m.error;
}

}  // namespace plot
