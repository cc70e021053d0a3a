#pragma once
// A strict reader for the small fixed-shape JSON records compiled into the program: every key
// required, no key twice, exact types, nothing but white space after the value. Errors carry
// the line and column of the fault.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "common/result.h"

namespace larkscrib::record_reader {

enum class Kind { String, Bool, U64, U32, Record };

struct Schema;

struct Field {
  std::string_view key;
  Kind kind;
  const Schema* record = nullptr;  // the nested record's shape when kind is Record
};

// A record is written as an object with these keys or as an array of its values in this order.
struct Schema {
  std::string_view name;
  std::span<const Field> fields;
};

// Reads `text` as one record of `schema`. The result holds exactly the schema's keys in its
// order, each with a value of the field's kind (arrays already turned into objects).
Result<nlohmann::ordered_json> read(std::string_view text, const Schema& schema);

}  // namespace larkscrib::record_reader
