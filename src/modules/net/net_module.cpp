// The net module: libcurl stays in this shared library, loaded the first time a request is made.
// It serves the messaging and web actions and, for the core, the HTTP client itself.
#include "actions/messaging/messaging_actions.hpp"
#include "engine/module_abi.hpp"
#include "net/http_client.hpp"

namespace pavix::net {
namespace {

const ModuleHandlerEntry kHandlers[] = {
    PAVIX_HANDLER(send_email),           PAVIX_HANDLER(send_slack),   PAVIX_HANDLER(send_discord),
    PAVIX_HANDLER(send_telegram),        PAVIX_HANDLER(http_request), PAVIX_HANDLER(download_file),
    PAVIX_HANDLER(check_website_status),
};

const ModuleFunctionEntry kFunctions[] = {
    PAVIX_MODULE_FUNCTION(kHttpRequest, &perform_request),
};

}  // namespace
}  // namespace pavix::net

PAVIX_DEFINE_MODULE(net, pavix::net::kHandlers, pavix::net::kFunctions)
