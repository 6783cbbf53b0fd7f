// The handler of the `book` URL scheme, book://localhost/<file id>/<entry path>: the
// style sheets, images and fonts of the EPUB files opened for reading in this run, and
// nothing else (chapters travel through read_book_file). Every answer carries
// Access-Control-Allow-Origin "*" and X-Content-Type-Options "nosniff"; a failure is a
// 404 whose body is the sentence. Keeps no state; runs on the blocking pool.
#pragma once

#include "app/platform/scheme.h"
#include "app/shell/app_handle.h"

namespace kesta::app {

platform::SchemeResponse book_protocol(const AppHandle& app, const platform::SchemeRequest& request);

}  // namespace kesta::app
