// The ready-to-install summary: every action of the run describes itself into
// a builder, which lays the text out as headed lists:
//
//   Heading:
//    * item
//    * item
//
//   Next heading:
//    * item
//
// Line ends are CR LF. A heading appears only together with the first item
// that follows it, so an action whose choices are all off leaves no trace.
#pragma once

#include <string>

class TSetupSummaryBuilder {
public:
  // Makes text the pending heading, with ":" appended unless it already ends
  // with one. A pending heading that was never written is replaced.
  void AddHeading(const std::string& text);
  // AddHeading of a language text.
  void AddHeading(const std::string& section, const std::string& key);
  // Writes the pending heading first (after an empty line unless it is the
  // first thing written), then " * " and the text.
  void AddItem(const std::string& text);
  // AddItem of a language text.
  void AddItem(const std::string& section, const std::string& key);

  const std::string& ToString() const { return text_; }

private:
  std::string text_;
  std::string heading_;  // empty when no heading waits
};

// The summary of the run as it stands: the product's action classes for the
// current flags, each created, asked for its lines and freed again.
std::string BuildSetupSummary();
