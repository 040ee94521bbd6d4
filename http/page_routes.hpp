#pragma once
#include "http/request.hpp"

namespace http {

// Routes of the pages a visitor meets around an upload. Run on worker threads.
http::RouteOutcome RootRoute(const http::Request& request);
http::RouteOutcome IconRoute(const http::Request& request);
http::RouteOutcome SuccessRoute(const http::Request& request);
http::RouteOutcome BatchFinishedRoute(const http::Request& request);
http::RouteOutcome PasswordRoute(const http::Request& request);

}  // namespace http
