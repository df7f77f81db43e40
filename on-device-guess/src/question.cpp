/*
 * Turns the request text into a Question, checking `change`, `folder`, `candidates` and `evidence`
 * in that order. The first fault ends the decoding, so a request with several faults reports just
 * one, and a half-filled Question is never returned.
 */
#include "question.hpp"

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/read.hpp"

namespace kestrove_guess {

namespace json = kestrove_core::json;

namespace {

// The value of `key`, or nothing when it is absent or null.
const json::Json* present(const json::Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into `object`, so it is valid only while the parsed document lives.
  return &*it;
}

// The result has two layers: the outer one fails on a wrong type, the inner one is empty for an
// absent key. Test the outer one first.
tl::expected<std::optional<std::string>, std::string> optional_string(const json::Json& object,
                                                                      std::string_view key) {
  const json::Json* v = present(object, key);
  if (v == nullptr) return std::optional<std::string>{};
  if (!v->is_string()) return tl::unexpected(json::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

}  // namespace

tl::expected<Question, std::string> decode_question(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return tl::unexpected(doc.error().to_string());
  if (!doc->is_object()) return tl::unexpected(json::invalid_type(*doc, "struct Question"));

  Question q;
  auto change = optional_string(*doc, "change");
  if (!change) return tl::unexpected(change.error());
  // Absence is a success for the helper, so a required key needs this second check; `""` passes
  // it.
  if (!*change) return tl::unexpected(json::missing_field("change"));
  q.change = std::move(**change);

  auto folder = optional_string(*doc, "folder");
  if (!folder) return tl::unexpected(folder.error());
  q.folder = std::move(*folder);

  const json::Json* candidates = present(*doc, "candidates");
  if (candidates == nullptr) return tl::unexpected(json::missing_field("candidates"));
  if (!candidates->is_array()) return tl::unexpected(json::invalid_type(*candidates, "a sequence"));
  for (const auto& name : *candidates) {
    // A null element is a type error here, not an absent one.
    if (!name.is_string()) return tl::unexpected(json::invalid_type(name, "a string"));
    q.candidates.push_back(name.get<std::string>());
  }

  auto evidence = optional_string(*doc, "evidence");
  if (!evidence) return tl::unexpected(evidence.error());
  q.evidence = std::move(*evidence);
  return q;
}

}  // namespace kestrove_guess
