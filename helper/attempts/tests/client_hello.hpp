#pragma once
// Builds TLS ClientHello bytes for the tests: the handshake message, then the
// records that carry it, with the knobs the parser has to cope with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::helper::attempts::testing {

struct HelloShape {
  // (name_type, name) entries of the server_name extension; no extension when empty.
  std::vector<std::pair<std::uint8_t, std::string>> server_names{{0, "blocked.example"}};
  std::size_t session_id_length = 32;
  std::size_t cipher_suite_count = 16;
  std::size_t extensions_before_server_name = 2;  // other extensions ahead of it
  bool any_extensions = true;
};

inline void put_u8(std::string& out, std::size_t value) { out.push_back(static_cast<char>(value & 0xff)); }
inline void put_u16(std::string& out, std::size_t value) {
  put_u8(out, value >> 8);
  put_u8(out, value);
}
inline void put_u24(std::string& out, std::size_t value) {
  put_u8(out, value >> 16);
  put_u16(out, value);
}

inline std::string extension(std::size_t type, const std::string& body) {
  std::string out;
  put_u16(out, type);
  put_u16(out, body.size());
  return out + body;
}

inline std::string server_name_extension(const std::vector<std::pair<std::uint8_t, std::string>>& names) {
  std::string list;
  for (const auto& [type, name] : names) {
    put_u8(list, type);
    put_u16(list, name.size());
    list += name;
  }
  std::string body;
  put_u16(body, list.size());
  return extension(0, body + list);
}

// The body of a ClientHello (after the 4-byte handshake header).
inline std::string client_hello_body(const HelloShape& shape) {
  std::string body;
  put_u16(body, 0x0303);
  body.append(32, '\x5a');  // random
  put_u8(body, shape.session_id_length);
  body.append(shape.session_id_length, '\x11');
  put_u16(body, shape.cipher_suite_count * 2);
  for (std::size_t i = 0; i < shape.cipher_suite_count; ++i) put_u16(body, 0x1301 + i);
  put_u8(body, 1);
  put_u8(body, 0);  // null compression
  if (!shape.any_extensions) return body;

  std::string extensions;
  for (std::size_t i = 0; i < shape.extensions_before_server_name; ++i)
    extensions += extension(10 + i, std::string(6, '\x01'));  // supported_groups and friends
  if (!shape.server_names.empty()) extensions += server_name_extension(shape.server_names);
  extensions += extension(43, "\x02\x03\x04");  // supported_versions after it
  put_u16(body, extensions.size());
  return body + extensions;
}

inline std::string handshake_message(std::size_t type, const std::string& body) {
  std::string out;
  put_u8(out, type);
  put_u24(out, body.size());
  return out + body;
}

inline std::string client_hello_message(const HelloShape& shape = {}) {
  return handshake_message(1, client_hello_body(shape));
}

// `handshake` cut into handshake records of at most `fragment_size` bytes.
inline std::string in_records(const std::string& handshake, std::size_t fragment_size = 16384) {
  std::string out;
  for (std::size_t at = 0; at < handshake.size(); at += fragment_size) {
    const std::string fragment = handshake.substr(at, fragment_size);
    put_u8(out, 22);
    put_u16(out, 0x0301);
    put_u16(out, fragment.size());
    out += fragment;
  }
  return out;
}

inline std::string client_hello(const HelloShape& shape = {}) { return in_records(client_hello_message(shape)); }

}  // namespace sorvane::helper::attempts::testing
