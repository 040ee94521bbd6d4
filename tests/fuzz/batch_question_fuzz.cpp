// Checks the batch question's parser on arbitrary bodies: a body is taken whole or not at
// all, one file per line, with sizes, times and tokens only in the forms the answer trusts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "transfer/batch_question.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::vector<transfer::BatchEntry> entries;
  const bool taken = transfer::ParseBatchQuestion(body, entries);
  if (!taken) {
    if (!entries.empty()) std::abort();
    return 0;
  }
  if (entries.size() != static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'))) std::abort();
  for (const transfer::BatchEntry& entry : entries) {
    if (entry.identity.size < 0 || entry.token.size() > 128) std::abort();
    if (entry.identity.modified.find_first_not_of("0123456789") != std::string::npos) std::abort();
    if (!entry.storable && entry.identity.name.empty()) std::abort();
  }
  return 0;
}
