#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace QLN {

// The kind numbers are part of what the effect prints in its messages
// ("Received type: 6"), so they are fixed and match the payload order below.
enum class ValueKind : std::int32_t {
  None = 0,
  Bool = 1,
  Int = 2,
  Float = 3,
  String = 4,
  Bytes = 5,
  List = 6,
  Dict = 7,
  FloatArray = 8,
};

// A dynamic value as exchanged with the companion server: Python-like data
// with byte strings, string-keyed dictionaries and float arrays.
//
// The kind is the index of the stored payload, so the two can never disagree;
// a strict accessor called on the wrong kind throws std::bad_variant_access.
class Value {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using List = std::vector<Value>;
  // Keys ordered by plain byte-wise comparison (std::string's ordering).
  using Dict = std::map<std::string, Value>;
  using FloatArray = std::vector<float>;

  Value() = default;
  Value(bool value) : payload_(value) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T value) : payload_(static_cast<std::int64_t>(value)) {}
  Value(double value) : payload_(value) {}
  Value(const char* text) : payload_(std::string(text)) {}
  Value(std::string text) : payload_(std::move(text)) {}
  Value(Bytes bytes) : payload_(std::move(bytes)) {}
  Value(List list) : payload_(std::move(list)) {}
  Value(Dict dict) : payload_(std::move(dict)) {}
  Value(FloatArray floats) : payload_(std::move(floats)) {}

  ValueKind kind() const { return static_cast<ValueKind>(payload_.index()); }
  bool is(ValueKind k) const { return kind() == k; }
  bool is_none() const { return is(ValueKind::None); }

  // Strict accessors: the payload of the named kind, else bad_variant_access.
  bool bool_value() const { return std::get<bool>(payload_); }
  std::int64_t int_value() const { return std::get<std::int64_t>(payload_); }
  double float_value() const { return std::get<double>(payload_); }
  const std::string& string_value() const { return std::get<std::string>(payload_); }
  const Bytes& bytes() const { return std::get<Bytes>(payload_); }
  Bytes& bytes() { return std::get<Bytes>(payload_); }
  const List& list() const { return std::get<List>(payload_); }
  List& list() { return std::get<List>(payload_); }
  const Dict& dict() const { return std::get<Dict>(payload_); }
  Dict& dict() { return std::get<Dict>(payload_); }
  const FloatArray& float_array() const { return std::get<FloatArray>(payload_); }
  FloatArray& float_array() { return std::get<FloatArray>(payload_); }

  // Writing access: turns a non-dictionary into an empty dictionary first
  // (dropping its payload) and inserts a missing key with None.
  Value& operator[](const std::string& key);

  // Reading access: the entry, or one shared immutable None when this is not
  // a dictionary or the key is missing.
  const Value& get(const std::string& key) const;
  bool contains(const std::string& key) const;
  std::int64_t get_int(const std::string& key, std::int64_t fallback) const;
  std::string get_string(const std::string& key, const std::string& fallback) const;
  std::string as_string(const std::string& fallback) const;

  // The companion's answers report failures as a text under "error".
  std::string error() const;
  bool has_error() const { return !error().empty(); }

  // Turns a non-list into an empty list first, then appends a copy.
  void push_back(const Value& element);
  // Number of elements of a List or entries of a Dict; 0 for other kinds.
  std::size_t size() const;

  // A dictionary carrying the five keys every image dictionary has.
  bool is_image() const;

  // One-line printable form in Python/NumPy notation, for log lines.
  std::string repr() const;

  bool operator==(const Value& other) const = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, List, Dict, FloatArray>
      payload_;
};

}  // namespace QLN
