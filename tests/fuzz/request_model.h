// What a node must make of a byte stream, computed straight from the field layout:
// count fields, sample fields, surplus samples dropped, and a request cut off by the end
// of the stream stored not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wire_format.h"

struct RequestModel {
  static constexpr std::size_t countWidth = wire_format::countFieldLength;
  static constexpr std::size_t sampleWidth = wire_format::sampleFieldLength;
  static constexpr int stored = wire_format::maxRequestSamples;

  std::vector<float> inputData = std::vector<float>(stored, 0.0F);
  std::size_t wholeRequests = 0;
  std::size_t consumed = 0;  ///< bytes the intake has taken out of the ring

  RequestModel(const uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    while (size - pos >= countWidth) {
      char field[sampleWidth + 1] = {};
      std::memcpy(field, data + pos, countWidth);
      const int count = std::atoi(field);
      pos += countWidth;
      consumed = pos;
      std::vector<float> staged = inputData;
      for (int i = 0; i < count; i++) {
        if (size - pos < sampleWidth) return;
        std::memcpy(field, data + pos, sampleWidth);
        field[sampleWidth] = '\0';
        if (i < stored) staged[static_cast<std::size_t>(i)] = static_cast<float>(std::atof(field));
        pos += sampleWidth;
        consumed = pos;
      }
      inputData = staged;
      wholeRequests++;
    }
  }
};
