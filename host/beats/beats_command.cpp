#include "beats_command.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>

#include "annotations.h"
#include "beats_json.h"
#include "qrs_detector.h"
#include "record_file.h"

namespace beats {

std::string annotationPath(const std::string& record, const std::string& extension) {
  std::filesystem::path path(record);
  if (path.extension() == ".hea" || path.extension() == ".dat") path.replace_extension();
  return path.string() + "." + extension;
}

CommandResult runCommand(const CommandOptions& options) {
  CommandResult result;
  record_file::Options read;
  read.channel = options.channel;
  read.allowNonfinite = true;  // gaps split the detector's search
  const record_file::Result loaded = record_file::read(options.record, read);
  if (!loaded.ok) {
    result.error = loaded.error;
    return result;
  }
  const record_file::Record& record = loaded.record;
  if (record.frequencyHz <= 0) {
    result.error = fmt::format("{}: the record gives no sampling rate", options.record);
    return result;
  }
  const auto length = static_cast<std::int64_t>(record.samples.size());
  const double rate = record.frequencyHz;
  const std::vector<std::int64_t> found = detectQrs(record.samples, rate);
  nlohmann::json json = {{"record", options.record},
                         {"channel", record.channelName},
                         {"samples", length},
                         {"frequency_hz", rate},
                         {"match_window_ms", 1000 * options.match.windowSeconds},
                         {"found_beats", found}};
  std::string& text = result.text;
  text += fmt::format("record: {}{}, {} samples at {:g} Hz ({:.1f} s)\n", options.record,
                      record.channelName.empty() ? "" : ", channel " + record.channelName, length,
                      rate, static_cast<double>(length) / rate);
  text += fmt::format("found: {} beats\n", found.size());
  if (!options.annotations.empty()) {
    const std::string path = annotationPath(options.record, options.annotations);
    const ReadResult annotations = readAnnotations(path, length);
    if (!annotations.ok) {
      result.error = annotations.error;
      result.text.clear();
      return result;
    }
    const std::vector<std::int64_t> reference = beatSamples(annotations.annotations);
    ComparisonInput against;
    against.rateHz = rate;
    against.length = length;
    against.reference = reference;
    against.onInput = found;
    against.options = options.match;
    const Comparison compared = compareBeats(against);
    const Scores& scores = compared.input;
    const RrError& rr = compared.inputRr;
    text += fmt::format("reference: {} beats of {} annotations in {}\n", reference.size(),
                        annotations.annotations.size(), path);
    text += fmt::format("scored from sample {} ({:g} s), match window {:g} ms\n",
                        compared.scoredFrom, static_cast<double>(compared.scoredFrom) / rate,
                        1000 * options.match.windowSeconds);
    text += fmt::format("TP {}  FN {}  FP {}  Se {:.2f} %  +P {:.2f} %\n", scores.truePositives,
                        scores.falseNegatives, scores.falsePositives, scores.sensitivity(),
                        scores.positivePredictivity());
    text += fmt::format("RR error: mean {:.1f} ms, largest {:.1f} ms over {} intervals\n",
                        rr.meanMs, rr.largestMs, rr.intervals);
    json["annotations"] = path;
    json["reference_beats"] = reference;
    json["scored_from_sample"] = compared.scoredFrom;
    json["scores"] = toJson(scores);
    json["rr_error"] = toJson(rr);
  }
  if (options.list)
    for (std::int64_t sample : found) text += fmt::format("{}\n", sample);
  if (options.json) text = json.dump(2) + "\n";
  result.ok = true;
  return result;
}

}  // namespace beats
