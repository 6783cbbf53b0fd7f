// The certificates that the program's HTTPS clients trust, read once per thread. Every
// request to the account's server builds a client of its own, and libcurl would read
// the whole system bundle again for each: with OpenSSL 3 that is some 30 ms of
// processor time a request, more than the request itself. Each thread keeps the store
// it read (libcurl sets its verification flags on the store a transfer uses, so a
// store is never shared between threads) and reads it again when its file changes.
// Connections are still never pooled or reused.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace kesta::app {

// Gives `curl` this thread's store read from `ca_file`, or from libcurl's own bundle
// and folder when none is named. False (and nothing changed) where the store cannot be
// read here or libcurl does not use OpenSSL: libcurl then reads the certificates
// itself, as it always did.
bool use_trusted_store(CURL* curl, const std::optional<std::string>& ca_file);

}  // namespace kesta::app
