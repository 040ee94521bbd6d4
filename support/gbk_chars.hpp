#pragma once
#include "platform/common/gbk_chars.hpp"

// The GBK byte rules live in the platform layer, the lowest one that walks GBK text (its
// console writer does); every layer above reads them from there under these names.

namespace support {

using platform::FoldAscii;
using platform::GbkCharCount;
using platform::GbkCharLength;
using platform::GbkEndsWith;
using platform::IsGbkLeadByte;
using platform::IsProfileLeadByte;
using platform::IsSearchLeadByte;

}  // namespace support
