/*
 * Supplies the dictionary and list accessors of Value and its Python-like text form. The accessors
 * read the variant payload; get, contains and size answer for any kind without throwing.
 * operator[] and push_back turn the value into a dictionary or a list when it is not one. repr
 * walks the value recursively: append_repr picks a writer per kind, and dictionaries and sequences
 * call back into it for their entries, shortening long ones.
 */
#include "qln/Value.h"

#include <charconv>
#include <string_view>

namespace QLN {

namespace {

// get returns this for an absent key or a non-dictionary, so callers always get a live reference
// and never a dangling temporary.
const Value& shared_none() {
  static const Value none;
  return none;
}

void append_chars(std::string& out, double number, std::chars_format format, int precision) {
  // Wide enough for any double in fixed notation with six decimals.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number, format, precision);
  out.append(buffer, result.ptr);
}

void append_quoted(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '\'';
  for (unsigned char c : text) {
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other bytes outside printable ASCII are written as two lowercase hex digits, so byte
        // 0xE9 becomes \xe9.
        if (c < 32 || c > 126) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
}

// Writes "open item, item, ... close", eliding the middle of long sequences as
// "first..., ..., N more ..., last..." with `keep` items shown at each end.
template <typename Sequence, typename WriteItem>
void append_elided(std::string& out, const Sequence& items, std::size_t limit, std::size_t keep,
                   const char* open, const char* close, WriteItem write_item) {
  out += open;
  const std::size_t count = items.size();
  // Since count exceeds limit, and every caller passes limit at least 2 * keep, count - 2 * keep
  // is positive: 25 bytes with limit 20 and keep 10 write items 0 to 9, then "..., 5 more ...",
  // then items 15 to 24.
  const bool elide = count > limit;
  for (std::size_t i = 0; i < count; ++i) {
    // The inserted text already ends in ", ", so the item after the jump takes no separator of its
    // own.
    if (elide && i == keep) {
      out += ", ..., " + std::to_string(count - 2 * keep) + " more ..., ";
      i = count - keep;
    } else if (i > 0) {
      out += ", ";
    }
    write_item(out, items[i]);
  }
  out += close;
}

// Absent or non-integer dimensions print as 0 rather than failing the image summary.
std::int64_t int_or_zero(const Value& v) { return v.is(ValueKind::Int) ? v.int_value() : 0; }

void append_repr(std::string& out, const Value& value);

void append_dict(std::string& out, const Value& value) {
  // Images are summarised by their dimensions, so their sample payload is never written out.
  if (value.is_image()) {
    out += "<Image: " + std::to_string(int_or_zero(value.get("width"))) + "x" +
           std::to_string(int_or_zero(value.get("height"))) + "x" +
           std::to_string(int_or_zero(value.get("channels"))) +
           ", bit_depth=" + std::to_string(int_or_zero(value.get("bit_depth"))) + ">";
    return;
  }
  constexpr std::size_t shown = 5;
  const Value::Dict& dict = value.dict();
  out += "{";
  std::size_t index = 0;
  for (const auto& [key, entry] : dict) {
    // Only the first five entries in the dictionary's own iteration order are shown, followed by a
    // count of the rest.
    if (index == shown) break;
    if (index > 0) out += ", ";
    out += "'" + key + "': ";
    append_repr(out, entry);
    ++index;
  }
  if (dict.size() > shown) out += ", ..., " + std::to_string(dict.size() - shown) + " more";
  out += "}";
}

void append_repr(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::None: out += "None"; break;
    case ValueKind::Bool: out += value.bool_value() ? "True" : "False"; break;
    case ValueKind::Int: out += std::to_string(value.int_value()); break;
    case ValueKind::Float: append_chars(out, value.float_value(), std::chars_format::general, 6); break;
    case ValueKind::String: append_quoted(out, value.string_value()); break;
    case ValueKind::Bytes:
      append_elided(out, value.bytes(), 20, 10, "array([", "], dtype=uint8)",
                    [](std::string& o, std::uint8_t b) { o += std::to_string(b); });
      break;
    case ValueKind::FloatArray:
      append_elided(out, value.float_array(), 10, 5, "array([", "], dtype=float32)",
                    [](std::string& o, float f) { append_chars(o, f, std::chars_format::fixed, 6); });
      break;
    case ValueKind::List:
      append_elided(out, value.list(), 10, 5, "[", "]",
                    [](std::string& o, const Value& v) { append_repr(o, v); });
      break;
    case ValueKind::Dict: append_dict(out, value); break;
  }
}

}  // namespace

Value& Value::operator[](const std::string& key) {
  // Any payload that is not a dictionary is discarded first, so indexing a string or list replaces
  // it with an empty dictionary.
  if (!is(ValueKind::Dict)) payload_ = Dict{};
  // A missing key is inserted as a default Value, so a lookup through this operator also adds the
  // key.
  return dict()[key];
}

const Value& Value::get(const std::string& key) const {
  if (const Dict* entries = std::get_if<Dict>(&payload_)) {
    auto found = entries->find(key);
    if (found != entries->end()) return found->second;
  }
  return shared_none();
}

bool Value::contains(const std::string& key) const {
  const Dict* entries = std::get_if<Dict>(&payload_);
  return entries != nullptr && entries->count(key) != 0;
}

std::int64_t Value::get_int(const std::string& key, std::int64_t fallback) const {
  const Value& entry = get(key);
  // An entry of any other kind, a float included, gives the fallback.
  return entry.is(ValueKind::Int) ? entry.int_value() : fallback;
}

std::string Value::get_string(const std::string& key, const std::string& fallback) const {
  return get(key).as_string(fallback);
}

std::string Value::as_string(const std::string& fallback) const {
  return is(ValueKind::String) ? string_value() : fallback;
}

// Empty when "error" is absent or is not a string.
std::string Value::error() const { return get_string("error", ""); }

void Value::push_back(const Value& element) {
  // A value of any other kind becomes a one-element list, and its old payload is lost.
  if (!is(ValueKind::List)) {
    // Copy first: the element may live inside the payload being replaced.
    Value copy = element;
    payload_ = List{};
    list().push_back(std::move(copy));
    return;
  }
  list().push_back(element);
}

std::size_t Value::size() const {
  if (const List* elements = std::get_if<List>(&payload_)) return elements->size();
  if (const Dict* entries = std::get_if<Dict>(&payload_)) return entries->size();
  // Scalars, strings, bytes and float arrays report 0; only lists and dictionaries are counted.
  return 0;
}

bool Value::is_image() const {
  // Only the presence of the five keys is checked, not their kinds, so any dictionary holding them
  // prints as an image.
  return contains("width") && contains("height") && contains("channels") && contains("bit_depth") &&
         contains("pixels");
}

std::string Value::repr() const {
  std::string out;
  append_repr(out, *this);
  return out;
}

}  // namespace QLN
