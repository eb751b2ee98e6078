/*
 * Parses JSON through a SAX handler that builds the same tree as nlohmann's DOM parser. The
 * difference is that an integer literal too wide for 64 bits becomes a tagged binary value holding
 * its digits. The size and depth limits are checked before parsing starts. The helpers recognise
 * such values, return their digits, or rebuild a whole tree with each of them turned into a
 * double.
 */
#include "formats/json_exact.hpp"

#include <vector>

#include "util/errors.hpp"
#include "util/json.hpp"
#include "util/stored_json.hpp"

namespace pavix {
namespace {

// Builds the value as nlohmann's own DOM builder does, except for integer literals that do not
// fit 64 bits, which reach number_float with their text.
class ExactBuilder : public nlohmann::json_sax<Json> {
 public:
  // Holds the top-level value once parsing ends.
  Json root;

  bool null() override { return add(Json()); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  // nlohmann reports an integer too large for both 64-bit types as a float. Only text without '.',
  // 'e' or 'E' is such an integer: "18446744073709551616" keeps its 20 digits, while "1e3" and
  // "1.5" stay doubles.
  bool number_float(number_float_t value, const string_t& text) override {
    if (text.find_first_of(".eE") == string_t::npos) {
      return add(
          Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kBigIntegerSubtype));
    }
    return add(Json(value));
  }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
  // A container is placed in its parent before it is opened, so later values land inside it. Its
  // pointer is used only while it is innermost, and its parent gets no sibling meanwhile, so array
  // growth never moves it.
  bool start_object(std::size_t) override {
    stack_.push_back(place(Json::object()));
    return true;
  }
  // The key waits here until place puts the next value into the object.
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stack_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Throwing instead of returning false gives callers pavix::Error; the part from "; last read:"
  // on is cut so the input is never quoted.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string reason = e.what();
    if (auto cut = reason.find("; last read:"); cut != std::string::npos) reason.resize(cut);
    throw Error(reason);
  }

 private:
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  Json* place(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key keeps its first place and takes the later value.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

Json parse_json_exact(std::string_view text) {
  check_json_limits(text);
  ExactBuilder builder;
  Json::sax_parse(text.begin(), text.end(), &builder);
  return std::move(builder.root);
}

bool is_big_integer(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kBigIntegerSubtype;
}

std::string big_integer_digits(const Json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

Json without_big_integers(const Json& value) {
  // stod gives the nearest double: 18446744073709551616 becomes 1.8446744073709552e19.
  if (is_big_integer(value)) return Json(std::stod(big_integer_digits(value)));
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(without_big_integers(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[key] = without_big_integers(item);
    return out;
  }
  return value;
}

}  // namespace pavix
