#pragma once
#include "server/route_table.hpp"

namespace http {

// Routes of the pages a visitor meets around an upload. Run on worker threads.
server::RouteOutcome RootRoute(const server::Request& request);
server::RouteOutcome IconRoute(const server::Request& request);
server::RouteOutcome SuccessRoute(const server::Request& request);
server::RouteOutcome BatchFinishedRoute(const server::Request& request);
server::RouteOutcome PasswordRoute(const server::Request& request);

}  // namespace http
