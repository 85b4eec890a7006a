#pragma once

// The checked arguments of a call from the page.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace launcher {

using Json = nlohmann::json;

// Bytes travel as base64 text, the way JSON carries byte arrays.
struct Bytes {
  std::vector<char> data;
};

// Reads one argument of a call from the page as the method's parameter
// type. Integers must be integral numbers that fit the type; nothing is
// converted between kinds. The error names the argument (1-based).
Result<bool> argumentAs(const Json& value, size_t position, bool*);
Result<int64_t> argumentAs(const Json& value, size_t position, int64_t*);
Result<double> argumentAs(const Json& value, size_t position, double*);
Result<std::string> argumentAs(const Json& value, size_t position, std::string*);
Result<Bytes> argumentAs(const Json& value, size_t position, Bytes*);

Result<std::vector<char>> decodeBase64(std::string_view text);

}  // namespace launcher
