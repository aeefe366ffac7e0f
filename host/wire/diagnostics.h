// What a library call has to say besides its result: errors, warnings, notes and verdict
// lines, as values. The caller decides: the tool prints them, the Python module raises
// and warns, a test looks at them.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace diag {

enum class Kind {
  error,    ///< why the call failed; printed "error: ..."
  warning,  ///< the result stands but may not be what was meant; "warning: ..."
  note,     ///< what the call did on its own, e.g. a hold; "note: ..."
  plain,    ///< a verdict or an interruption, printed as written
};

struct Message {
  Kind kind = Kind::plain;
  std::string
      text;  ///< without the kind's prefix or a final newline; lines after the first indented
};

/// The message as the tool prints it: the prefix, the text and a newline.
std::string printed(const Message& message);

/// Where a call's messages go. One a call (or a thread): nothing here is shared.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void report(Message message) = 0;
  void error(std::string text) { report({Kind::error, std::move(text)}); }
  void warning(std::string text) { report({Kind::warning, std::move(text)}); }
  void note(std::string text) { report({Kind::note, std::move(text)}); }
  void plain(std::string text) { report({Kind::plain, std::move(text)}); }
};

/// Prints each message to a stream as it comes, so a long run shows them in time.
class Printer final : public Reporter {
 public:
  explicit Printer(std::FILE* to) : to_(to) {}
  void report(Message message) override;

 private:
  std::FILE* to_;
};

/// Keeps the messages for the caller to hand on afterwards. Safe across the threads of
/// one call.
class Collector final : public Reporter {
 public:
  void report(Message message) override;
  std::vector<Message> take();

 private:
  std::mutex lock_;
  std::vector<Message> messages_;
};

/// The tool's standard error.
Reporter& standardError();

/// `text` without its final newlines: for texts built as printed lines.
std::string trimmed(std::string text);

}  // namespace diag
