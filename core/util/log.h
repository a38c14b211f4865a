// Diagnostic log lines on the error stream. Every line carries its module's tag
// ("[Quillon] ", "[DerivWS]", "[PriceFeed]", …); no line ever carries a secret.
// Debug lines appear only when QUILLON_DEBUG is set in the environment.
#pragma once

#include <string>

namespace quillon {

void logWarn(const std::string& line);
void logDebug(const std::string& line);

}  // namespace quillon
