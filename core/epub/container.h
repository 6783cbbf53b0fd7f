// The path of an EPUB's package document, as META-INF/container.xml names it.
// Any thread; the archive is only read.
#pragma once

#include <string>

#include "core/base/core_error.h"
#include "core/zip/zip_reader.h"

namespace kesta::epub {

// The "full-path" of the first rootfile element that has one, as written (references
// left undecoded). Errors: the container entry missing or unopenable (Zip), unreadable
// or not UTF-8 (Io), malformed XML (Xml), no usable rootfile (Invalid "no rootfile in
// container.xml").
CoreResult<std::string> read_container(const zip::ZipReader& archive);

}  // namespace kesta::epub
