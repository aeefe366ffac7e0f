// The picture of an evaluation, drawn with PLplot's cairo drivers: PNG or SVG by the
// file's suffix.
//
// One page, top to bottom:
//   - the signals over time (seconds when the frequency is known, else samples): input,
//     the node-filtered signal and the reconstruction, block starts as dotted lines,
//     the samples no block recovers shaded;
//   - below it, the error (reconstruction - filtered) on the same axis and shading,
//     scaled to the recovered samples;
//   - the coefficients of one block by level, d1..d4 and a4, each level's threshold as
//     dashed +-t lines (a4 is not thresholded).
// The block shown is the one with the largest coding PRDN on its recoverable span (the
// one worth a look; the only one of a one-block record), named in the titles.
// A record of at most windowSamples samples is drawn whole. A longer one would be a
// smear at this width, so the time panels show windowSamples samples around the block
// shown, and a strip between them and the coefficients gives every block's coding
// PRDN over the whole record with that window shaded. Runs longer than a panel is wide
// are drawn as their envelope (least and greatest sample of each bucket). More than
// maxMarkedBlocks block starts in the window would fill it, so then none are marked
// and the title says so.
#pragma once

#include <string>

#include "evaluation.h"
#include "filter_response.h"

namespace plot {

/// The page, in pixels for PNG and points for SVG.
constexpr int pageWidth = 1600;
constexpr int pageHeight = 1200;
constexpr int windowSamples = 8 * 1024;
constexpr int maxMarkedBlocks = 64;

/// What write() would refuse about `path` before drawing anything: an unknown suffix,
/// a directory, a parent directory that is not there. "" when it looks writable.
std::string checkPath(const std::string& path);

/// Draws `record` into `path` (suffix .png or .svg, either case). Returns "" or what
/// went wrong (unknown suffix, a path that cannot be written, nothing to draw). One
/// call draws at a time; concurrent calls wait for each other.
std::string write(const std::string& path, const evaluation::Record& record);

/// The filters' response into `path`: each stage's gain and the cascade's, against Hz.
std::string writeResponse(const std::string& path, const filter_response::Response& response);

}  // namespace plot
