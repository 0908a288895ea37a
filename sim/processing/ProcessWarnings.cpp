// sim/processing/ProcessWarnings.cpp: the warning objects of the processing commands.
#include "sim/processing/ProcessWarnings.h"

#include <map>
#include <string>

#include "sim/input/Parser.h"

namespace {

// Hands out one shared warning object per kind, text and parent, creating it on first request.
// Texts are compared by content, so equal wording in two places shares an object, and nothing is
// deleted, so returned references stay valid.
template <class W>
W& warning_for(const char* text, korvex::BaseWarning& parent) {
  static auto& warnings = *new std::map<std::pair<std::string, const void*>, W*>;
  // A new key starts as null, which the next line fills through this reference.
  W*& w = warnings[{text, &parent}];
  if (!w) w = new W(text, &parent, 3);
  return *w;
}

}  // namespace

ThreadWarning<korvex::Failed>& once_warning(const char* text) {
  return warning_for<ThreadWarning<korvex::Failed>>(text, program_warning_once);
}

ThreadWarning<korvex::Failed>& every_warning(const char* text) {
  return warning_for<ThreadWarning<korvex::Failed>>(text, program_warning);
}

ContextWarning<korvex::Failed>& context_warning(const char* text, bool once) {
  return warning_for<ContextWarning<korvex::Failed>>(text,
                                                     once ? program_warning_once : program_warning);
}
