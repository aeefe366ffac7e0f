// Beat annotations in WFDB's MIT format: each annotation a 16-bit little-endian word with
// a 6-bit code and a 10-bit time step, followed by its SUB, CHN, NUM and AUX words; SKIP
// words carry time steps too long for 10 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace beats {

struct Annotation {
  std::int64_t sample = 0;  ///< 0-based sample number in the record
  int code = 0;             ///< 1..41, as listed by mnemonic()
  int subtype = 0;
  int channel = 0;
  int number = 0;
  std::string aux;         ///< e.g. "(N" on a rhythm change; empty when absent
  std::size_t offset = 0;  ///< byte offset of the annotation's word in its file
};

/// The one- or two-character label of a code ("N", "V", "+", ...); empty for unknown codes.
std::string mnemonic(int code);

/// True for the codes that mark a heartbeat (normal, bundle-branch block, aberrated,
/// ventricular, fusion, junctional, atrial and supraventricular premature, escape, paced,
/// unclassifiable, learning); false for rhythm changes, comments, noise, artefacts, waves.
bool isBeat(int code);

struct ReadResult {
  bool ok = false;
  std::vector<Annotation> annotations;  ///< in file order (time never goes back)
  std::string error;                    ///< names the file and the byte offset
};

/// Decodes an MIT-format annotation file's bytes; `name` is for messages. With
/// `recordLength`, an annotation at or past that many samples is an error. Errors: an odd
/// byte count, a SKIP or AUX cut short, no end-of-file word, an unknown code, a
/// modifier word before any annotation.
ReadResult parseAnnotations(std::span<const std::uint8_t> bytes, const std::string& name,
                            std::optional<std::int64_t> recordLength);

/// Reads and decodes the file at `path` (as parseAnnotations).
ReadResult readAnnotations(const std::string& path, std::optional<std::int64_t> recordLength);

/// The sample numbers of the annotations that are beats, in order.
std::vector<std::int64_t> beatSamples(const std::vector<Annotation>& annotations);

/// The beats in a window of `count` samples from file sample `first`, numbered from the
/// window's start (for a record read from --from on).
std::vector<std::int64_t> beatsInWindow(std::span<const std::int64_t> beats, std::int64_t first,
                                        std::int64_t count);

}  // namespace beats
