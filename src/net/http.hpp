// HTTP requests for every part of the program. The client itself (libcurl) lives in the net
// module, so that the executable never loads libcurl unless a request is made; the core calls
// it with `net::perform`, the module's own code calls `net::perform_request` (http_client.hpp).
//
// Only http and https URLs are accepted, also when following redirects, and TLS is always
// verified. Nothing here logs a URL's credentials, a header's value or a token.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/modules.hpp"
#include "util/errors.hpp"

namespace pavix::net {

struct Header {
  std::string name;
  std::string value;
};

struct FormField {
  std::string name;
  std::string value;
};

// A file sent as one part of a multipart form. It is opened when the request is sent, and a
// file that cannot be read fails the request before anything is sent.
struct FilePart {
  std::string field;
  std::filesystem::path path;
  // The name the server sees; the path's own file name when empty.
  std::string filename;
  // "application/octet-stream" when empty.
  std::string content_type;
};

struct BasicAuth {
  std::string user;
  std::string password;
};

// The value of the first header of that name, matched without regard to case.
inline std::optional<std::string> find_header(const std::vector<Header>& headers,
                                              std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const Header& h : headers) {
    if (h.name.size() != name.size()) continue;
    std::size_t i = 0;
    while (i < name.size() && lower(h.name[i]) == lower(name[i])) ++i;
    if (i == name.size()) return h.value;
  }
  return std::nullopt;
}

struct HttpRequest {
  // An HTTP token, sent as given ("GET", "POST", "PATCH", ...).
  std::string method = "GET";
  // An absolute http:// or https:// URL; anything else is refused, nothing is guessed.
  std::string url;
  // Names must be HTTP tokens; names and values must not hold CR, LF or NUL.
  std::vector<Header> headers;

  // The body, one kind at most: `body` as given (set its Content-Type in `headers`); or a form,
  // URL-encoded from `form`, multipart from `form` and `files` when `files` is non-empty.
  std::optional<std::string> body;
  std::vector<FormField> form;
  std::vector<FilePart> files;

  std::optional<BasicAuth> basic_auth;
  std::optional<std::string> bearer_token;

  // Time to connect; the whole exchange (zero: no limit); the longest stretch in which the
  // transfer makes no progress (less than 1 KiB moves either way), waiting for the reply
  // included (zero: no limit). Running out of any of them is an HttpError of kind `timeout`.
  // A stop request (stop_flag.hpp) ends any transfer with an HttpError of kind `transfer`.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds idle_timeout{0};

  // Redirects are followed only to http and https URLs, at most ten of them.
  bool follow_redirects = false;

  // When set, the body of a reply with a status below 400 is streamed into a temporary file
  // beside this path (its folders are created) and renamed over it once the whole reply has
  // arrived, so a failed transfer never touches an existing file; an existing file keeps its
  // permission bits. The body of an error status is kept in `HttpResponse::body` instead and the
  // file is left alone.
  std::optional<std::filesystem::path> download_to;

  // A reply body held in memory beyond this many bytes fails the request.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

struct HttpResponse {
  int status = 0;
  // The reason phrase of the status line, or the standard one when the server sent none.
  std::string reason;
  // The final reply's headers in the order received (those of redirects are dropped).
  std::vector<Header> headers;
  // The body; empty when it went to `download_to`.
  std::string body;
  // Bytes written to `download_to`.
  std::uint64_t downloaded_bytes = 0;

  // The first header of that name, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

inline std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

enum class HttpErrorKind {
  invalid_request,  // bad URL, scheme, method or header: nothing was sent
  timeout,
  connection,  // name resolution, refused or reset connection
  tls,
  transfer,  // the reply broke off or could not be read
  file,      // a file part or the download target could not be read or written
};

// A request that produced no HTTP reply. The message never contains the URL's path, query or
// credentials, nor any header value.
struct HttpError : Error {
  HttpError(HttpErrorKind kind, const std::string& message) : Error(message), kind(kind) {}
  HttpErrorKind kind;
};

// The net module's request function (perform_request in http_client.hpp).
inline constexpr ModuleFunction<HttpResponse(const HttpRequest&)> kHttpRequest{Module::net,
                                                                               "http_request"};

// Sends the request through the net module (loaded on first use) and returns the reply, whatever
// its status. Throws HttpError when there is no reply, CapabilityError when the module is not
// installed.
inline HttpResponse perform(const HttpRequest& request) {
  static const auto function = ModuleLoader::instance().function(kHttpRequest);
  return function(request);
}

}  // namespace pavix::net
