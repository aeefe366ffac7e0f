// What a node must make of a byte stream, computed straight from the field layout:
// 4-character count fields, 9-character sample fields, surplus samples dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

struct RequestModel {
  std::vector<float> inputData = std::vector<float>(1024, 0.0F);
  std::size_t wholeRequests = 0;
  std::size_t consumed = 0;  ///< bytes the intake has taken out of the ring

  RequestModel(const uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    while (size - pos >= 4) {
      char field[10] = {};
      std::memcpy(field, data + pos, 4);
      const int count = std::atoi(field);
      pos += 4;
      consumed = pos;
      for (int i = 0; i < count; i++) {
        if (size - pos < 9) return;
        std::memcpy(field, data + pos, 9);
        field[9] = '\0';
        if (i < 1024) inputData[static_cast<std::size_t>(i)] = static_cast<float>(std::atof(field));
        pos += 9;
        consumed = pos;
      }
      wholeRequests++;
    }
  }
};
