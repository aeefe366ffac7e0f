// The picture of an evaluation, drawn with PLplot's cairo drivers: PNG or SVG by the
// file's suffix.
//
// One page, top to bottom:
//   - the whole record over time (seconds when the frequency is known, else samples):
//     input, the node-filtered signal and the reconstruction, block starts as dotted
//     lines, the samples no block recovers shaded;
//   - below it, the error (reconstruction - filtered) on the same axis and shading;
//   - the coefficients of one block by level, d1..d4 and a4, each level's threshold as
//     dashed +-t lines (a4 is not thresholded). With one block that block; with many,
//     the block with the largest coding PRDN on its recoverable span, named in the
//     titles, as the one worth a look.
// A record longer than the panel is wide in points is drawn as its envelope (the least
// and the greatest sample of each run of samples), which looks the same and keeps the
// SVG small. With more than maxMarkedBlocks blocks the block starts would fill the
// panel, so they are left out and the title says so.
#pragma once

#include <string>

#include "evaluation.h"

namespace plot {

/// The page, in pixels for PNG and points for SVG.
constexpr int pageWidth = 1600;
constexpr int pageHeight = 1200;
constexpr int maxMarkedBlocks = 64;

/// Draws `record` into `path` (suffix .png or .svg, either case). Returns "" or what
/// went wrong (unknown suffix, a path that cannot be written, nothing to draw). One
/// call draws at a time; concurrent calls wait for each other.
std::string write(const std::string& path, const evaluation::Record& record);

}  // namespace plot
