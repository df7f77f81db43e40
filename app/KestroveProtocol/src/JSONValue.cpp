#include "KestroveProtocol/JSONValue.hpp"

#include <cmath>
#include <cstdint>

#include "KestroveProtocol/ProtocolJSON.hpp"

namespace KestroveProtocol {

namespace {

// Fills `out` and answers whether the value fits; writing into a slot instead of returning
// results keeps the recursion free of large temporaries.
bool readInto(const Json& json, std::size_t depth, JSONValue& out) {
  switch (json.type()) {
    case Json::value_t::null:
      out.value = nullptr;
      return true;
    case Json::value_t::boolean:
      out.value = json.get<bool>();
      return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      out.value = json.get<double>();
      return true;
    case Json::value_t::string:
      out.value = json.get<std::string>();
      return true;
    case Json::value_t::array: {
      if (depth > kMaxJsonDepth) return false;
      JSONValue::Array items(json.size());
      for (std::size_t i = 0; i < json.size(); ++i) {
        if (!readInto(json[i], depth + 1, items[i])) return false;
      }
      out.value = std::move(items);
      return true;
    }
    case Json::value_t::object: {
      if (depth > kMaxJsonDepth) return false;
      JSONValue::Object members;
      for (auto it = json.begin(); it != json.end(); ++it) {
        if (!readInto(it.value(), depth + 1, members[it.key()])) return false;
      }
      out.value = std::move(members);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

Read<JSONValue> JSONValue::fromJson(const Json& json) {
  JSONValue out;
  if (!readInto(json, 1, out)) {
    return tl::unexpected(DecodingError::dataCorrupted("unsupported JSON value"));
  }
  return out;
}

Json JSONValue::toJson() const {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return Json(nullptr);
        } else if constexpr (std::is_same_v<T, Array>) {
          Json out = Json::array();
          for (const auto& item : v) out.push_back(item.toJson());
          return out;
        } else if constexpr (std::is_same_v<T, Object>) {
          Json out = Json::object();
          for (const auto& [key, item] : v) out[key] = item.toJson();
          return out;
        } else if constexpr (std::is_same_v<T, double>) {
          // A whole number that a double holds exactly is written as an integer, so integer
          // arguments of a tool call stay integers ("1", not "1.0") when written back.
          constexpr double kExact = 9007199254740992.0;  // 2^53
          if (v == std::trunc(v) && std::fabs(v) <= kExact && !(v == 0 && std::signbit(v))) {
            return Json(static_cast<std::int64_t>(v));
          }
          return Json(v);
        } else {
          return Json(v);
        }
      },
      value);
}

}  // namespace KestroveProtocol
