// The quick sample field against the plain search it replaces, over every kind of double.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "field_by_search.h"
#include "signal_file.h"
#include "wire.h"

namespace {

std::string fieldText(const wire::SampleField& f) {
  return {f.text.begin(), f.text.end()};
}

// The samples the hostile requests leave in the node's input.
void addHostileInputs(std::vector<double>& out) {
  std::ifstream file(SIGCOMP_HOSTILE_TABLE);
  ASSERT_TRUE(file) << SIGCOMP_HOSTILE_TABLE;
  const nlohmann::json table = nlohmann::json::parse(file);
  const auto number = [](const nlohmann::json& v) {
    return v.is_string() ? std::strtod(v.get<std::string>().c_str(), nullptr) : v.get<double>();
  };
  for (const auto& c : table.at("cases")) {
    for (const auto& v : c.value("input", nlohmann::json::array())) {
      out.push_back(number(v.is_object() ? v.at("value") : v));
    }
  }
}

void addSignalFiles(std::vector<double>& out) {
  signal_file::Options options;
  options.maxSamples = std::numeric_limits<std::size_t>::max();
  for (const auto& entry : std::filesystem::directory_iterator(SIGCOMP_DATA)) {
    if (entry.path().extension() != ".txt") continue;
    const auto file = signal_file::read(entry.path().string(), options);
    ASSERT_TRUE(file.ok) << file.error;
    out.insert(out.end(), file.samples.begin(), file.samples.end());
  }
}

// A few steps either way in double and in single precision.
void addNeighbours(std::vector<double>& out, double v) {
  double up = v;
  double down = v;
  for (int i = 0; i < 3; ++i) {
    up = std::nextafter(up, INFINITY);
    down = std::nextafter(down, -INFINITY);
    out.push_back(up);
    out.push_back(down);
  }
  const auto f = static_cast<float>(v);
  for (float g : {f, std::nextafter(f, INFINITY), std::nextafter(f, -INFINITY)}) {
    out.push_back(g);
    // Halfway to the next float: the node's rounding to single precision is a tie.
    out.push_back((static_cast<double>(g) + std::nextafter(g, INFINITY)) / 2);
  }
  out.push_back(v);
}

std::vector<double> awkwardValues() {
  std::vector<double> out;
  for (double v : {0.0,
                   -0.0,
                   static_cast<double>(INFINITY),
                   -static_cast<double>(INFINITY),
                   std::nan(""),
                   -std::nan(""),
                   std::numeric_limits<double>::denorm_min(),
                   DBL_MIN,
                   DBL_MAX,
                   static_cast<double>(FLT_MAX),
                   static_cast<double>(FLT_MIN),
                   static_cast<double>(FLT_TRUE_MIN),
                   3.4028235e38,
                   3.4028236e38,
                   1e39,
                   0.5,
                   0.95,
                   0.99999999,
                   0.999999995,
                   999999999.5,
                   99999999.95,
                   9999999.995,
                   1e9,
                   1e-5,
                   1e-10}) {
    addNeighbours(out, v);
    addNeighbours(out, -v);
  }
  // Powers of ten and the ties of decimal rounding around them.
  // Every power a double has; the ties of every precision where plain fields are made.
  for (int e = -325; e <= 309; ++e) {
    const double p = std::pow(10.0, e);
    for (double m : {1.0, 9.5, 9.9999995}) {
      if (std::abs(e) <= 40) {
        addNeighbours(out, m * p);
      } else {
        // Hundreds of digits for the search: the value and a step either way.
        out.insert(out.end(), {m * p, std::nextafter(m * p, 0.0), std::nextafter(m * p, INFINITY),
                               static_cast<double>(static_cast<float>(m * p))});
      }
    }
    if (std::abs(e) > 10) continue;
    for (double m : {9.95, 9.995, 9.9995, 9.99995, 9.999995, 9.99999995}) addNeighbours(out, m * p);
  }
  // Exact decimal ties: odd multiples of a power of two, five at the last place.
  for (int n = 1; n <= 40; ++n) {
    for (int64_t j = 1; j < 1000; j += 2) {
      const double v = std::ldexp(static_cast<double>(j), -n);
      out.push_back(v);
      out.push_back(-v);
    }
  }
  return out;
}

std::vector<double> randomValues() {
  std::mt19937_64 random(20261230);
  std::vector<double> out;
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-330, 310);
  std::uniform_int_distribution<int> decimals(0, 9);
  for (int i = 0; i < 10000; ++i) {
    // Any bit pattern: every exponent a double has, subnormals and NaNs included.
    if (i % 8 == 0) out.push_back(std::bit_cast<double>(random()));
    // Any bit pattern of a float.
    out.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
    // Decimal magnitudes evenly.
    const double v = mantissa(random) * std::pow(10.0, exponent(random));
    out.push_back(i % 2 ? v : -v);
    // Measured signals: few digits, as a file writes them.
    const double scale = std::pow(10.0, decimals(random));
    out.push_back(std::round((mantissa(random) - 5.5) * 2 * scale) / scale);
  }
  // Decimal ties as a file writes them: a 5 just past the digits a field keeps, read to
  // the nearest double, which lies a hair to either side.
  std::uniform_int_distribution<int64_t> kept(1, 99999999);
  std::uniform_int_distribution<int> point(-12, 12);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = fmt::format("{}5e{}", kept(random), point(random) - 9);
    addNeighbours(out, std::strtod(text.c_str(), nullptr));
  }
  return out;
}

TEST(SampleField, SameFieldAsTheSearchOverEveryKindOfDouble) {
  std::vector<double> values = awkwardValues();
  addHostileInputs(values);
  addSignalFiles(values);
  const std::vector<double> random = randomValues();
  values.insert(values.end(), random.begin(), random.end());

  int mismatches = 0;
  for (double v : values) {
    const wire::SampleField quick = wire::formatSample(v);
    const wire::SampleField search = by_search::formatSampleBySearch(v);
    const bool same =
        quick.text == search.text && quick.exact == search.exact &&
        std::bit_cast<uint32_t>(quick.stored) == std::bit_cast<uint32_t>(search.stored);
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << fmt::format(
          "{:.17g} ({:#x}): \"{}\" {} exact {}, the search gives \"{}\" {} exact {}", v,
          std::bit_cast<uint64_t>(v), fieldText(quick), quick.stored, quick.exact,
          fieldText(search), search.stored, search.exact);
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << values.size() << " samples";
}

}  // namespace
