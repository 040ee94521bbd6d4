#pragma once
#include <string>

namespace app {

/// The caption before startup names the configured port.
std::string CaptionFor(const std::string& port_text);

/// The window's creation handler: server, configuration, listening, whitelist, addresses.
void OnWindowCreated();

/// Reads 白名单.txt beside the program and replaces the whitelist with its lines.
void ReloadWhitelist();

}  // namespace app
