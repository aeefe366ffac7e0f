#include "evaluation_state.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace sigcomp_py {
namespace {

// Both directions walk the same field lists below, so a field is named once and cannot
// be written without being read.
class Writer {
 public:
  template <class T>
  void scalar(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void text(const std::string& value) {
    scalar(static_cast<std::uint64_t>(value.size()));
    out_ += value;
  }
  template <class T>
  void count(const std::vector<T>& values, std::size_t /*leastBytesEach*/) {
    scalar(static_cast<std::uint64_t>(values.size()));
  }
  void runs(const beats::SampleRuns& marked) {
    scalar(static_cast<std::int64_t>(marked.size()));
    count(marked.runs(), sizeof(beats::SampleRuns::Run));
    for (const auto& r : marked.runs()) scalar(r);
  }
  template <class T>
  void present(const std::optional<T>& value) {
    scalar(static_cast<std::uint8_t>(value.has_value()));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  template <class T>
  void scalar(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    need(sizeof value);
    std::memcpy(&value, in_.data() + at_, sizeof value);
    at_ += sizeof value;
  }
  void text(std::string& value) {
    const std::size_t n = length(1);
    value.assign(in_, at_, n);
    at_ += n;
  }
  template <class T>
  void count(std::vector<T>& values, std::size_t leastBytesEach) {
    values.resize(length(leastBytesEach));
  }
  void runs(beats::SampleRuns& marked) {
    std::int64_t samples = 0;
    scalar(samples);
    std::vector<beats::SampleRuns::Run> found(length(sizeof(beats::SampleRuns::Run)));
    for (auto& r : found) scalar(r);
    marked = beats::SampleRuns(samples, std::move(found));
  }
  template <class T>
  void present(std::optional<T>& value) {
    std::uint8_t has = 0;
    scalar(has);
    if (has != 0)
      value.emplace();
    else
      value.reset();
  }
  [[nodiscard]] bool done() const { return at_ == in_.size(); }

 private:
  void need(std::size_t bytes) const {
    if (in_.size() - at_ < bytes)
      throw std::invalid_argument("the evaluation's state is cut short");
  }
  // A count read from the bytes is checked against what is left before anything is
  // allocated for it, so damaged bytes cannot ask for the machine's memory.
  std::size_t length(std::size_t leastBytesEach) {
    std::uint64_t n = 0;
    scalar(n);
    if (n > (in_.size() - at_) / leastBytesEach)
      throw std::invalid_argument("the evaluation's state is cut short");
    return static_cast<std::size_t>(n);
  }

  const std::string& in_;
  std::size_t at_ = 0;
};

// Vectors of plain values: the count, then each value.
template <class A, class V>
void values(A& a, V& v) {
  a.count(v, sizeof(v[0]));
  for (auto& x : v) a.scalar(x);
}

// One field list per type; `R` is the type, const for the writer.
template <class A, class R>
void fields(A& a, R& e) requires std::is_same_v<std::remove_const_t<R>, figures::Error> {
  a.scalar(e.samples);
  a.scalar(e.prd);
  a.scalar(e.prdn);
  a.scalar(e.snrDb);
  a.scalar(e.largest);
  a.scalar(e.energy);
  a.scalar(e.centred);
  a.scalar(e.errorSum);
}

template <class A, class R>
void fields(A& a, R& e) requires std::is_same_v<std::remove_const_t<R>, figures::BlockError> {
  fields(a, e.span);
  fields(a, e.whole);
}

template <class A, class R>
void fields(A& a, R& c) requires std::is_same_v<std::remove_const_t<R>, figures::Costs> {
  a.scalar(c.requestBytes);
  a.scalar(c.replyBytes);
  a.scalar(c.ratio);
  a.scalar(c.valuesSent);
  a.scalar(c.samples);
  values(a, c.zerosPerLevel);
}

template <class A, class R>
void fields(A& a, R& b) requires std::is_same_v<std::remove_const_t<R>, evaluation::Block> {
  a.scalar(b.start);
  values(a, b.input);
  values(a, b.filtered);
  values(a, b.coefficients);
  a.scalar(b.thresholds);
  values(a, b.rebuilt);
  fields(a, b.coding);
  fields(a, b.total);
  fields(a, b.totalAligned);
  fields(a, b.filtering);
  fields(a, b.costs);
}

template <class A, class R>
void fields(A& a, R& s) requires std::is_same_v<std::remove_const_t<R>, beats::Scores> {
  a.scalar(s.truePositives);
  a.scalar(s.falseNegatives);
  a.scalar(s.falsePositives);
}

template <class A, class R>
void fields(A& a, R& r) requires std::is_same_v<std::remove_const_t<R>, beats::RrError> {
  a.scalar(r.intervals);
  a.scalar(r.meanMs);
  a.scalar(r.largestMs);
}

template <class A, class R>
void fields(A& a, R& c) requires std::is_same_v<std::remove_const_t<R>, beats::Comparison> {
  a.scalar(c.scoredFrom);
  fields(a, c.input);
  fields(a, c.rebuild);
  a.scalar(c.lost);
  a.scalar(c.added);
  fields(a, c.inputRr);
  fields(a, c.rebuildRr);
  a.scalar(c.referenceUnrecovered);
  a.scalar(c.inputUnrecovered);
  a.scalar(c.rebuildUnrecovered);
  values(a, c.rebuildAligned);
}

template <class A, class R>
void fields(A& a, R& s) requires std::is_same_v<std::remove_const_t<R>, beats::Assessment> {
  a.scalar(s.annotated);
  values(a, s.reference);
  values(a, s.onInput);
  values(a, s.onRebuild);
  a.runs(s.unrecovered);
  fields(a, s.comparison);
}

template <class A, class R>
void fields(A& a, R& r) requires std::is_same_v<std::remove_const_t<R>, evaluation::Record> {
  a.text(r.name);
  a.scalar(r.frequencyHz);
  a.text(r.units);
  a.scalar(r.hop);
  a.scalar(r.delay);
  a.text(r.format);
  a.text(r.channel);
  a.text(r.node);
  a.scalar(r.bitsPerSample);
  a.scalar(r.firstSample);
  a.scalar(r.length);
  a.scalar(r.missing);
  values(a, r.segments);
  values(a, r.tooShort);
  values(a, r.samples);
  values(a, r.filtered);
  values(a, r.rebuilt);
  values(a, r.unrecovered);
  a.count(r.blocks, 1);
  for (auto& b : r.blocks) fields(a, b);
  fields(a, r.coding);
  fields(a, r.total);
  fields(a, r.totalAligned);
  fields(a, r.filtering);
  fields(a, r.codingAligned);
  fields(a, r.costs);
  a.present(r.beats);
  if (r.beats) fields(a, *r.beats);
  a.scalar(r.warmUp);
}

// A field added to one of these types needs its line in the lists above, or pickling
// drops it silently: their sizes on this platform stand guard.
#if defined(__x86_64__) && defined(__GLIBCXX__)
static_assert(sizeof(evaluation::Record) == 1304 && sizeof(evaluation::Block) == 704 &&
                  sizeof(figures::Error) == 64 && sizeof(figures::Costs) == 56 &&
                  sizeof(beats::Assessment) == 280 && sizeof(beats::Comparison) == 168 &&
                  sizeof(beats::Scores) == 24 && sizeof(beats::RrError) == 24,
              "a field was added or removed: update the field lists of the evaluation's state");
#endif

// A state from another build or another byte order is refused rather than misread.
std::string tag() {
  const std::uint32_t order = 0x01020304;
  std::string t = fmt::format("sigcomp {} evaluation\n", SIGCOMP_VERSION);
  t.append(reinterpret_cast<const char*>(&order), sizeof order);
  return t;
}

}  // namespace

std::string evaluationState(const evaluation::Record& record) {
  Writer w;
  fields(w, record);
  return tag() + w.take();
}

evaluation::Record evaluationFromState(const std::string& state) {
  const std::string expected = tag();
  if (state.compare(0, expected.size(), expected) != 0) {
    const std::size_t line = state.find('\n');
    throw std::invalid_argument(fmt::format(
        "not an evaluation of this build ({}): it begins \"{}\"",
        expected.substr(0, expected.find('\n')), state.substr(0, std::min<std::size_t>(line, 60))));
  }
  const std::string body = state.substr(expected.size());
  Reader r(body);
  evaluation::Record record;
  fields(r, record);
  if (!r.done()) throw std::invalid_argument("the evaluation's state has bytes past its end");
  return record;
}

}  // namespace sigcomp_py
