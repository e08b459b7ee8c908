#include "helper/attempts/request_name.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "helper/common/domain.hpp"

namespace sorvane::helper::attempts {

namespace {

NameResult need_more() { return {NameStatus::need_more, {}}; }
NameResult none() { return {NameStatus::none, {}}; }

NameResult found_if_host_name(std::string_view text) {
  auto name = normalize_host_name(text);
  if (!name) return none();
  return {NameStatus::found, std::move(*name)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

// ---------------------------------------------------------------- HTTP

// Longest method we wait for before calling the bytes something else.
constexpr std::size_t max_method_length = 32;

bool is_token_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Host (or authority) text without its port: "name", "name:80" and "name:" give
// "name". Bracketed IPv6 literals and anything after a bad port give nothing.
std::optional<std::string_view> strip_port(std::string_view host) {
  if (host.empty() || host.front() == '[') return std::nullopt;
  const std::size_t colon = host.find(':');
  if (colon == std::string_view::npos) return host;
  const std::string_view port = host.substr(colon + 1);
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
  return host.substr(0, colon);
}

// The authority of an absolute-form target ("http://name:8080/path?q"), or
// nothing when the target is not in absolute form. Userinfo is refused.
struct AbsoluteTarget {
  bool is_absolute = false;
  std::string_view authority;
};

AbsoluteTarget absolute_target(std::string_view target) {
  const std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 || !is_alpha(target.front())) return {};
  const std::string_view scheme = target.substr(0, scheme_end);
  const bool scheme_chars = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_chars) return {};
  std::string_view rest = target.substr(scheme_end + 3);
  return {true, rest.substr(0, rest.find_first_of("/?#"))};
}

// One line of the head without its line end; `complete` is false for the
// unfinished last line.
struct Line {
  std::string_view text;
  bool complete = false;
};

class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : bytes_(bytes) {}

  Line next() {
    const std::size_t end = bytes_.find('\n', position_);
    if (end == std::string_view::npos) return {bytes_.substr(position_), false};
    std::string_view text = bytes_.substr(position_, end - position_);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    position_ = end + 1;
    return {text, true};
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Checks what has come of the request line; answers `found` (with no name) once
// the whole line is valid, so the caller moves on to the headers.
struct RequestLine {
  std::string_view method;
  std::string_view target;
};

NameResult check_method_prefix(std::string_view partial_line) {
  if (partial_line == "\r") return need_more();  // a blank line, half received
  const std::size_t space = partial_line.find(' ');
  const std::string_view method = partial_line.substr(0, space);
  if (!method.empty() && !is_token(method)) return none();
  if (method.size() > max_method_length) return none();
  if (space != std::string_view::npos && method.empty()) return none();
  return need_more();
}

std::optional<RequestLine> parse_request_line(std::string_view line) {
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  const RequestLine request{line.substr(0, first_space), line.substr(first_space + 1, last_space - first_space - 1)};
  const std::string_view version = line.substr(last_space + 1);
  if (!is_token(request.method) || request.method.size() > max_method_length) return std::nullopt;
  if (request.target.empty() || request.target.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  if (version.size() != 8 || !version.starts_with("HTTP/1.") || !is_digit(version.back())) return std::nullopt;
  return request;
}

// A header line "Name: value": its name and value, or nothing when it is
// malformed (no colon, blank before the colon, a folded continuation line).
struct Header {
  std::string_view name;
  std::string_view value;
};

std::optional<Header> parse_header(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return std::nullopt;
  return Header{name, trim_blanks(line.substr(colon + 1))};
}

NameResult host_of(std::string_view authority) {
  const auto host = strip_port(authority);
  if (!host) return none();
  return found_if_host_name(*host);
}

// ---------------------------------------------------------------- TLS

constexpr std::uint8_t record_type_handshake = 22;
constexpr std::uint8_t handshake_type_client_hello = 1;
constexpr std::uint16_t extension_server_name = 0;
constexpr std::uint8_t server_name_type_host_name = 0;
constexpr std::size_t record_header_size = 5;
constexpr std::size_t handshake_header_size = 4;
constexpr std::size_t max_record_length = 16384;  // 2^14, the most a plaintext record may carry
constexpr std::size_t max_session_id_length = 32;

enum class Step { ok, need_more, invalid };

// Reads big-endian fields inside a declared range [position, end) of `bytes`,
// where `end` may lie beyond the bytes received so far. Crossing the declared
// end makes the input invalid; crossing only what has arrived asks for more.
class Cursor {
 public:
  Cursor() = default;
  Cursor(std::string_view bytes, std::size_t position, std::size_t end)
      : bytes_(bytes), position_(position), end_(end) {}

  bool at_end() const { return position_ == end_; }

  Step skip(std::size_t count) {
    const Step step = check(count);
    if (step == Step::ok) position_ += count;
    return step;
  }

  Step read(std::size_t width, std::size_t& value) {
    const Step step = check(width);
    if (step != Step::ok) return step;
    value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[position_ + i]);
    position_ += width;
    return Step::ok;
  }

  Step take(std::size_t count, std::string_view& out) {
    const Step step = check(count);
    if (step != Step::ok) return step;
    out = bytes_.substr(position_, count);
    position_ += count;
    return Step::ok;
  }

  // A cursor over the next `length` bytes, which must fit the declared range
  // (they need not have arrived yet); this cursor moves past them.
  Step nested(std::size_t length, Cursor& out) {
    if (length > end_ - position_) return Step::invalid;
    out = Cursor(bytes_, position_, position_ + length);
    position_ += length;
    return Step::ok;
  }

 private:
  Step check(std::size_t count) const {
    if (count > end_ - position_) return Step::invalid;
    if (position_ + count > bytes_.size()) return Step::need_more;
    return Step::ok;
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
};

NameResult from_step(Step step) { return step == Step::need_more ? need_more() : none(); }

#define SORVANE_TRY_STEP(expression)                \
  do {                                              \
    const Step step_ = (expression);                \
    if (step_ != Step::ok) return from_step(step_); \
  } while (false)

// The handshake bytes carried by the leading handshake records, up to the end
// of the first handshake message when its header is known. `broken` is set
// when a record header that follows is malformed: what came before it counts,
// but no more bytes can ever arrive.
struct Reassembly {
  std::string handshake;
  bool broken = false;
};

bool valid_record_header_prefix(std::string_view header) {
  if (!header.empty() && static_cast<std::uint8_t>(header[0]) != record_type_handshake) return false;
  if (header.size() > 1 && header[1] != 3) return false;
  return true;
}

std::size_t handshake_message_end(const std::string& handshake) {
  if (handshake.size() < handshake_header_size) return std::numeric_limits<std::size_t>::max();
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<std::uint8_t>(handshake[i])); };
  return handshake_header_size + ((byte(1) << 16) | (byte(2) << 8) | byte(3));
}

Reassembly reassemble(std::string_view bytes) {
  Reassembly result;
  std::size_t position = 0;
  while (position < bytes.size() && result.handshake.size() < handshake_message_end(result.handshake)) {
    const std::string_view header = bytes.substr(position, record_header_size);
    if (!valid_record_header_prefix(header)) {
      result.broken = true;
      break;
    }
    if (header.size() < record_header_size) break;
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<std::uint8_t>(header[3])) << 8) | static_cast<std::uint8_t>(header[4]);
    if (length == 0 || length > max_record_length) {
      result.broken = true;
      break;
    }
    const std::string_view fragment = bytes.substr(position + record_header_size, length);
    result.handshake.append(fragment);
    position += record_header_size + fragment.size();
  }
  return result;
}

