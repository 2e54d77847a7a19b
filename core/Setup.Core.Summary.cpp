/*
 * Collects the ready-to-install summary text. BuildSetupSummary creates each action class the
 * product enumerates, lets it write headings and items into one builder, and returns the builder's
 * text.
 */
#include "Setup.Core.Summary.h"

#include "QEL.Text.h"

#include "Setup.Core.Thread.h"
#include "Setup.Core.h"

void TSetupSummaryBuilder::AddHeading(const std::string& text) {
  heading_ = text;
  // Example: "Options" and "Options:" both become "Options:"; an empty text becomes ":".
  if (heading_.empty() || heading_.back() != ':') heading_ += ':';
}

void TSetupSummaryBuilder::AddHeading(const std::string& section, const std::string& key) {
  // Captions of controls carry the "&" of their shortcut letter.
  AddHeading(StripHotkey(CurrentSetup->Resources().GetText(section, key)));
}

void TSetupSummaryBuilder::AddItem(const std::string& text) {
  if (!heading_.empty()) {
    // This CR LF, together with the one that ended the previous item, leaves the blank line
    // between sections.
    if (!text_.empty()) text_ += "\r\n";
    text_ += heading_;
    text_ += "\r\n";
    heading_.clear();
  }
  text_ += " * ";
  text_ += text;
  text_ += "\r\n";
}

void TSetupSummaryBuilder::AddItem(const std::string& section, const std::string& key) {
  AddItem(StripHotkey(CurrentSetup->Resources().GetText(section, key)));
}

std::string BuildSetupSummary() {
  TSetupSummaryBuilder builder;
  CurrentSetup->ProductInfo().EnumActionClasses([&](TSetupActionClass cls) {
    std::unique_ptr<TSetupAction> action = cls();
    action->AddSummary(builder);
  });
  return builder.ToString();
}
