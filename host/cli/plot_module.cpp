// The plot module's one entry: plot.h's functions, drawn by PLplot.
#include "plot_module.h"

#include "plot.h"

extern "C" __attribute__((visibility("default"))) const plot_module::Functions*
sigcomp_plot_functions() {
  static const plot_module::Functions functions{&plot::checkPath, &plot::write,
                                                &plot::writeResponse};
  return &functions;
}
