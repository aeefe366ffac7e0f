// What the plot module (PLplot's part of sigcomp-host, loaded when a picture is drawn)
// hands the tool: plot.h's functions, found by one C name.
#pragma once

#include <string>

#include "evaluation.h"
#include "filter_response.h"

namespace plot_module {

struct Functions {
  std::string (*checkPath)(const std::string& path);
  std::string (*write)(const std::string& path, const evaluation::Record& record);
  std::string (*writeResponse)(const std::string& path, const filter_response::Response& response);
};

/// The module's file, beside the tool, and the one symbol looked up in it.
constexpr const char* fileName = "sigcomp-host-plot.so";
constexpr const char* entryName = "sigcomp_plot_functions";

}  // namespace plot_module
