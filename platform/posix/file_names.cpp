#include "platform/file_names.hpp"

namespace platform {

// Only "/" and NUL are special in a POSIX name, and the portable check refuses both:
// "a:b.txt", "what?.txt" and "x\y.txt" are ordinary files here.
bool IsReservedFileName(std::u16string_view) { return false; }

}  // namespace platform
