/*
 * Provides the two backings for positional reads: an open descriptor, and a block of memory that
 * is either owned or borrowed. Opening by path hands its descriptor to the adopting function,
 * which measures the file once and gives the source ownership. Nothing in a source changes after
 * construction, so concurrent reads share no mutable state here.
 */
#include "core/zip/zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/files/regular_file.h"
#include "core/zip/zip_errors.h"

namespace kesta::zip {

namespace {

class FileSource final : public ZipSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t size() const override { return size_; }

  CoreResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    Result<std::size_t, int> done =
        read_full(fd_, std::span<char>(reinterpret_cast<char*>(out.data()), out.size()), offset);
    if (!done.ok()) return fail(zip_io_error(done.error()));
    return *done;
  }

 private:
  int fd_;
  uint64_t size_;
};

class MemorySource final : public ZipSource {
 public:
  // view_ is built from owned_, which works because owned_ is declared first. The view points into
  // this object, so the object must not be copied or moved.
  explicit MemorySource(std::string owned) : owned_(std::move(owned)), view_(owned_) {}
  explicit MemorySource(std::string_view borrowed) : view_(borrowed) {}

  uint64_t size() const override { return view_.size(); }

  CoreResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    // Besides reporting the end, this keeps the subtraction below from wrapping. With 10 bytes,
    // offset 8 and room for 5, n is min(5, 2) = 2.
    if (offset >= view_.size()) return size_t{0};
    size_t n = std::min<uint64_t>(out.size(), view_.size() - offset);
    std::memcpy(out.data(), view_.data() + offset, n);
    return n;
  }

 private:
  std::string owned_;
  std::string_view view_;
};

}  // namespace

CoreResult<std::shared_ptr<const ZipSource>> open_file_source(const std::filesystem::path& path) {
  RegularFile file = TRY(open_regular_file(path));
  return adopt_file_source(file.fd.release());
}

CoreResult<std::shared_ptr<const ZipSource>> adopt_file_source(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return fail(io_error_from_errno(error));
  }
  return std::shared_ptr<const ZipSource>(std::make_shared<FileSource>(fd, static_cast<uint64_t>(info.st_size)));
}

std::shared_ptr<const ZipSource> memory_source(std::string bytes) {
  return std::make_shared<MemorySource>(std::move(bytes));
}

std::shared_ptr<const ZipSource> borrowed_memory_source(std::string_view bytes) {
  return std::make_shared<MemorySource>(bytes);
}

}  // namespace kesta::zip
