// The application's fixed identity, shared by the window, the bus guard, the data
// folder and the keyring.
#pragma once

namespace quillon::identity {

inline constexpr const char* kProductName = "Quillon";
inline constexpr const char* kVersion = "0.3.0";
inline constexpr const char* kIdentifier = "com.quillon.app";
inline constexpr const char* kDescription = "Quillon — synthetic indices trading platform";
inline constexpr const char* kDeepLinkScheme = "quillon";
inline constexpr const char* kMainWindowLabel = "main";

}  // namespace quillon::identity
