// The handler of the `book` URL scheme, book://localhost/<file id>/<entry path>: the
// style sheets, images and fonts of the EPUB files opened for reading in this run, and
// nothing else (chapters travel through read_book_file). Every answer carries
// Access-Control-Allow-Origin "*" and X-Content-Type-Options "nosniff"; a failure is a
// 404 whose body is the sentence.
//
// A chapter may name thousands of pictures, each up to the largest entry shown, and the
// web view asks for all of them at once. So the archive of a book is opened once for all
// of its resources (the last two books' stay open), and the bytes of the answers being
// read or not yet taken by the web view are bounded together by one budget: a request
// beyond it waits in a queue, holding no thread, until earlier answers are let go.
// Runs on the blocking pool; answers from there.
#pragma once

#include <cstdint>

#include "app/platform/scheme.h"
#include "app/shell/app_handle.h"
#include "core/concurrency/byte_budget.h"

namespace kesta::app {

// Twice the largest entry shown: one such entry never waits for another, and a
// chapter's many pictures cost no more than this however many there are.
inline constexpr std::uint64_t kBookResourceBudget = 128ull << 20;

// The budget every book scheme answer draws on.
ByteBudget& book_resource_budget();

// Calls `answer` once, from this thread or a later blocking-pool job.
void book_protocol(const AppHandle& app, const platform::SchemeRequest& request, platform::SchemeAnswer answer);

}  // namespace kesta::app
