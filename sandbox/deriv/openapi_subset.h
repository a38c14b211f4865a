// The official REST OpenAPI document of the Deriv API, and a check of JSON values
// against the part of JSON Schema its answers use. Test code only.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "core/util/json_read.h"

namespace quillon::testing {

// The subset of JSON Schema the OpenAPI document's REST answers use: $ref, type,
// enum, required, properties, items. Answers the first violation found.
inline std::optional<std::string> schemaViolation(const nlohmann::json& doc, const nlohmann::json& schema,
                                                  const nlohmann::json& value, const std::string& at) {
  if (auto ref = textAt(schema, "$ref")) {
    const std::string prefix = "#/components/schemas/";
    const nlohmann::json::json_pointer target("/components/schemas/" + ref->substr(prefix.size()));
    if (!doc.contains(target)) return at + ": unresolved " + *ref;
    return schemaViolation(doc, doc.at(target), value, at);
  }
  if (const nlohmann::json* type = memberAt(schema, "type")) {
    auto fits = [&](const std::string& name) {
      return (name == "object" && value.is_object()) || (name == "array" && value.is_array()) ||
             (name == "string" && value.is_string()) || (name == "integer" && value.is_number_integer()) ||
             (name == "number" && value.is_number()) || (name == "boolean" && value.is_boolean()) ||
             (name == "null" && value.is_null());
    };
    bool any = false;
    for (const auto& name : type->is_array() ? *type : nlohmann::json::array({*type})) any = any || fits(name);
    if (!any) return at + ": not " + type->dump();
  }
  if (const nlohmann::json* allowed = arrayAt(schema, "enum")) {
    if (std::find(allowed->begin(), allowed->end(), value) == allowed->end()) return at + ": not in " + allowed->dump();
  }
  if (value.is_object()) {
    if (const nlohmann::json* required = arrayAt(schema, "required")) {
      for (const auto& name : *required) {
        if (!value.contains(name.get<std::string>())) return at + ": missing " + name.get<std::string>();
      }
    }
    if (const nlohmann::json* properties = objectAt(schema, "properties")) {
      for (const auto& [name, member] : properties->items()) {
        if (!value.contains(name)) continue;
        if (auto bad = schemaViolation(doc, member, value[name], at + "." + name)) return bad;
      }
    }
  }
  if (value.is_array()) {
    if (const nlohmann::json* items = objectAt(schema, "items")) {
      for (size_t i = 0; i < value.size(); ++i) {
        if (auto bad = schemaViolation(doc, *items, value[i], at + "[" + std::to_string(i) + "]")) return bad;
      }
    }
  }
  return std::nullopt;
}

/** The document as the contract tests keep it (QUILLON_SOURCE_DIR names the source tree). */
inline const nlohmann::json& openApi() {
  static const nlohmann::json kDoc = [] {
    std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/tests/contract/deriv-schemas/rest-api-openapi.json");
    std::stringstream text;
    text << in.rdbuf();
    return parseJson(text.str()).value_or(nlohmann::json());
  }();
  return kDoc;
}

}  // namespace quillon::testing
