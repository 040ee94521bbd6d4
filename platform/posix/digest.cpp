/*
 * Hashes the bytes with GLib's SHA-256 and returns the digest as lowercase hex text, or an empty
 * string when GLib returns nothing.
 */
#include "platform/digest.hpp"

#include <glib.h>

namespace platform {

std::string Sha256Hex(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                           reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  if (hex == nullptr) return "";
  std::string out(hex);
  g_free(hex);
  return out;
}

}  // namespace platform
