// The net module: libcurl stays in this shared library, loaded the first time a request is made.
// It serves the messaging and web actions and, for the core, the HTTP client itself.
#include "actions/messaging/messaging_actions.hpp"
#include "engine/module_abi.hpp"
#include "net/http_client.hpp"

namespace pavix::net {
namespace {

const ModuleHandlerEntry kHandlers[] = {
    {"send_email", &send_email},
    {"send_slack", &send_slack},
    {"send_discord", &send_discord},
    {"send_telegram", &send_telegram},
    {"http_request", &pavix::http_request},
    {"download_file", &download_file},
    {"check_website_status", &check_website_status},
};

constexpr HttpRequestFunction kHttpRequestImpl = &perform_request;

const ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(kHttpRequestFunction, kHttpRequestImpl),
};

}  // namespace
}  // namespace pavix::net

PAVIX_DEFINE_MODULE(pavix::net::kModuleName, pavix::net::kHandlers, pavix::net::kFunctions)
