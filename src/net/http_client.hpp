// The HTTP client on libcurl, compiled into the net module only. Everything outside the module
// reaches it through `net::perform` (http.hpp).
#pragma once

#include "net/http.hpp"

namespace pavix::net {

// Sends the request and returns the reply, whatever its status; throws HttpError when there is
// no reply (see http.hpp for the request's rules).
HttpResponse perform_request(const HttpRequest& request);

}  // namespace pavix::net
