// The par directives that define sequence fragments: channel, delay, pulse, pulseid,
// pulseauto and store.
#include "sim/pulseq/SequenceDefinition.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <string>

#include "korvex/Warnings"
#include "sim/input/DirtyLinks.h"
#include "sim/input/ParBlock.h"
#include "sim/input/Parser.h"
#include "sim/input/Tokens.h"
#include "sim/input/Variable.h"
#include "sim/pulseq/CompSequence.h"
#include "sim/pulseq/EventID.h"
#include "sim/pulseq/SequenceTables.h"
#include "sim/state/OperatorSpecs.h"
#include "sim/state/PulseqSettings.h"

namespace {

// The fragment being defined (null: none open), the channel chosen for it (1-based, 0 for
// none) and the channels its pulses address.
struct definition_state {
  SyncSequence* fragment = nullptr;
  size_t channel = 0;
  unsigned mask = 0;
};

// make_sequence_list gives nothing for a text that is no list, without a word.
constexpr int quiet_list_flag = 8;

definition_state& definition() {
  static definition_state state;
  return state;
}

ContextWarning<korvex::Failed>& empty_store_warning() {
  static auto& w = *new ContextWarning<korvex::Failed>("store applied to empty sequence", &program_warning, 3);
  return w;
}

SyncSequence& open_fragment() {
  definition_state& state = definition();
  if (!state.fragment) state.fragment = new SyncSequence;
  return *state.fragment;
}

size_t definition_rf_channels() { return rf_channel_nuclei().size(); }

// channel <n>
void channel_directive() {
  definition_state& state = definition();
  if (state.fragment && state.channel == 0) input_error("can't specify channel during synchronous sequence");
  const int n = parse_int(0);
  if (n <= 0 || static_cast<size_t>(n) > definition_rf_channels()) input_error("channel outside range");
  state.channel = static_cast<size_t>(n);
  open_fragment();
}

// delay <duration/us>
void delay_directive() {
  SyncSequence& fragment = open_fragment();
  dirty_links_mark links;
  Variable link(EVENT_DURATION);
  const double microseconds = parse_double(&link, 0);
  EventID* event = new EventID(&fragment, 1e-6 * microseconds);
  fragment.push_back(event);
  if (links.pending()) links.flush(event);
}

// pulse|pulseid|pulseauto [<mark>] <duration/us> (<nutation/Hz> <phase> [<offset/Hz>] [flags])+
void pulse_directive(int kind) {
  SyncSequence& fragment = open_fragment();
  if (definition_rf_channels() == 0)
    input_error(
        "can't define pulse sequences without active RF channels (add channels directive to spinsys "
        "block)\n");
  char mark = 0;
  const char* rest = parser_restofline();
  // The mark is a character of its own: the tokens would take a bar as an opening bracket.
  if (rest && rest[0] && std::strchr("|+-", rest[0]) && std::isspace(static_cast<unsigned char>(rest[1]))) {
    mark = rest[0];
    parser_setline(const_cast<char*>(rest) + 1);
  }
  if (kind == EVENT_FINITE && mark) input_error("pulse: synchronisation cannot be specified");
  if (kind == EVENT_AUTO && !mark) input_error("pulseauto: synchronisation must be one of | + -\n");
  definition_state& state = definition();
  fragment.push_back(parse_pulse_event(&fragment, kind, mark, state.channel, state.mask));
}

// store <name> [<synchronisation time/us> [<hint>]]
void store_directive() {
  const std::string name = parse_string(0);
  if (get_cycled_sequences().count(name) || get_sequence_fragments().count(name)) {
    parser_printcontext(std::cerr) << "can't redefine sequence/sequence list " << name << '\n';
    error_exit(3);
  }
  pulseq().sequence_defined = true;
  dirty_links_mark links;
  definition_state& state = definition();
  double synctime = 0.0;
  double hint = 0.0;
  if (parser_haveargument()) {
    const char* token = parse_token(TOKEN_NOSUBST | TOKEN_OPTIONAL);
    CycledSequence* list = token ? make_sequence_list(token, quiet_list_flag) : nullptr;
    if (list) {
      // A list that already has a name (a stored list, a fragment's shared list) keeps it:
      // the new name goes to a copy.
      if (!list->name().empty()) {
        list = new CycledSequence(*list);
        all_cycled_sequences().push_back(list);
      }
      list->name(name);
      get_cycled_sequences()[name] = list;
      // Variables in the phases reach the list's elements.
      links.flush(list);
      return;
    }
    // The fragment must exist before its links are read.
    open_fragment();
    Variable time_link(15, nullptr);
    synctime = parse_double_raw(&time_link, token, 0);
    if (parser_haveargument()) {
      Variable hint_link(16, nullptr);
      hint = parse_double(&hint_link, 0);
    }
  }
  if (state.fragment)
    state.fragment->flagdirty(DIRTY_LAYOUT);
  else {
    open_fragment();
    empty_store_warning().raise();
  }
  SyncSequence& fragment = *state.fragment;
  fragment.partitioning_type(state.mask);
  fragment.name(name);
  fragment.record_position();
  fragment.set(synctime, 15);
  fragment.set(hint, 16);
  get_sequence_fragments()[name] = &fragment;
  links.flush(&fragment);
  state = definition_state{};
}

}  // namespace

void add_sequence_definition_directives(handler_table& table) {
  table["channel"] = par_t(channel_directive, true);
  table["delay"] = par_t(delay_directive, true);
  table["pulse"] = par_t(pulse_directive, EVENT_FINITE, true);
  table["pulseid"] = par_t(pulse_directive, EVENT_IDEAL, true);
  table["pulseauto"] = par_t(pulse_directive, EVENT_AUTO, true);
  table["store"] = par_t(store_directive, true);
}
