/*
 * Sends one HTTP request through libcurl and returns the reply, or throws an HttpError whose
 * message has the URL's secrets cut out. perform_request first checks the method, headers and URL,
 * then builds one easy handle whose callbacks share a Transfer record on its stack. on_header
 * collects the final reply's status reason and headers, on_body keeps the body in memory or
 * streams it into a DownloadFile, and on_progress aborts on a stop request or a stalled transfer.
 * The body is raw bytes, a URL-encoded form, or a multipart form whose files are read from
 * descriptors opened beforehand.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/stop_flag.hpp"
#include "storage/logger.hpp"
#include "util/atomic_file.hpp"
#include "util/system_error.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace pavix::net {
namespace fs = std::filesystem;
namespace {

// Passed to CURLOPT_MAXREDIRS and repeated in the message when the limit is exceeded.
constexpr long kMaxRedirects = 10;
// What counts as progress against the idle time-out.
constexpr curl_off_t kProgressBytes = 1024;

// call_once keeps two threads making their first request at the same time from both running the
// process-wide libcurl setup.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Marked noreturn so a check can end its branch with it; every error it raises is found before the
// easy handle exists, so nothing has been sent.
[[noreturn]] void invalid(const std::string& message) {
  throw HttpError(HttpErrorKind::invalid_request, message);
}

// ---------------------------------------------------------------------------------------------
// What may be sent.

// RFC 9110 token characters, the only ones a method or a header name may hold.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // The c != 0 guard matters: strchr also matches the terminating NUL, so without it a NUL byte
    // would pass as a token character.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

// The explicit length of 3 puts the NUL in the set; a plain "\r\n\0" literal would stop at the NUL
// and check only CR and LF.
bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void check_headers(const std::vector<Header>& headers) {
  for (const Header& h : headers) {
    // The name is left out of the message when it is malformed: it may hold anything.
    if (!is_token(h.name)) invalid("invalid header name: only letters, digits and !#$%&'*+-.^_`|~");
    // A CR or LF in a value could start a second header line; the name can be printed here because
    // it has already passed is_token.
    if (has_line_break_or_nul(h.value)) {
      invalid(fmt::format("the value of header {} holds a line break or NUL character", h.name));
    }
  }
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Gives "" when the part is absent or cannot be read, so callers treat a missing host, port or
// query as empty; libcurl's copy is freed after it is copied into the string.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string value = text;
  curl_free(text);
  return value;
}

// The scheme a URL text begins with ("" when it has none).
std::string leading_scheme(std::string_view text) {
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

struct CheckedUrl {
  UrlHandle handle;
  std::string scheme;
  std::string host;  // with the port when one is given
  // Pieces of the URL that an error message must not repeat: the whole URL, its password, path
  // and query (a bot token or a webhook secret travels in the path).
  std::vector<std::string> secrets;
};

CheckedUrl check_url(const std::string& text) {
  if (has_line_break_or_nul(text)) {
    invalid("invalid URL: it holds a line break or NUL character");
  }
  std::string scheme = leading_scheme(text);
  if (scheme.empty())
    invalid("invalid URL: it has no scheme (it must begin with http:// or https://)");
  // The scheme is refused on the raw text before libcurl parses it, so the message can name
  // exactly what the caller wrote.
  if (scheme != "http" && scheme != "https") {
    invalid(fmt::format("unsupported URL scheme '{}': only http and https are allowed", scheme));
  }
  CheckedUrl checked;
  checked.handle.reset(curl_url());
  if (!checked.handle) throw HttpError(HttpErrorKind::invalid_request, "out of memory");
  // CURLU_URLENCODE lets libcurl percent-encode characters such as spaces instead of rejecting the
  // URL.
  CURLUcode rc = curl_url_set(checked.handle.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE);
  if (rc != CURLUE_OK) invalid(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  checked.scheme = url_part(checked.handle.get(), CURLUPART_SCHEME);
  checked.host = url_part(checked.handle.get(), CURLUPART_HOST);
  if (checked.host.empty()) invalid("invalid URL: it has no host");
  if (std::string port = url_part(checked.handle.get(), CURLUPART_PORT); !port.empty()) {
    checked.host += ":" + port;
  }
  // Both the text as given and libcurl's normalised form are kept, since an error message may
  // quote either and they can differ in encoding.
  checked.secrets.push_back(text);
  checked.secrets.push_back(url_part(checked.handle.get(), CURLUPART_URL));
  checked.secrets.push_back(url_part(checked.handle.get(), CURLUPART_PASSWORD));
  std::string path = url_part(checked.handle.get(), CURLUPART_PATH);
  // A bare "/" is not treated as secret: redacting it would cut every slash out of the message.
  if (path != "/") checked.secrets.push_back(path);
  checked.secrets.push_back(url_part(checked.handle.get(), CURLUPART_QUERY));
  return checked;
}

// The message with every secret piece of the URL cut out.
std::string scrubbed(std::string message, const std::vector<std::string>& secrets) {
  // The whole URL comes first, so its pieces are redacted afterwards only where they appear on
  // their own; empty pieces are skipped because find("") matches at every position and the loop
  // would never end.
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at)) {
      message.replace(at, secret.size(), "[redacted]");
      // Steps past the ten characters of "[redacted]" so the search resumes after the replacement
      // rather than inside it.
      at += 10;
    }
  }
  return message;
}

// ---------------------------------------------------------------------------------------------
// Files.

// A file part, open for the life of the request.
struct OpenFilePart {
  // The descriptor stays open until the request ends; size is the byte count libcurl is told to
  // send for the part.
  UniqueFd fd;
  curl_off_t size = 0;
};

OpenFilePart open_file_part(const fs::path& path) {
  OpenFilePart part;
  // O_CLOEXEC keeps the descriptor out of any program the process starts while the request runs.
  part.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (part.fd.get() < 0) {
    throw HttpError(HttpErrorKind::file,
                    fmt::format("cannot read {}: {}", path.string(), system_error_text(errno)));
  }
  struct stat st {};
  if (::fstat(part.fd.get(), &st) != 0) {
    throw HttpError(HttpErrorKind::file,
                    fmt::format("cannot read {}: {}", path.string(), system_error_text(errno)));
  }
  // Only a regular file's fstat size is a byte count that can be announced up front; a pipe or
  // device is refused.
  if (!S_ISREG(st.st_mode)) {
    throw HttpError(HttpErrorKind::file,
                    fmt::format("cannot read {}: not a regular file", path.string()));
  }
  part.size = static_cast<curl_off_t>(st.st_size);
  return part;
}

// Retries a read interrupted by a signal; 0 at end of file ends the part, and any other read error
// aborts the transfer.
size_t read_file_part(char* buffer, size_t size, size_t count, void* user) {
  auto* part = static_cast<OpenFilePart*>(user);
  for (;;) {
    ssize_t n = ::read(part->fd.get(), buffer, size * count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return CURL_READFUNC_ABORT;
  }
}

// Lets libcurl rewind a part when it has to send the body again.
int seek_file_part(void* user, curl_off_t offset, int origin) {
  auto* part = static_cast<OpenFilePart*>(user);
  return ::lseek(part->fd.get(), static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                         : CURL_SEEKFUNC_OK;
}

// The download target: a temporary file beside it (its folders created first), renamed over it
// by `commit` and removed when the transfer fails. File errors are the request's file errors.
class DownloadFile {
 public:
  // A bare file name has no parent path, so its folder is the working directory.
  explicit DownloadFile(const fs::path& target) {
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      throw HttpError(HttpErrorKind::file,
                      fmt::format("cannot write {}: {}", target.string(), ec.message()));
    }
    // Created inside as_file_error so a failure to open the writer reaches the caller as an
    // HttpError of kind file.
    as_file_error([&] { writer_.emplace(target, 0666, "part"); });
  }

  void write(const char* data, size_t size) {
    as_file_error([&] { writer_->write(std::string_view(data, size)); });
  }
  void commit() {
    as_file_error([&] { writer_->commit(); });
  }

 private:
  // Passes an HttpError through unchanged and turns any other Error into kind file; other
  // exceptions go on to on_body, which catches them.
  template <typename Step>
  static void as_file_error(Step step) {
    try {
      step();
    } catch (const HttpError&) {
      throw;
    } catch (const Error& e) {
      throw HttpError(HttpErrorKind::file, e.what());
    }
  }

  // Optional because it can only be built once the folders exist, inside the constructor body.
  std::optional<AtomicFileWriter> writer_;
};

// ---------------------------------------------------------------------------------------------
// The exchange.

std::string_view standard_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Content";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string trimmed(std::string_view text) {
  return std::string(trim_blanks(text));
}

// Shared by the three callbacks through their user pointer; it lives on perform_request's stack,
// which outlasts curl_easy_perform.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  CURL* curl = nullptr;
  std::optional<DownloadFile> file;
  // A callback must not throw through libcurl, so on_body records its error here and returns 0;
  // perform_request rethrows it once the transfer has ended.
  std::optional<HttpError> write_error;
  // When the transfer last made progress (kProgressBytes more moved either way), how much had
  // moved then, and whether the idle limit ran out or a stop was asked for.
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  curl_off_t bytes_at_progress = 0;
  bool idle_expired = false;
  bool stopped = false;
};

// Aborts the transfer when the process is asked to stop (the daemon shutting down), and once it
// has made no progress for the idle time-out: a server that trickles a byte now and then is
// stalled as much as one that sends nothing. (libcurl's own low-speed limit judges a speed
// averaged over a few seconds, which a burst now and then keeps up.)
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  // The stop request is checked first, so it works even when no idle limit is set.
  if (stop_requested()) {
    transfer->stopped = true;
    return 1;
  }
  if (transfer->request->idle_timeout.count() <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  // With a 5000 ms idle limit: at 300 bytes moved nothing changes; at 1400 the mark moves to 1400,
  // so the next progress needs 2424, and if 5 s pass before that the transfer is aborted.
  if (downloaded + uploaded - transfer->bytes_at_progress >= kProgressBytes) {
    transfer->bytes_at_progress = downloaded + uploaded;
    transfer->last_progress = now;
    return 0;
  }
  if (now - transfer->last_progress >= transfer->request->idle_timeout) {
    transfer->idle_expired = true;
    return 1;
  }
  return 0;
}

// Called for each header line, the status line and the closing blank line included; the blank line
// has no colon and is ignored.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  HttpResponse& response = *transfer->response;
  if (line.starts_with("HTTP/")) {
    // A new reply begins (after a redirect or an interim 1xx): only the last one counts.
    response.headers.clear();
    response.reason.clear();
    std::size_t code_at = line.find(' ');
    if (code_at != std::string_view::npos) {
      // For "HTTP/1.1 404 Not Found\r\n" the spaces are at 8 and 12, and trimming the rest gives
      // "Not Found"; "HTTP/1.1 200\r\n" has no second space, so the reason stays empty.
      std::size_t reason_at = line.find(' ', code_at + 1);
      if (reason_at != std::string_view::npos)
        response.reason = trimmed(line.substr(reason_at + 1));
    }
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Split at the first colon only, so a value such as a Location URL keeps its own colons.
    response.headers.push_back({trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1))});
  }
  // Returning anything other than the full length would make libcurl abort the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const HttpRequest& request = *transfer->request;
  HttpResponse& response = *transfer->response;
  if (request.download_to) {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    // The status is read for each chunk; a body of an error status falls through to memory, under
    // max_body_bytes, and no file is created.
    if (status < 400) {
      try {
        // The target's folders and temporary file appear only once a body chunk of a non-error
        // reply arrives.
        if (!transfer->file) transfer->file.emplace(*request.download_to);
        transfer->file->write(data, length);
        response.downloaded_bytes += length;
        return length;
      } catch (const HttpError& e) {
        transfer->write_error = e;
        // Returning fewer bytes than were given makes libcurl abort; the recorded error then
        // replaces libcurl's own message.
        return 0;
      } catch (const std::exception& e) {
        // Nothing may unwind through libcurl's C frames.
        transfer->write_error = HttpError(HttpErrorKind::file, e.what());
        return 0;
      }
    }
  }
  // With the 64 MiB limit (67108864 bytes), a body of 67108000 bytes followed by a 1000-byte chunk
  // fails the request.
  if (response.body.size() + length > request.max_body_bytes) {
    transfer->write_error =
        HttpError(HttpErrorKind::transfer,
                  fmt::format("the reply is larger than {} bytes", request.max_body_bytes));
    return 0;
  }
  response.body.append(data, length);
  return length;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Any code not listed, a callback's abort among them, is a transfer error; perform_request
// overrides the kind for an idle time-out.
HttpErrorKind error_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return HttpErrorKind::connection;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpErrorKind::tls;
    case CURLE_READ_ERROR:
      return HttpErrorKind::file;
    default:
      return HttpErrorKind::transfer;
  }
}

// Joins name=value pairs with '&', each side percent-encoded: {a: "x y"}, {b: "1&2"} gives
// "a=x%20y&b=1%262".
std::string url_encoded(CURL* curl, const std::vector<FormField>& form) {
  std::string encoded;
  for (const FormField& field : form) {
    if (!encoded.empty()) encoded += '&';
    char* name = curl_easy_escape(curl, field.name.data(), static_cast<int>(field.name.size()));
    char* value = curl_easy_escape(curl, field.value.data(), static_cast<int>(field.value.size()));
    // Both are freed whichever one failed; curl_free accepts a null pointer.
    if (!name || !value) {
      curl_free(name);
      curl_free(value);
      throw HttpError(HttpErrorKind::invalid_request, "out of memory");
    }
    encoded += name;
    encoded += '=';
    encoded += value;
    curl_free(name);
    curl_free(value);
  }
  return encoded;
}

}  // namespace

HttpResponse perform_request(const HttpRequest& request) {
  global_init();
  if (!is_token(request.method)) invalid("invalid HTTP method: only letters and token characters");
  check_headers(request.headers);
  CheckedUrl url = check_url(request.url);
  // Checked before anything is set up, so a request carrying both never reaches libcurl.
  if (request.body && (!request.form.empty() || !request.files.empty())) {
    invalid("a request has either a body or a form, not both");
  }

  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError(HttpErrorKind::transfer, "cannot start an HTTP transfer");
  CURL* c = curl.get();
  HttpResponse response;
  Transfer transfer;
  transfer.request = &request;
  transfer.response = &response;
  transfer.curl = c;
  // Zeroed so that after a failure an empty buffer can be told from a message libcurl wrote.
  char error_text[CURL_ERROR_SIZE] = {};

  // libcurl reuses the parsed handle, so it sends the very URL that was checked; url stays alive
  // until the function returns.
  curl_easy_setopt(c, CURLOPT_CURLU, url.handle.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // Keeps libcurl from using signals for its time-outs, which a process with several threads
  // cannot rely on.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // VERIFYHOST 2 requires the certificate to name the host, on top of a trusted chain.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // HTTP/1.1 status lines carry the reason phrase that on_header reads.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "pavix");
  // An empty string offers every encoding libcurl can decode, so on_body sees decoded bytes and
  // max_body_bytes limits the decoded size.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // Without this libcurl never calls on_progress, and neither the stop request nor the idle limit
  // would take effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  // When both are set, basic authentication wins and the bearer token is not sent.
  if (request.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.basic_auth->user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
  } else if (request.bearer_token) {
    if (has_line_break_or_nul(*request.bearer_token)) {
      invalid("the bearer token holds a line break or NUL character");
    }
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // curl_slist_append returns null on failure and leaves the old list intact, so ownership moves
  // to the returned list only on success and the old list is still freed when the throw unwinds.
  auto add_header = [&](const std::string& line) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    if (!list) throw HttpError(HttpErrorKind::invalid_request, "out of memory");
    headers.release();
    headers.reset(list);
  };
  for (const Header& h : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // No "Expect: 100-continue" round trip before a large body.
  if (!find_header(request.headers, "Expect")) add_header("Expect:");
  // libcurl keeps the pointer rather than a copy, so the list must live until the transfer ends,
  // as this local does.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // Each part sits behind its own unique_ptr so the address handed to libcurl stays put while the
  // vector grows.
  std::vector<std::unique_ptr<OpenFilePart>> open_parts;
  const bool has_body = request.body || !request.form.empty() || !request.files.empty();
  if (!request.files.empty()) {
    mime.reset(curl_mime_init(c));
    for (const FormField& field : request.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, field.name.c_str());
      curl_mime_data(part, field.value.data(), field.value.size());
    }
    for (const FilePart& file : request.files) {
      // Opening every file here makes an unreadable file fail the request before any byte is sent.
      auto open = std::make_unique<OpenFilePart>(open_file_part(file.path));
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, file.field.c_str());
      std::string filename = file.filename.empty() ? file.path.filename().string() : file.filename;
      curl_mime_filename(part, filename.c_str());
      curl_mime_type(
          part, file.content_type.empty() ? "application/octet-stream" : file.content_type.c_str());
      // No free function is given, since the descriptors belong to open_parts.
      curl_mime_data_cb(part, open->size, &read_file_part, &seek_file_part, nullptr, open.get());
      open_parts.push_back(std::move(open));
    }
    // In a multipart request the plain form fields travel as parts of their own, ahead of the
    // files.
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (!request.form.empty()) {
    std::string encoded = url_encoded(c, request.form);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(encoded.size()));
    // The size is set before COPYPOSTFIELDS so libcurl copies exactly that many bytes, letting the
    // local string go out of scope.
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, encoded.c_str());
  } else if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // libcurl does not copy this body, so the request must outlive the transfer; the explicit size
    // lets the body hold NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  }

  // HEAD asks for no body; with a body libcurl posts by default, so any other method such as PUT
  // replaces the name; a body-less POST sends length 0; any other body-less method but GET, such
  // as DELETE, is named as given.
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    if (request.method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // Blocks until the exchange ends; every callback runs in this thread meanwhile.
  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // The recorded callback error explains the abort better than libcurl's generic code, so it
    // wins.
    if (transfer.write_error) throw *transfer.write_error;
    std::string message;
    HttpErrorKind kind = error_kind(code);
    // A stop leaves the kind that error_kind gives an aborted transfer, transfer; an idle abort is
    // turned into timeout.
    if (transfer.stopped) {
      message = "stopped before the transfer completed";
    } else if (transfer.idle_expired) {
      kind = HttpErrorKind::timeout;
      message = fmt::format("the transfer stalled: less than {} bytes moved in {} ms",
                            kProgressBytes, request.idle_timeout.count());
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      message = "refused a redirect to a URL that is not http or https";
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
      message = fmt::format("more than {} redirects", kMaxRedirects);
    } else {
      // libcurl's own text may quote the URL, hence the scrubbing below for both the log and the
      // exception.
      message = error_text[0] ? trimmed(error_text) : curl_easy_strerror(code);
    }
    // Only the method, scheme and host are logged, never the path, query or credentials.
    logger().debug("HTTP {} {}://{} failed: {}", request.method, url.scheme, url.host,
                   scrubbed(message, url.secrets));
    throw HttpError(kind, scrubbed(message, url.secrets));
  }

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (response.reason.empty()) response.reason = standard_reason(response.status);
  // Only a successful reply replaces the target; after an error status or a thrown exception it is
  // never renamed over.
  if (request.download_to && response.status < 400) {
    // An empty reply still makes a (empty) file.
    if (!transfer.file) transfer.file.emplace(*request.download_to);
    transfer.file->commit();
  }
  logger().debug("HTTP {} {}://{} answered {}", request.method, url.scheme, url.host,
                 response.status);
  return response;
}

}  // namespace pavix::net
