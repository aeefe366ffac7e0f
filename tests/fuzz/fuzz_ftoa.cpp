// ftoa over float bit patterns: the record stays inside its buffer, holds no NUL, reads
// back (strtod) as the value the fixed-point rule gives, and is byte for byte the record
// of the double-precision path it replaced and of the host's record writer, which also
// reads it back as a reply reader does, alone and eight at a time.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "record_reader.h"
#include "record_text.h"
#include "record_text_reference.h"
#include "record_writer.h"
#include "wire.h"

namespace {

[[noreturn]] void fault(float v, const char* record, const char* what) {
  std::fprintf(stderr, "ftoa(%a = 0x%08X) -> '%.16s': %s\n", static_cast<double>(v),
               std::bit_cast<uint32_t>(v), record, what);
  std::abort();
}

// Fraction digits the 16-character record keeps, at most the seven written.
int fractionDigitsKept(const char* record) {
  const char* dot = static_cast<const char*>(std::memchr(record, '.', recordLength));
  if (dot == nullptr) return 0;
  const int kept = recordLength - static_cast<int>(dot - record) - 1;
  return kept < 7 ? kept : 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size != 4) return -1;
  uint32_t bits;
  std::memcpy(&bits, data, 4);
  const float v = std::bit_cast<float>(bits);

  // Exactly the buffer the sender uses, on the heap so any write past it is caught.
  std::unique_ptr<char[]> buffer(new char[recordBufferLength]);
  char* rec = buffer.get();
  std::memset(rec, '0', recordBufferLength);
  ftoa(v, rec, 7);

  if (std::memchr(rec, '\0', recordLength) != nullptr) fault(v, rec, "NUL in the record");
  if (!doublePath::sameRecord(v, 7)) fault(v, rec, "differs from the double path");
  char host[recordLength];
  model::writeRecord(v, host);
  if (std::memcmp(host, rec, recordLength) != 0) fault(v, rec, "differs from the host's writer");
  // Written eight at a time, among neighbours of other forms and signs, in every lane.
  const float lanes[9] = {v, -v, 1.5F, v, -2.25F, v, NAN, v, 12345.0F};
  char together[9 * recordLength];
  model::writeRecords(lanes, together);
  for (std::size_t k = 0; k < 9; ++k) {
    char alone[recordLength];
    model::writeRecord(lanes[k], alone);
    if (std::memcmp(alone, together + k * recordLength, recordLength) != 0) {
      fault(v, rec, "the records written together differ");
    }
  }
  // And read eight at a time: each lane what recordValue reads alone, the set refused
  // when any lane is (the NaN's set always, the other as v decides).
  const float readLanes[8] = {v, -v, 1.5F, v, -2.25F, v, 1023.0F, v};
  using Values = std::span<const float>;
  for (const Values set : {Values(lanes), Values(readLanes)}) {
    double read[9];
    const bool allRead = model::recordValues(set, read);
    bool eachRead = true;
    for (std::size_t k = 0; k < set.size(); ++k) {
      double alone = 0;
      if (!model::recordValue(set[k], alone)) {
        eachRead = false;
      } else if (std::bit_cast<uint64_t>(alone) != std::bit_cast<uint64_t>(read[k])) {
        fault(v, rec, "the values read together differ");
      }
    }
    if (allRead != eachRead) fault(v, rec, "the values read together are refused otherwise");
  }
  double parsed = 0;
  double hostRead = 0;
  const bool parses =
      wire::parseRecord(std::span(reinterpret_cast<const uint8_t*>(rec), recordLength), parsed);
  if (model::recordValue(v, hostRead) != parses ||
      (parses && std::bit_cast<uint64_t>(hostRead) != std::bit_cast<uint64_t>(parsed))) {
    fault(v, rec, "the host reads another value");
  }
  int used = 0;
  const double r = harness::readRecord(reinterpret_cast<const uint8_t*>(rec), &used);
  const bool minus = rec[0] == '-';

  if (std::isnan(v)) {
    if (std::memcmp(rec, "0.00000000000000", recordLength) != 0) fault(v, rec, "NaN is not 0");
    return 0;
  }
  if (minus != (v < 0)) fault(v, rec, "sign");
  if (std::isinf(v)) {
    if (!std::isinf(r) || (r < 0) != (v < 0)) fault(v, rec, "infinity does not read back");
    return 0;
  }
  if (used != recordLength) fault(v, rec, "strtod stops inside the record");

  const double magnitude = std::fabs(static_cast<double>(v));
  const double readBack = std::fabs(r);
  if (magnitude >= 2147483648.0) {
    if (static_cast<float>(r) != v) fault(v, rec, "large value does not read back");
    return 0;
  }

  // Integer digits are exact; the fraction is truncated to the digits kept, and the
  // single-precision scaling may put the seventh digit one unit high.
  const double ipart = std::trunc(magnitude);
  if (std::trunc(readBack) != ipart) fault(v, rec, "integer part");
  const double unit = std::pow(10.0, -fractionDigitsKept(rec));
  const double fraction = magnitude - ipart;  // exact
  const double fractionRead = readBack - ipart;
  const double slack = 1e-12 + 4 * std::nextafter(readBack, INFINITY) - 4 * readBack;
  if (fractionRead > fraction + 1e-7 + slack) fault(v, rec, "fraction too high");
  if (fractionRead < fraction - unit - slack) fault(v, rec, "fraction too low");
  return 0;
}
