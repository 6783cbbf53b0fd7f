#include "app/shell/book_protocol.h"

namespace kesta::app {

// Reading books is not part of this program yet: no book can be open, so every request
// of the scheme names nothing there is to serve.
platform::SchemeResponse book_protocol(const AppHandle&, const platform::SchemeRequest&) {
  return platform::SchemeResponse::text(404, "no book is open for reading");
}

}  // namespace kesta::app
