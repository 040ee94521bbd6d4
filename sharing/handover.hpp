#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

// A second start of the program from the same folder hands its paths to the running one and
// exits, so "Send to" and a shortcut share into the running server. The running program
// keeps its port and a random secret in ".lanxfer-handover" beside it (readable by its user
// only on Linux); the second start reads it and posts the paths over loopback:
//   POST /zhuanjiao   X-Handover-Secret: SECRET   body: the paths, GBK, one a line
// The route answers only a loopback client with the secret: a phone on the LAN can neither
// read the file nor reach the route from outside 127.0.0.1, and a web page on the PC cannot
// read the secret nor send the header without a preflight that nothing answers.

namespace sharing {

constexpr std::string_view kHandOverRouteText = "POST /zhuanjiao HTTP/1.1";
/// The most bytes of paths one hand-over carries.
constexpr std::size_t kMaxHandOverBytes = 1024 * 1024;

/// Writes the hand-over file for this run, naming `port`. Called whenever the server starts
/// listening. Thread safe.
void PublishHandOver(std::uint16_t port);

/// Removes the hand-over file if it is still this run's. At exit.
void WithdrawHandOver();

/// Hands `gbk_paths` to a program already running from this folder. True when it took them;
/// false when none runs (no file, nobody answering, a refusal).
bool HandOverToRunning(const std::vector<std::string>& gbk_paths);

/// The paths of a hand-over body, one a line (CR LF or LF), empty lines left out.
std::vector<std::string> SplitPaths(std::string_view body);

/// POST /zhuanjiao: shares the paths of a loopback client that knows the secret.
http::RouteOutcome HandOverRoute(const http::Request& request);

}  // namespace sharing
