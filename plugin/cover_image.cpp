/*
 * Reads a cover record from JSON and, in a separate step, decodes its Base64 text, so malformed
 * Base64 surfaces only there.
 */
#include "plugin/cover_image.h"

#include "core/crypto/base64.h"
#include "plugin/plugin_error.h"

namespace kesta::plugin {

CoreResult<void> decode(JsonValue value, CoverImage& out) {
  // The call order matters: in the array form the third value is the width, the fourth the height.
  return RecordReader("CoverImage")
      .required("source", out.source)
      .required("format", out.format)
      .required("width", out.width)
      .required("height", out.height)
      .required("data_base64", out.data_base64)
      .read(value);
}

Result<std::vector<std::uint8_t>, std::string> cover_image_bytes(const CoverImage& cover) {
  auto bytes = base64_decode(cover.data_base64);
  if (!bytes.ok())
    return fail(display_plugin_error(PluginError::runtime("cover is not valid base64: " + bytes.error())));
  return std::move(bytes).value();
}

}  // namespace kesta::plugin
