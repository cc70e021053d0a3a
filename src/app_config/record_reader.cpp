/*
 * Checks JSON against a schema while the library's SAX parser reads it, and stops at the first
 * fault. An open record has a frame on a stack; an accepted value goes into the top frame, and a
 * finished record is stored in its parent the same way. Values under unknown keys are read past
 * with a flag and a depth counter. The iterators mark the furthest character read, from which the
 * handler works out the line and column of a fault.
 */
#include "app_config/record_reader.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace larkscrib::record_reader {
namespace {

using nlohmann::ordered_json;

// Walks the text like a pointer and remembers how far the parser has read, so that errors
// found by the handler can name a line and column.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    // The parser may copy the iterator, so the mark is shared through a pointer and moves forward
    // only.
    if (at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

std::string describe_expected(const Field& field) {
  switch (field.kind) {
    case Kind::String:
      return "a string";
    case Kind::Bool:
      return "a boolean";
    case Kind::U64:
      return "an integer from 0 to 18446744073709551615";
    case Kind::U32:
      return "an integer from 0 to 4294967295";
    case Kind::Record:
      return fmt::format("an object or array ({})", field.record->name);
  }
  return "a value";
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

std::uint64_t max_of(Kind kind) {
  return kind == Kind::U32 ? std::numeric_limits<std::uint32_t>::max()
                           : std::numeric_limits<std::uint64_t>::max();
}

// The SAX handler. It checks every value against the field it belongs to as it arrives and
// stops the parse at the first fault.
class Handler {
 public:
  Handler(const Schema& schema, std::string_view text, const char** furthest)
      : root_{"", Kind::Record, &schema}, text_(text), furthest_(furthest) {}

  const std::string& error() const { return error_; }
  ordered_json take_result() { return std::move(result_); }

  bool null() { return scalar("null", nullptr); }
  bool boolean(bool value) {
    return scalar(fmt::format("boolean `{}`", value), ordered_json(value));
  }
  bool number_integer(std::int64_t value) {
    // Numbers written with a minus sign arrive here, so -0 comes in as 0 and is accepted as an
    // unsigned zero.
    if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
    const NumberRead reading(lookahead_);
    return integer_out_of_range(fmt::format("integer `{}`", value));
  }
  bool number_unsigned(std::uint64_t value) {
    const NumberRead reading(lookahead_);
    const auto found = fmt::format("integer `{}`", value);
    if (skipping()) return true;
    const Field* field = expected_field();
    if (!field) return false;
    if (field->kind == Kind::U64 || field->kind == Kind::U32) {
      // 4294967296 is a range fault for a U32 field and fits a U64 field; for other kinds any
      // integer is a type fault.
      if (value > max_of(field->kind)) return integer_out_of_range(found);
      return store(ordered_json(value));
    }
    return wrong_type(*field, found);
  }
  bool number_float(double, const std::string& written) {
    const NumberRead reading(lookahead_);
    // Integers too large for 64 bits also arrive as floating point, so 18446744073709551616 gives
    // a type fault, not a range fault. The null value passed on fits no field.
    return scalar(fmt::format("floating point `{}`", written), nullptr);
  }
  bool string(std::string& value) {
    if (skipping()) return true;
    const Field* field = expected_field();
    if (!field) return false;
    if (field->kind != Kind::String) {
      return wrong_type(*field, fmt::format("string {}", ordered_json(value).dump()));
    }
    return store(ordered_json(std::move(value)));
  }
  bool binary(std::vector<std::uint8_t>&) { return fault("binary values are not JSON"); }

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(std::string& key) {
    if (skip_depth_ > 0) return true;
    Frame& frame = stack_.back();
    // Unknown keys are remembered too, so repeating one is a fault. Keys inside a skipped value
    // are not checked, as the line above returns first.
    if (!frame.keys.insert(key).second) return fault(fmt::format("duplicate field `{}`", key));
    frame.pending.reset();
    // The key counts as unknown until a field matches; the value that follows then uses up the
    // flag.
    skip_next_ = true;
    for (std::size_t i = 0; i < frame.schema->fields.size(); ++i) {
      if (frame.schema->fields[i].key == key) {
        frame.pending = i;
        skip_next_ = false;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The library's message already names line and column; drop its "[json.exception...] " tag.
    std::string_view message = e.what();
    if (auto tag_end = message.find("] "); tag_end != std::string_view::npos) {
      message.remove_prefix(tag_end + 2);
    }
    error_ = std::string(message);
    return false;
  }

 private:
  // The parser reads one character past a number to see where it ends; positions reported
  // while a number is handled step back over it.
  class NumberRead {
   public:
    explicit NumberRead(bool& flag) : flag_(flag) { flag_ = true; }
    ~NumberRead() { flag_ = false; }

   private:
    bool& flag_;
  };

  struct Frame {
    Frame(const Schema* schema, bool array) : schema(schema), array(array) {}

    const Schema* schema;
    bool array;
    std::size_t index = 0;               // array: elements read so far
    std::optional<std::size_t> pending;  // object: the field whose value comes next
    std::set<std::string, std::less<>> keys;
    ordered_json value = ordered_json::object();
  };

  // Must run before expected_field(): after an unknown key `pending` is empty, and reading it
  // there would be undefined. It clears the one-value flag; a second call after a false result is
  // harmless.
  bool skipping() {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    return false;
  }

  // The field that the next value belongs to, or nullptr after reporting a surplus element.
  const Field* expected_field() {
    // With no record open this is the outermost value. root_ is of kind Record, so a bare scalar
    // ends as a type fault and store() is not reached with an empty stack.
    if (stack_.empty()) return &root_;
    Frame& frame = stack_.back();
    if (!frame.array) return &frame.schema->fields[*frame.pending];
    // In a record of two fields the third element finds index 2 and is refused as "more than 2
    // values".
    if (frame.index >= frame.schema->fields.size()) {
      fault(fmt::format("invalid length: more than {} values, expected {} values ({})",
                        frame.schema->fields.size(), frame.schema->fields.size(),
                        frame.schema->name));
      return nullptr;
    }
    return &frame.schema->fields[frame.index];
  }

  std::string field_suffix() const {
    if (stack_.empty()) return "";
    return fmt::format(" for field `{}`", current_field_key());
  }
  std::string_view current_field_key() const {
    // The index still names the value being judged, because store() advances it after the value is
    // accepted.
    const Frame& frame = stack_.back();
    return frame.array ? frame.schema->fields[frame.index].key
                       : frame.schema->fields[*frame.pending].key;
  }

  bool scalar(const std::string& found, ordered_json value) {
    if (skipping()) return true;
    const Field* field = expected_field();
    if (!field) return false;
    // Strings and integers have their own paths, so a boolean is the one value that can fit here.
    const bool fits = field->kind == Kind::Bool && value.is_boolean();
    if (!fits) return wrong_type(*field, found);
    return store(std::move(value));
  }

  bool integer_out_of_range(const std::string& found) {
    if (skipping()) return true;
    const Field* field = expected_field();
    if (!field) return false;
    if (field->kind != Kind::U64 && field->kind != Kind::U32) return wrong_type(*field, found);
    return fault(fmt::format("invalid value: {}, expected {}{}", found, describe_expected(*field),
                             field_suffix()));
  }

  bool wrong_type(const Field& field, const std::string& found) {
    return fault(fmt::format("invalid type: {}, expected {}{}", found, describe_expected(field),
                             field_suffix()));
  }

  bool store(ordered_json value) {
    Frame& frame = stack_.back();
    if (frame.array) {
      frame.value[std::string(frame.schema->fields[frame.index].key)] = std::move(value);
      ++frame.index;
    } else {
      frame.value[std::string(frame.schema->fields[*frame.pending].key)] = std::move(value);
      frame.pending.reset();
    }
    return true;
  }

  bool start(bool array) {
    // For an unknown key with the value [1, {"y": 2}], the array raises the depth to 1 and the
    // object to 2; the two ends bring it back to 0, and checking resumes with the next key.
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
    }
    const Field* field = expected_field();
    if (!field) return false;
    if (field->kind != Kind::Record) return wrong_type(*field, array ? "array" : "object");
    // The parent keeps its pending field or index while the nested record is read, so end() can
    // store the result under it.
    stack_.emplace_back(field->record, array);
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    Frame frame = std::move(stack_.back());
    const auto& fields = frame.schema->fields;
    if (frame.array && frame.index < fields.size()) {
      return fault(fmt::format("invalid length {}, expected {} values ({})", frame.index,
                               fields.size(), frame.schema->name));
    }
    // An absent field is reported in schema order, whatever the order of the text.
    for (const Field& field : fields) {
      if (!frame.value.contains(std::string(field.key))) {
        return fault(fmt::format("missing field `{}`", field.key));
      }
    }
    // Keys in the record's own order, whatever order the text used.
    ordered_json ordered = ordered_json::object();
    for (const Field& field : fields) {
      ordered[std::string(field.key)] = std::move(frame.value[std::string(field.key)]);
    }
    // The finished record has to leave the stack first, since store() writes into the frame on
    // top.
    stack_.pop_back();
    if (stack_.empty()) {
      result_ = std::move(ordered);
      return true;
    }
    return store(std::move(ordered));
  }

  bool fault(const std::string& what) {
    error_ = fmt::format("{} at {}", what, position());
    // The callbacks pass this false on to the parser, which stops on it.
    return false;
  }

  // Line and column of the last character the parser has read, both counted from 1.
  std::string position() const {
    std::size_t read = static_cast<std::size_t>(*furthest_ - text_.data());
    // In {"n": 12} the parser has taken 9 characters when it hands over 12. The ninth is the
    // brace, so the position steps back to column 8. At the end of the text nothing follows the
    // number, and its own last character stays counted.
    if (lookahead_ && read > 0 && !is_number_char(text_[read - 1])) --read;
    const std::string_view before = text_.substr(0, read);
    std::size_t line = 1;
    for (char c : before) line += (c == '\n');
    const std::size_t line_start = before.rfind('\n');
    // Counts bytes after the last line break: 5 characters read with the break at index 1 give
    // column 3.
    const std::size_t column = line_start == std::string_view::npos ? read : read - line_start - 1;
    return fmt::format("line {}, column {}", line, column);
  }

  Field root_;
  std::string_view text_;
  const char** furthest_;
  std::vector<Frame> stack_;
  int skip_depth_ = 0;
  bool skip_next_ = false;
  bool lookahead_ = false;
  ordered_json result_;
  std::string error_;
};

}  // namespace

Result<nlohmann::ordered_json> read(std::string_view text, const Schema& schema) {
  const char* furthest = text.data();
  Handler handler(schema, text, &furthest);
  bool ok = false;
  try {
    // Text after the record is found once result_ is already set; the parser then calls
    // parse_error and returns false, so that result is not handed out.
    ok = nlohmann::ordered_json::sax_parse(TrackingIterator(text.data(), &furthest),
                                           TrackingIterator(text.data() + text.size(), &furthest),
                                           &handler);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(handler.error());
  return handler.take_result();
}

}  // namespace larkscrib::record_reader