// The server_name extension's body: a list of (type, name) entries.
NameResult read_server_name_list(Cursor extension) {
  std::size_t list_length = 0;
  SORVANE_TRY_STEP(extension.read(2, list_length));
  Cursor list;
  SORVANE_TRY_STEP(extension.nested(list_length, list));
  while (!list.at_end()) {
    std::size_t name_type = 0;
    std::size_t name_length = 0;
    std::string_view name;
    SORVANE_TRY_STEP(list.read(1, name_type));
    SORVANE_TRY_STEP(list.read(2, name_length));
    SORVANE_TRY_STEP(list.take(name_length, name));
    if (name_type == server_name_type_host_name) return found_if_host_name(name);
  }
  return none();
}

NameResult read_client_hello(Cursor hello) {
  std::size_t length = 0;
  SORVANE_TRY_STEP(hello.skip(2 + 32));  // legacy_version, random
  SORVANE_TRY_STEP(hello.read(1, length));
  if (length > max_session_id_length) return none();
  SORVANE_TRY_STEP(hello.skip(length));
  SORVANE_TRY_STEP(hello.read(2, length));  // cipher_suites
  if (length < 2 || length % 2 != 0) return none();
  SORVANE_TRY_STEP(hello.skip(length));
  SORVANE_TRY_STEP(hello.read(1, length));  // compression_methods
  if (length < 1) return none();
  SORVANE_TRY_STEP(hello.skip(length));
  if (hello.at_end()) return none();  // a hello without extensions names no server

  Cursor extensions;
  SORVANE_TRY_STEP(hello.read(2, length));
  SORVANE_TRY_STEP(hello.nested(length, extensions));
  while (!extensions.at_end()) {
    std::size_t type = 0;
    Cursor extension;
    SORVANE_TRY_STEP(extensions.read(2, type));
    SORVANE_TRY_STEP(extensions.read(2, length));
    SORVANE_TRY_STEP(extensions.nested(length, extension));
    if (type == extension_server_name) return read_server_name_list(extension);
  }
  return none();
}

#undef SORVANE_TRY_STEP

}  // namespace

NameResult find_http_host(std::string_view bytes) {
  LineReader lines(bytes);
  Line line = lines.next();
  while (line.complete && line.text.empty()) line = lines.next();  // blank lines before a request are allowed
  if (!line.complete) return check_method_prefix(line.text);
  const auto request = parse_request_line(line.text);
  if (!request) return none();

  std::optional<std::string_view> host_header;
  for (line = lines.next(); line.complete && !line.text.empty(); line = lines.next()) {
    const auto header = parse_header(line.text);
    if (!header) return none();
    if (!equals_ignoring_case(header->name, "host")) continue;
    if (host_header) return none();
    host_header = header->value;
  }
  if (!line.complete) return need_more();

  if (const AbsoluteTarget absolute = absolute_target(request->target); absolute.is_absolute) {
    if (absolute.authority.find('@') != std::string_view::npos) return none();
    return host_of(absolute.authority);
  }
  if (request->method == "CONNECT") return host_of(request->target);
  if (!host_header) return none();
  return host_of(*host_header);
}

NameResult find_tls_server_name(std::string_view bytes) {
  const Reassembly records = reassemble(bytes);
  const std::string& handshake = records.handshake;
  NameResult result = need_more();
  if (handshake.size() >= handshake_header_size) {
    if (static_cast<std::uint8_t>(handshake[0]) != handshake_type_client_hello) return none();
    result = read_client_hello(Cursor(handshake, handshake_header_size, handshake_message_end(handshake)));
  }
  if (result.status == NameStatus::need_more && records.broken) return none();
  return result;
}

}  // namespace sorvane::helper::attempts
