/*
 * Masks secrets before a request goes to the AI service, reports when the net module that carries
 * the AI client is missing, and reads the decodable start of a text file, keeping a partial UTF-8
 * sequence from one read block to the next.
 */
#include "actions/common/ai_service.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "engine/modules.hpp"
#include "util/digest.hpp"
#include "util/secrets.hpp"
#include "util/system_error.hpp"
#include "util/utf8.hpp"

namespace pavix {
namespace {

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes 0x80–0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5 and above all give 0,
  // and the caller skips such bytes one at a time. For example, 0xE2 gives 3.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string without_secrets(std::string text, const std::string& api_key, const Json& settings) {
  // Secret values from the settings are masked first, then the API key itself is replaced with
  // kMaskedValue.
  text = without_secret_values(std::move(text), settings);
  return without_secret(std::move(text), api_key, kMaskedValue);
}

}  // namespace

std::optional<std::string> missing_ai_client(std::string_view purpose) {
  auto problem = ModuleLoader::instance().problem(Module::net);
  if (!problem) return std::nullopt;
  return fmt::format("The AI service client is required {} but it is not installed: {}", purpose,
                     problem->message());
}

std::string ask_ai_service(const std::string& api_key, ai::MessageRequest request,
                           const Json& settings) {
  // The system prompt is optional and is masked only when present.
  if (request.system) request.system = without_secrets(*request.system, api_key, settings);
  request.user_message = without_secrets(std::move(request.user_message), api_key, settings);
  return ai::MessagesClient(api_key).create_message(request);
}

std::string text_file_start(const std::filesystem::path& path, std::size_t max_characters) {
  UniqueFd fd = open_regular_file(path);
  std::string text;
  std::string pending;
  std::size_t characters = 0;
  char block[8192];
  bool end = false;
  // With max_characters zero the loop never runs, nothing is read, and "" comes back. The count is
  // of code points, not bytes.
  while (!end && characters < max_characters) {
    ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(system_failure_text("read", path, errno));
    }
    end = n == 0;
    pending.append(block, static_cast<std::size_t>(n));
    std::size_t i = 0;
    while (i < pending.size() && characters < max_characters) {
      const std::size_t length = sequence_length(static_cast<unsigned char>(pending[i]));
      if (length == 0) {
        ++i;
      } else if (i + length > pending.size()) {
        // Example: a block ending after 0xE2 0x82 stops here and keeps both bytes in pending for
        // the next block. At end of file the lone lead byte is dropped instead, and its
        // continuation bytes then fall to the zero-length case.
        if (!end) break;  // the rest of the sequence comes with the next block
        ++i;
      } else if (is_valid_utf8(std::string_view(pending).substr(i, length))) {
        text.append(pending, i, length);
        ++characters;
        i += length;
      } else {
        // Only the lead byte of a sequence that fails validation is dropped, and the scan resumes
        // at the next byte.
        ++i;
      }
    }
    pending.erase(0, i);
  }
  return text;
}

}  // namespace pavix
