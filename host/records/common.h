// What the record readers share: messages, channel choice, number parsing, file access.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_file.h"

namespace record_file::detail {

std::string lower(std::string s);
bool endsWith(const std::string& s, std::string_view suffix);
std::string_view trim(std::string_view s);
bool isFile(const std::string& path);
bool allDigits(std::string_view s);
Result failure(std::string message);
std::optional<std::string> readBytes(const std::string& path, std::string& error);

/// How messages name the channel of index `index`: 2 "V5", or 2 alone.
std::string channelLabel(std::size_t index, const std::string& name);
/// The index of the channel `wanted` names: a number from 1, or a name; empty is the first.
std::optional<std::size_t> pickChannel(const std::string& wanted,
                                       const std::vector<std::string>& names,
                                       const std::string& path, std::string& error);
std::string nonfiniteHint();
/// The first sample the node cannot hold names the failure; none at all is one too.
Result finish(Record record, const std::string& path, const std::string& channel,
              bool allowNonfinite);

bool parseDouble(std::string_view token, double& value);
bool parseInteger(std::string_view token, long long& value);
/// Up to `most` blank-separated words of `line`; `rest` is what follows them, trimmed.
std::vector<std::string_view> words(std::string_view line, std::size_t most,
                                    std::string_view& rest);

Result readText(const std::string& path, const Options& options);
Result readWfdb(const std::string& headerPath, const Options& options);
Result readEdf(const std::string& path, const Options& options);

}  // namespace record_file::detail
