// SPDX-License-Identifier: MIT
#include "stream_sink.h"

#include <cerrno>

namespace korvane::cli {

namespace {

std::error_code StreamError() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

std::error_code StreamSink::Open(const EntryInfo&) {
  return {};
}

WriteResult StreamSink::Write(std::span<const std::byte> data) {
  errno = 0;
  const std::size_t done = std::fwrite(data.data(), 1, data.size(), out_);
  if (done < data.size()) return {done, StreamError()};
  return {done, {}};
}

// Each payload is sent whole before the next entry is decided, so that what
// a reader of the stream sees follows the run.
std::error_code StreamSink::Commit() {
  errno = 0;
  if (std::fflush(out_) != 0) return StreamError();
  return {};
}

}  // namespace korvane::cli
