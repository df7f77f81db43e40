#pragma once
// Any JSON value whose shape the app does not model (an MCP tool call's arguments). Every
// number is a 64-bit float; an object is a map, so member order is not kept.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct JSONValue {
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;
  // Cases in declaration order: bool, number, string, array, object, null.
  std::variant<bool, double, std::string, Array, Object, std::nullptr_t> value = nullptr;

  // Fails for nesting beyond the reader's depth bound; a value from the strict parser never
  // comes near it.
  static Read<JSONValue> fromJson(const Json& json);
  // Whole numbers up to 2^53 are written in integer form, all others as floats.
  Json toJson() const;

  // Same case and equal payloads: numbers numerically, arrays in order, objects as maps.
  bool operator==(const JSONValue&) const = default;
};

}  // namespace KestroveProtocol
