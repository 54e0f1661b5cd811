// SPDX-License-Identifier: MIT
#include "input.h"

#include <algorithm>
#include <cstring>

namespace korvane {

Result<std::unique_ptr<FileInput>> FileInput::Open(Os& os, const std::string& path) {
  auto fd = os.OpenInput(path);
  if (!fd) return fd.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FileInput>(new FileInput(os, std::move(fd).value()));
}

Result<std::int64_t> FileInput::Size() {
  return os_.SizeOf(fd_.get());
}

Result<std::size_t> FileInput::ReadAt(std::int64_t offset, std::span<std::byte> buffer) {
  std::size_t got = 0;
  // One read may deliver less than asked: with 100 bytes wanted and 60 got, the next asks for 40
  // at offset + 60.
  while (got < buffer.size()) {
    auto n = os_.ReadAt(fd_.get(), offset + static_cast<std::int64_t>(got), buffer.subspan(got));
    if (!n) {
      if (got > 0) break;  // keep what was delivered; the caller asks again for the rest
      return n.error();
    }
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

std::error_code FileInput::Close() {
  // Moving leaves fd_ at -1, so the destructor closes nothing; no Size or ReadAt may follow.
  return os_.Close(std::move(fd_));
}

}  // namespace korvane
