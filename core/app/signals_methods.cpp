/*
 * Registers the Signals screen's bridge methods and builds the bot models list from
 * strategyModels(). Each method forwards to the shared SignalsBoard and answers at once with a
 * ready task.
 */
#include "core/app/signals_methods.h"

#include "core/automation/bot_params.h"

namespace quillon {

void addSignalsMethods(BridgeMethods& methods, SignalsBoard& board, std::function<double()> configVersion) {
  // configVersion is called when the page opens the screen, not at registration, so each open uses
  // the version the session knows then.
  methods.add("signals.open", [&board, configVersion](const nlohmann::json&) {
    board.open(configVersion());
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("signals.close", [&board](const nlohmann::json&) {
    board.close();
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("signals.retry", [&board](const nlohmann::json&) {
    board.retry();
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("signals.subscribe", [&board](const nlohmann::json& params) {
    auto sku = textArg(params, "sku");
    // A missing or non-text sku fails before the board is touched. A sku the board refuses returns
    // the board's own error.
    if (!sku) return readyTask<nlohmann::json>(sku.error());
    Status started = board.subscribe(sku.value());
    if (!started) return readyTask<nlohmann::json>(started.error());
    return readyTask(nlohmann::json(nullptr));
  });
  methods.add("bots.models", [](const nlohmann::json&) { return readyTask(botModelsJson()); });
}

nlohmann::json botModelsJson() {
  nlohmann::json models = nlohmann::json::array();
  for (const auto& model : strategyModels()) {
    nlohmann::json params = nlohmann::json::array();
    for (const auto& param : model.params) {
      // A parameter without a minimum sends null rather than leaving the key out, so every param
      // object carries the same six keys.
      params.push_back({{"name", param.name},
                        {"label", param.label},
                        {"kind", param.kind},
                        {"minimum", param.minimum ? nlohmann::json(*param.minimum) : nlohmann::json(nullptr)},
                        {"choices", param.choices},
                        {"default", param.defaultValue}});
    }
    models.push_back({{"type", model.type}, {"label", model.label}, {"params", params}});
  }
  return models;
}

}  // namespace quillon
