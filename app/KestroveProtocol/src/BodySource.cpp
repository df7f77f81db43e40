/*
 * Converts a body source to and from a JSON object whose "type" says which other field is used:
 * "path" for a file, "text" for inline text, none for stdin.
 */
#include "KestroveProtocol/BodySource.hpp"

namespace KestroveProtocol {

Read<BodySource> BodySource::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "BodySource"); !ok) return tl::unexpected(ok.error());
  auto tag = readRequired(value, "type", readString);
  if (!tag) return tl::unexpected(tag.error());
  if (*tag == "file") {
    auto path = readRequired(value, "path", readString);
    if (!path) return tl::unexpected(path.error());
    return BodySource{File{std::move(*path)}};
  }
  if (*tag == "inline") {
    auto text = readRequired(value, "text", readString);
    if (!text) return tl::unexpected(text.error());
    return BodySource{Inline{std::move(*text)}};
  }
  if (*tag == "stdin") return BodySource{Stdin{}};
  // An unknown type is an error tied to the "type" key, not a default.
  return tl::unexpected(
      DecodingError::dataCorrupted("unknown body_source type " + *tag).within("type"));
}

Json BodySource::toJson() const {
  Json j = Json::object();
  // The variant's index picks the name, so tags must keep the order of the alternatives.
  j["type"] = std::string(tags[source.index()]);
  if (const auto* f = std::get_if<File>(&source)) j["path"] = f->path;
  if (const auto* i = std::get_if<Inline>(&source)) j["text"] = i->text;
  return j;
}

}  // namespace KestroveProtocol
