// Where a writer puts the bytes of a file it makes: by offset, so that a header can be
// completed once what follows it is known, and cut short again. The ZIP writer and the
// book copies write through a sink, so that the same code fills a staged file beside an
// export's destination or a partial file on an e-reader, whose owner sees every write.
//
// One thread at a time per sink.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

class FileSink {
 public:
  virtual ~FileSink() = default;

  // Writes all of `bytes` at `offset`.
  virtual CoreResult<void> write_at(std::uint64_t offset, std::string_view bytes) = 0;
  // Cuts the file to `size` bytes.
  virtual CoreResult<void> truncate(std::uint64_t size) = 0;
  // Replaces what the file holds with the whole of the file at `source`.
  virtual CoreResult<void> copy_from(const std::filesystem::path& source) = 0;
  // Whether writing to the file has failed for good: a writer that would try to fill it
  // another way after a failure stops instead.
  virtual bool failed() const = 0;
};

// A sink over an open regular file; the descriptor stays the caller's. Errors are Io.
class DescriptorSink : public FileSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}

  CoreResult<void> write_at(std::uint64_t offset, std::string_view bytes) override;
  CoreResult<void> truncate(std::uint64_t size) override;
  // The kernel copies where it can, without the bytes passing through this process.
  CoreResult<void> copy_from(const std::filesystem::path& source) override;
  // A failed write may succeed another way (a smaller file on a disk near full).
  bool failed() const override { return false; }

 private:
  int fd_;
};

}  // namespace kesta
