// The pictures and the HTML page of an evaluation: valid files of the size promised,
// a page that carries its figures and picture, and a clear error for what cannot be
// written.
#include "plot.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "evaluation_fixture.h"
#include "html_report.h"

namespace {

namespace fs = std::filesystem;

const evaluation::Record& oneBlock() {
  static const evaluation::Record record = fixture::oneBlock();
  return record;
}
const evaluation::Record& overlapping() {
  static const evaluation::Record record = fixture::overlappingBlocks();
  return record;
}

fs::path scratch(const std::string& name) {
  // One folder a process: two builds' tests running at once must not share files.
  const fs::path dir =
      fs::path(testing::TempDir()) / ("sigcomp_plot_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path path = dir / name;
  fs::remove_all(path);
  return path;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t bigEndian(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
         uint32_t{b[at + 3]};
}

void expectPng(const fs::path& path) {
  const std::vector<uint8_t> b = bytesOf(path);
  ASSERT_GE(b.size(), 33U) << path;
  const std::array<uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), b.begin())) << path;
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
  EXPECT_EQ(bigEndian(b, 16), static_cast<uint32_t>(plot::pageWidth));
  EXPECT_EQ(bigEndian(b, 20), static_cast<uint32_t>(plot::pageHeight));
}

// A length of the root element as a number of points ("1600pt" or "1600").
double svgLength(xmlNode* root, const char* name) {
  xmlChar* text = xmlGetProp(root, reinterpret_cast<const xmlChar*>(name));
  if (text == nullptr) return -1;
  const std::string value(reinterpret_cast<const char*>(text));
  xmlFree(text);
  std::size_t used = 0;
  const double n = std::stod(value, &used);
  const std::string unit = value.substr(used);
  return unit.empty() || unit == "pt" || unit == "px" ? n : -1;
}

void expectSvg(const fs::path& path) {
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  ASSERT_NE(doc, nullptr) << path << " is not well-formed XML";
  xmlNode* root = xmlDocGetRootElement(doc);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
  EXPECT_EQ(svgLength(root, "width"), plot::pageWidth);
  EXPECT_EQ(svgLength(root, "height"), plot::pageHeight);
  xmlFreeDoc(doc);
}

TEST(Plot, WritesAPngOrAnSvgOfThePageSizeBySuffix) {
  const evaluation::Record longer = fixture::longRecord();
  ASSERT_GT(longer.samples.size(), static_cast<std::size_t>(plot::windowSamples));
  // A NaN is drawn as a gap, never a reason to fail or to hang.
  evaluation::Record holed = oneBlock();
  holed.rebuilt[100] = std::numeric_limits<double>::quiet_NaN();
  holed.blocks[0].coefficients[3] = std::numeric_limits<double>::quiet_NaN();
  holed.blocks[0].coding.span.prdn = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const evaluation::Record& record;
    bool png;
  };
  const std::vector<Case> cases{{"one.png", oneBlock(), true},
                                {"one.SVG", oneBlock(), false},
                                {"overlapping.PNG", overlapping(), true},
                                {"overlapping.svg", overlapping(), false},
                                {"long.png", longer, true},
                                {"long.svg", longer, false},
                                {"holed.png", holed, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = scratch(c.name);
    ASSERT_EQ(plot::write(path.string(), c.record), "");
    if (c.png) {
      expectPng(path);
    } else {
      expectSvg(path);
    }
  }
}

TEST(Plot, CallsFromTwoThreadsTakeTurns) {
  const fs::path png = scratch("thread.png");
  const fs::path svg = scratch("thread.svg");
  // Built here: the chain under the fixtures is not reentrant.
  const evaluation::Record& a = overlapping();
  const evaluation::Record& b = oneBlock();
  std::string pngError = "not run";
  std::string svgError = "not run";
  std::thread first([&] { pngError = plot::write(png.string(), a); });
  std::thread second([&] { svgError = plot::write(svg.string(), b); });
  first.join();
  second.join();
  ASSERT_EQ(pngError, "");
  ASSERT_EQ(svgError, "");
  expectPng(png);
  expectSvg(svg);
}

TEST(Plot, RefusesWhatItCannotWriteOrDraw) {
  const fs::path file = scratch("a-file");
  std::ofstream(file) << "x";
  evaluation::Record empty;
  evaluation::Record ragged = oneBlock();
  ragged.rebuilt.pop_back();
  struct Case {
    std::string path;
    const evaluation::Record& record;
    const char* says;
  };
  const std::vector<Case> cases{
      {scratch("picture.jpg").string(), oneBlock(), "unknown picture type"},
      {scratch("picture").string(), oneBlock(), "unknown picture type"},
      {(file / "under-a-file.png").string(), oneBlock(), "cannot write"},
      {scratch("missing-dir").string() + "/x.svg", oneBlock(), "cannot write"},
      {scratch("empty.png").string(), empty, "nothing to draw"},
      {scratch("ragged.png").string(), ragged, "1023 rebuilt"},
  };
  for (const auto& c : cases) {
    const std::string error = plot::write(c.path, c.record);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << "names the file: " << error;
  }
  EXPECT_FALSE(fs::exists(scratch("picture.jpg")));
}

TEST(HtmlReport, WritesAnOfflinePageWithItsFiguresAndPicture) {
  const fs::path dir = scratch("report") / "nested";
  ASSERT_EQ(html_report::write(dir.string(), overlapping()), "");
  expectSvg(dir / html_report::plotName);
  const std::vector<uint8_t> bytes = bytesOf(dir / html_report::pageName);
  const std::string page(bytes.begin(), bytes.end());
  for (const char* expected :
       {"<img src=\"plot.svg\"", "PRD %", "PRDN %", "SNR dB", "largest error", "request bytes",
        "reply bytes", "ratio", "values sent", "zeros per level", "<th>a4</th>",
        "coding, recoverable span", "total, whole block", "samples 0..918 of 1024",
        "unrecovered: 105 samples of 2048 coded (5.13 %): the record&#39;s last 105", "1024..2047",
        "/ 1536</td>", "ecg &lt;fixture&gt; &amp; &quot;co&quot;.txt"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  for (const char* outside : {"<fixture>", "http://", "https://", "<script", "<link"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST(HtmlReport, SaysWhyItCannotWrite) {
  const fs::path file = scratch("report-file");
  std::ofstream(file) << "x";
  const std::string error = html_report::write((file / "dir").string(), oneBlock());
  EXPECT_NE(error.find("cannot make the report directory"), std::string::npos) << error;
}

}  // namespace
