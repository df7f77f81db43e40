/*
 * Reads one redirect from a JSON object, returning the first member error, and writes it back with
 * an unset `fd` or `body` left out.
 */
#include "KestroveProtocol/Redirect.hpp"

namespace KestroveProtocol {

Read<Redirect> Redirect::fromJson(const Json& value) {
  if (auto ok = requireObject(value, "Redirect"); !ok) return tl::unexpected(ok.error());
  auto fd = readOptional(value, "fd", readUInt32);
  if (!fd) return tl::unexpected(fd.error());
  // The word must match a known operator text exactly; toJson writes the same raw text, so the
  // operator survives a round trip.
  auto op = readRequired(value, "op", readRawText<RedirectOp>);
  if (!op) return tl::unexpected(op.error());
  auto target = readRequired(value, "target", readString);
  if (!target) return tl::unexpected(target.error());
  auto body = readOptional(value, "body", readString);
  if (!body) return tl::unexpected(body.error());
  return Redirect{*fd, *op, std::move(*target), std::move(*body)};
}

Json Redirect::toJson() const {
  Json j = Json::object();
  if (fd) j["fd"] = *fd;
  j["op"] = std::string(rawValue(op));
  j["target"] = target;
  if (body) j["body"] = *body;
  return j;
}

}  // namespace KestroveProtocol
