// Parts of a '/'-separated path, taken textually (nothing is looked up).
#pragma once

#include <string_view>

namespace common {

// What follows the last '/', or the whole path when it has none; empty for a
// path that ends in '/'.
constexpr std::string_view lastPathComponent(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace common
