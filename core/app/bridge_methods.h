// BridgeMethods is the table of operations the page may call on the core, by
// `area.operation` name (`broker.beginLogin`, `market.subscribeCandles`). Each
// takes the call's JSON parameters and completes with a JSON value or an Error.
// Owned by ClientCore; main thread only.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/util/json_read.h"
#include "core/util/log.h"

namespace quillon {

class BridgeMethods {
 public:
  using Method = std::function<Task<nlohmann::json>(const nlohmann::json& params)>;

  void add(const std::string& name, Method method) { methods_[name] = std::move(method); }
  bool has(const std::string& name) const { return methods_.count(name) > 0; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, method] : methods_) out.push_back(name);
    return out;
  }

  /**
   * Runs a method. An unknown name fails with code "UnknownMethod", params that are
   * not an object (null reads as an empty one) with "InvalidArgs", and a method that
   * throws with "InternalError": this is where the page's calls enter the core, and
   * no exception may travel on into the web view's C callback.
   */
  Task<nlohmann::json> call(const std::string& name, const nlohmann::json& params) const {
    auto found = methods_.find(name);
    if (found == methods_.end()) {
      return readyTask<nlohmann::json>(Error::make("UnknownMethod", "unknown method `" + name + "`"));
    }
    auto object = objectParams(params);
    if (!object) return readyTask<nlohmann::json>(object.error());
    Method method = found->second;
    try {
      return method(object.value());
    } catch (const std::exception& failure) {
      logWarn("[Bridge] " + name + " failed: " + failure.what());
    } catch (...) {
      logWarn("[Bridge] " + name + " failed");
    }
    return readyTask<nlohmann::json>(Error::make("InternalError", "the operation failed unexpectedly"));
  }

 private:
  std::map<std::string, Method> methods_;
};

}  // namespace quillon
