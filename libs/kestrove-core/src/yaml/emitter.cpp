/*
 * Writes YAML by feeding events to libyaml, which appends its output to a string in State. The
 * constructor opens a stream and one document, the caller adds scalars and properly paired begin
 * and end calls, and finish closes both and returns the text. The calls in between report nothing:
 * an error is held in State, later events are dropped, and finish returns the error.
 */
#include "kestrove_core/yaml/emitter.hpp"

#include <yaml.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

#include "yaml/scalar.hpp"

namespace kestrove_core::yaml {

struct Emitter::State {
  yaml_emitter_t emitter;
  std::string out;
  std::optional<Error> error;

  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<State*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  // Hands one event to libyaml, keeping its first failure.
  void emit(yaml_event_t& event, int made) {
    if (error) {
      // yaml_emitter_emit takes over the events it is given, so only an event that never gets
      // there must be freed here.
      if (made) yaml_event_delete(&event);
      return;
    }
    if (!made || !yaml_emitter_emit(&emitter, &event)) {
      error = Error{"", emitter.problem ? emitter.problem : "cannot write YAML", 0, 0};
    }
  }

  void scalar(std::string_view s, yaml_scalar_style_t style) {
    yaml_event_t e;
    // An empty view may hold a null pointer, which libyaml does not accept, hence the literal. The
    // two 1s allow the tag to be left out in plain and quoted style.
    int made = yaml_scalar_event_initialize(
        &e, nullptr, nullptr,
        reinterpret_cast<yaml_char_t*>(const_cast<char*>(s.empty() ? "" : s.data())),
        static_cast<int>(s.size()), 1, 1, style);
    emit(e, made);
  }
};

Emitter::Emitter() : state_(std::make_unique<State>()) {
  yaml_emitter_initialize(&state_->emitter);
  // libyaml keeps this pointer, so State needs a fixed address, which the heap allocation gives
  // it.
  yaml_emitter_set_output(&state_->emitter, &State::write, state_.get());
  yaml_emitter_set_unicode(&state_->emitter, 1);
  yaml_emitter_set_indent(&state_->emitter, 2);
  // A width of -1 turns off line folding.
  yaml_emitter_set_width(&state_->emitter, -1);
  yaml_emitter_set_break(&state_->emitter, YAML_LN_BREAK);
  yaml_event_t e;
  state_->emit(e, yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING));
  state_->emit(e, yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1));
}

Emitter::~Emitter() { yaml_emitter_delete(&state_->emitter); }

void Emitter::begin_mapping() {
  yaml_event_t e;
  state_->emit(
      e, yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE));
}

void Emitter::end_mapping() {
  yaml_event_t e;
  state_->emit(e, yaml_mapping_end_event_initialize(&e));
}

void Emitter::begin_sequence() {
  yaml_event_t e;
  state_->emit(
      e, yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE));
}

void Emitter::end_sequence() {
  yaml_event_t e;
  state_->emit(e, yaml_sequence_end_event_initialize(&e));
}

void Emitter::text(std::string_view s) {
  // libyaml takes the length as an int.
  if (s.size() > INT_MAX) {
    state_->error = Error{"", "text too long to write", 0, 0};
    return;
  }
  yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
  if (s.find_first_of("\n\r") != std::string_view::npos) {
    style = YAML_LITERAL_SCALAR_STYLE;
  } else if (resolve_plain(s) != ScalarType::String) {
    // Without quotes this text would be read back as another type. The style is a request: libyaml
    // changes it where the text does not allow it.
    style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
  }
  state_->scalar(s, style);
}

// Skips the resolve_plain check, so text that reads as another type keeps that type.
void Emitter::plain(std::string_view s) { state_->scalar(s, YAML_PLAIN_SCALAR_STYLE); }

tl::expected<std::string, Error> Emitter::finish() {
  yaml_event_t e;
  state_->emit(e, yaml_document_end_event_initialize(&e, 1));
  state_->emit(e, yaml_stream_end_event_initialize(&e));
  if (state_->error) return tl::unexpected(*state_->error);
  // Read only after the stream end event, which makes libyaml flush its buffer. The text is moved
  // out, so finish is the last call.
  std::string out = std::move(state_->out);
  // A text ending in several line breaks is written with keep chomping, after which libyaml
  // closes the stream with an explicit document end; the document reads the same without it.
  if (out.ends_with("\n...\n")) out.resize(out.size() - 4);
  return out;
}

std::string float_text(double value) {
  char buf[64];
  // Gives the shortest digits that read back as the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, end);
  // Keeps a whole number a float: 3 becomes 3.0, while 1e+30 stays as it is.
  if (std::isfinite(value) && out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace kestrove_core::yaml
