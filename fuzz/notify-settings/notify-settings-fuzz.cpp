// Feeds arbitrary file contents to the chat-notification settings reader. What must hold for any
// input: whatever it accepts writes back as one of the eight exact compact forms and reads back
// as the same settings; and it accepts exactly what an independent judge accepts, with the same
// values. The judge applies the reading rules (an object with `enabled`, an array of one to three
// booleans, the three keys at most once and only as booleans, other members skipped) to the
// events of nlohmann's strict JSON parser.
#include "settings/notify-settings.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using quorvan::settings::NotifySettings;

void check(bool condition) {
  if (!condition) std::abort();
}

// The eight texts the settings can ever be written as.
const std::array<std::string, 8>& exact_forms() {
  static const std::array<std::string, 8> forms = [] {
    std::array<std::string, 8> out;
    for (int i = 0; i < 8; ++i) {
      auto flag = [&](int bit) { return (i >> bit) & 1 ? std::string("true") : std::string("false"); };
      out[i] = "{\"enabled\":" + flag(2) + ",\"keepPrivate\":" + flag(1) + ",\"observed\":" + flag(0) + "}";
    }
    return out;
  }();
  return forms;
}

// The reading rules, judged from the parser's events. Any handler returning false stops the parse
// and the content counts as invalid.
class Judge {
 public:
  using json = nlohmann::json;

  bool null() { return value(Kind::Other); }
  bool boolean(bool v) { return value(v ? Kind::True : Kind::False); }
  bool number_integer(json::number_integer_t) { return value(Kind::Other); }
  bool number_unsigned(json::number_unsigned_t) { return value(Kind::Other); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(Kind::Other); }
  bool string(json::string_t&) { return value(Kind::Other); }
  bool binary(json::binary_t&) { return value(Kind::Other); }

  bool start_object(std::size_t) {
    if (depth_ == 0) root_ = Root::Object;
    else if (!value(Kind::Other)) return false;
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return depth_ != 0 || fields_[0].has_value();
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) root_ = Root::Array;
    else if (!value(Kind::Other)) return false;
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return depth_ != 0 || root_ != Root::Array || count_ > 0;
  }
  bool key(json::string_t& name) {
    if (depth_ != 1) return true;
    static constexpr std::string_view kKeys[3] = {"enabled", "keepPrivate", "observed"};
    field_ = -1;
    for (int i = 0; i < 3; ++i) {
      if (name == kKeys[i]) field_ = i;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    // RFC 8259 allows numbers beyond the double range; nlohmann refuses them. Such a text cannot
    // be judged here.
    if (std::string_view(error.what()).find("number overflow") != std::string_view::npos) undecided_ = true;
    return false;
  }

  bool undecided() const { return undecided_; }

  NotifySettings settings() const {
    if (root_ == Root::Array) return NotifySettings{values_[0], values_[1], values_[2]};
    return NotifySettings{*fields_[0], fields_[1].value_or(false), fields_[2].value_or(false)};
  }

 private:
  enum class Kind { True, False, Other };
  enum class Root { None, Object, Array };

  // One value directly inside the root container (deeper ones do not matter).
  bool value(Kind kind) {
    if (depth_ == 0) return false;  // the root is neither object nor array
    if (depth_ != 1) return true;
    if (root_ == Root::Array) {
      if (kind == Kind::Other || count_ == 3) return false;
      values_[count_++] = kind == Kind::True;
      return true;
    }
    const int field = field_;
    field_ = -1;
    if (field < 0) return true;  // an unknown member, skipped whatever it holds
    if (kind == Kind::Other || fields_[field]) return false;
    fields_[field] = kind == Kind::True;
    return true;
  }

  int depth_ = 0;
  Root root_ = Root::None;
  int field_ = -1;
  std::optional<bool> fields_[3];
  bool values_[3] = {false, false, false};
  int count_ = 0;
  bool undecided_ = false;
};

// nullopt when the rules refuse the text; no answer at all when the judge cannot tell.
std::optional<std::optional<NotifySettings>> judge(std::string_view text) {
  // JSON allows a NUL byte nowhere, and a byte-order mark is not white space; nlohmann takes the
  // first for the end of the input and skips the second.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
    return std::optional<NotifySettings>();
  }
  Judge j;
  const bool accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &j);
  if (j.undecided()) return std::nullopt;
  if (!accepted) return std::optional<NotifySettings>();
  return std::optional<NotifySettings>(j.settings());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = quorvan::settings::parse_notify_settings(text);

  if (const auto expected = judge(text)) check(*expected == settings);

  if (settings) {
    std::string written;
    quorvan::settings::notify_settings_to_json(*settings, written);
    bool exact = false;
    for (const auto& form : exact_forms()) exact = exact || written == form;
    check(exact);
    check(quorvan::settings::parse_notify_settings(written) == settings);
    // A line end after the saved form changes nothing.
    check(quorvan::settings::parse_notify_settings(written + "\n") == settings);
  }
  return 0;
}
