#include <algorithm>
#include <optional>
#include <stdexcept>

#include <msgpack.hpp>

#include "ImageFields.h"
#include "qln/Image.h"
#include "qln/Wire.h"

namespace QLN {

namespace {

constexpr const char* kTypeKey = "QLN_Dict_Type";
constexpr const char* kPixelsKey = "pixels";

// Declared container sizes come from the input and are not trusted: at most
// this many elements are reserved ahead; the rest grow as elements arrive.
constexpr std::uint32_t kMaxReserve = 1024;

// What a decoded value may cost at most, counted as the values' own size
// plus their text and byte payloads. Every value takes at least one byte of
// input but costs dozens of bytes decoded, so a body of a few megabytes of
// tiny values could otherwise cost gigabytes; a LUT answer (98,304
// numbers) costs about 6 MiB.
constexpr std::size_t kMaxDecodedBytes = std::size_t{64} << 20;
constexpr std::size_t kMapEntryCost = 64;  // a map node and its key, beyond the value

// A map being decoded. Besides its entries it remembers whether a type tag
// decided the image question, and keeps a bin under "pixels" as a view into
// the input so image samples are copied once, straight into their final form.
struct MapFrame {
  Value::Dict entries;
  std::optional<Value> key;  // set while the entry's value is being read
  bool tag_seen = false;
  bool tagged_image = false;
  const std::uint8_t* pixel_bytes = nullptr;
  std::size_t pixel_size = 0;
  bool has_pixel_view = false;

  bool key_is(const char* name) const {
    return key && key->is(ValueKind::String) && key->string_value() == name;
  }
};

struct Frame {
  bool is_map = false;
  Value::List elements;  // used when !is_map
  MapFrame map;          // used when is_map
};

// Builds a Value while msgpack's parser walks the input; the parser itself
// keeps no object tree, so nothing is allocated for sizes the input only
// declares.
class ValueBuilder {
 public:
  Value take_result() { return std::move(result_); }

  bool visit_nil() { return deliver(Value()); }
  bool visit_boolean(bool v) { return deliver(Value(v)); }
  bool visit_positive_integer(std::uint64_t v) { return deliver(Value(static_cast<std::int64_t>(v))); }
  bool visit_negative_integer(std::int64_t v) { return deliver(Value(v)); }
  // A float 32 is the number it holds, exactly (every single is a double).
  bool visit_float32(float v) { return deliver(Value(static_cast<double>(v))); }
  bool visit_float64(double v) { return deliver(Value(v)); }
  bool visit_str(const char* data, std::uint32_t size) {
    spend(size);
    return deliver(Value(std::string(data, size)));
  }
  bool visit_bin(const char* data, std::uint32_t size) {
    spend(size);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (pixels_value_expected()) {
      MapFrame& map = stack_.back().map;
      map.entries.erase(kPixelsKey);
      map.pixel_bytes = bytes;
      map.pixel_size = size;
      map.has_pixel_view = true;
      map.key.reset();
      return true;
    }
    return deliver(Value(Value::Bytes(bytes, bytes + size)));
  }
  bool visit_ext(const char*, std::uint32_t) { return deliver(Value()); }

  bool start_array(std::uint32_t count) {
    push_frame(false);
    stack_.back().elements.reserve(std::min(count, kMaxReserve));
    return true;
  }
  bool start_array_item() { return true; }
  bool end_array_item() { return true; }
  bool end_array() {
    Value list(std::move(stack_.back().elements));
    stack_.pop_back();
    return deliver(std::move(list));
  }

  bool start_map(std::uint32_t) {
    push_frame(true);
    return true;
  }
  bool start_map_key() {
    spend(kMapEntryCost);
    return true;
  }
  bool end_map_key() { return true; }
  bool start_map_value() { return true; }
  bool end_map_value() { return true; }
  bool end_map() {
    MapFrame map = std::move(stack_.back().map);
    stack_.pop_back();
    return deliver(finish_map(std::move(map)));
  }

  void parse_error(std::size_t, std::size_t) { throw msgpack::parse_error("parse error"); }
  void insufficient_bytes(std::size_t, std::size_t) { throw msgpack::insufficient_bytes("insufficient bytes"); }
  bool referenced() const { return false; }
  void set_referenced(bool) {}

 private:
  void spend(std::size_t bytes) {
    if (bytes > budget_left_) throw std::runtime_error("answer too large to decode");
    budget_left_ -= bytes;
  }

  void push_frame(bool is_map) {
    if (stack_.size() >= max_unpack_depth) throw msgpack::depth_size_overflow("depth size overflow");
    stack_.emplace_back();
    stack_.back().is_map = is_map;
  }

  bool pixels_value_expected() const {
    return !stack_.empty() && stack_.back().is_map && stack_.back().map.key_is(kPixelsKey);
  }

  // Hands a finished value to the container being read, or makes it the
  // result when it is the outermost object.
  bool deliver(Value value) {
    spend(sizeof(Value));
    if (stack_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (!top.is_map) {
      top.elements.push_back(std::move(value));
      return true;
    }
    MapFrame& map = top.map;
    if (!map.key) {
      map.key = std::move(value);
      return true;
    }
    Value key = std::move(*map.key);
    map.key.reset();
    if (!key.is(ValueKind::String)) return true;  // only text keys are kept
    const std::string& name = key.string_value();
    if (name == kTypeKey && !map.tag_seen && value.is(ValueKind::String)) {
      map.tag_seen = true;
      map.tagged_image = value.string_value() == "Image";
    }
    if (name == kPixelsKey) map.has_pixel_view = false;  // a later entry wins
    map.entries[name] = std::move(value);
    return true;
  }

  static Value finish_map(MapFrame map) {
    Value dict(std::move(map.entries));
    const bool has_pixels = map.has_pixel_view || dict.contains(kPixelsKey);
    const bool image = map.tagged_image || (dict.contains("width") && dict.contains("height") &&
                                            dict.contains("channels") && dict.contains("bit_depth") && has_pixels);
    if (!image) {
      if (map.has_pixel_view) {
        dict[kPixelsKey] = Value::Bytes(map.pixel_bytes, map.pixel_bytes + map.pixel_size);
      }
      return dict;
    }
    Image normalised = detail::image_fields_from(dict);
    if (map.has_pixel_view) {
      detail::assign_pixels_from_binary(normalised, map.pixel_bytes, map.pixel_size);
    } else {
      detail::assign_pixels_from_value(normalised, dict.get(kPixelsKey));
    }
    return to_value(std::move(normalised));
  }

  std::vector<Frame> stack_;
  Value result_;
  std::size_t budget_left_ = kMaxDecodedBytes;
};

}  // namespace

Value unpack(const std::uint8_t* data, std::size_t size) {
  ValueBuilder builder;
  std::size_t offset = 0;
  msgpack::parse(reinterpret_cast<const char*>(data), size, offset, builder);
  return builder.take_result();
}

}  // namespace QLN
