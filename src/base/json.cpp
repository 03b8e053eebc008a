#include "base.hpp"

#include <cmath>

namespace orvane::base {
namespace {

// Depth of arrays/objects outside strings, without building anything.
bool nesting_within_bound(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return false;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

std::optional<json> parse_json(std::string_view text) {
  if (!nesting_within_bound(text)) return std::nullopt;
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json json_string(std::string_view text) { return json(std::string(text)); }

json to_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? value : json(nullptr);
    case json::value_t::array: {
      json out = json::array();
      for (const auto& item : value) out.push_back(to_json_value(item));
      return out;
    }
    case json::value_t::object: {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_json_value(it.value());
      return out;
    }
    default:
      return value;
  }
}

json json_list_to_value(const std::vector<json>& values) {
  json out = json::array();
  for (const auto& v : values) out.push_back(to_json_value(v));
  return out;
}

}  // namespace orvane::base
