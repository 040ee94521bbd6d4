#pragma once
#include <string_view>

namespace http {

/// The bytes of a file of http/pages, as stored (GBK); empty when there is none of that name.
std::string_view EmbeddedPage(std::string_view name);

}  // namespace http
