// The program's fixed configuration: identity, the one window, the page's
// content-security policy. Built in; nothing here changes at run time.
#pragma once

#include <string_view>

namespace varnoke {

inline constexpr std::string_view kAppIdentifier = "com.varnoke.research";
inline constexpr std::string_view kProductName = "Varnoke Research";
inline constexpr std::string_view kAppVersion = "0.6.0";
inline constexpr std::string_view kAppDescription = "Varnoke Research desktop client";
inline constexpr std::string_view kPackageName = "varnoke-research";
inline constexpr std::string_view kHomeFolderName = "research-v1";
inline constexpr std::string_view kHomeVariable = "VARNOKE_RESEARCH_HOME";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kStartPage = "/index.html";
inline constexpr int kWindowWidthPx = 1440;
inline constexpr int kWindowHeightPx = 900;
inline constexpr int kWindowMinWidthPx = 960;
inline constexpr int kWindowMinHeightPx = 640;

// The window serves the page from varnoke://app/; the command channel is the
// web view's script-message handler, so the scheme stands in for the shell's
// custom-protocol, asset and command-channel sources.
inline constexpr std::string_view kAppScheme = "varnoke";
inline constexpr std::string_view kAppOrigin = "varnoke://app";

// Eight directives, in the fixed order.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' varnoke:; "
    "script-src 'self'; "
    "style-src 'self'; "
    "img-src 'self' varnoke: varnoke://app data:; "
    "connect-src 'self' varnoke: varnoke://app http://127.0.0.1:* http://localhost:* https:; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'self'";

// Exit code of every start-up failure.
inline constexpr int kStartupFailureExitCode = 101;

}  // namespace varnoke
