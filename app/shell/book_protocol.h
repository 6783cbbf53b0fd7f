// The handler of the `book` URL scheme (book://localhost/<file id>/<entry path>): the
// style sheets, images and fonts of the EPUB open for reading. Runs on the blocking pool.
#pragma once

#include "app/platform/scheme.h"
#include "app/shell/app_handle.h"

namespace kesta::app {

platform::SchemeResponse book_protocol(const AppHandle& app, const platform::SchemeRequest& request);

}  // namespace kesta::app
