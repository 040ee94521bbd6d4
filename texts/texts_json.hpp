#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "texts/text_store.hpp"

namespace texts {

/// `utf8` as the body of a JSON string: quote, backslash and control characters escaped.
std::string JsonEscape(std::string_view utf8);

/// The newest-texts answer, UTF-8 JSON with the largest text taken; names converted from GBK.
std::string TextsJson(const std::vector<StoredText>& texts);

}  // namespace texts
