// SPDX-License-Identifier: MIT
#include "mirrored_memory.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace korvane {

#if defined(__linux__)

std::unique_ptr<MirroredMemory> MirroredMemory::Make(std::size_t least) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return nullptr;
  const std::size_t size = std::bit_ceil(std::max(least, static_cast<std::size_t>(page)));
  const int fd = ::memfd_create("korvane-window", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* base = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) {
    // Reserve both halves at once, then lay the same pages over each.
    base = ::mmap(nullptr, 2 * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (base != MAP_FAILED) {
    auto* bytes = static_cast<std::byte*>(base);
    const int rw = PROT_READ | PROT_WRITE;
    if (::mmap(bytes, size, rw, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED ||
        ::mmap(bytes + size, size, rw, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
      ::munmap(base, 2 * size);
      base = MAP_FAILED;
    }
  }
  ::close(fd);  // the mappings keep the memory
  if (base == MAP_FAILED) return nullptr;
  return std::unique_ptr<MirroredMemory>(new MirroredMemory(static_cast<std::byte*>(base), size));
}

MirroredMemory::~MirroredMemory() {
  ::munmap(base_, 2 * size_);
}

#elif defined(_WIN32)

std::unique_ptr<MirroredMemory> MirroredMemory::Make(std::size_t least) {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  const std::size_t size =
      std::bit_ceil(std::max<std::size_t>(least, info.dwAllocationGranularity));
  const auto high = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
  const auto low = static_cast<DWORD>(size & 0xFFFFFFFFu);
  HANDLE section =
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high, low, nullptr);
  if (section == nullptr) return nullptr;
  std::byte* found = nullptr;
  // A free stretch of twice the size is looked for, then released and mapped
  // over; another thread may take it in between, so a few tries.
  for (int attempt = 0; attempt < 8 && found == nullptr; ++attempt) {
    void* probe = ::VirtualAlloc(nullptr, 2 * size, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) break;
    ::VirtualFree(probe, 0, MEM_RELEASE);
    auto* bytes = static_cast<std::byte*>(probe);
    void* first = ::MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, size, bytes);
    void* second =
        first ? ::MapViewOfFileEx(section, FILE_MAP_ALL_ACCESS, 0, 0, size, bytes + size) : nullptr;
    if (first != nullptr && second != nullptr) {
      found = bytes;
    } else if (first != nullptr) {
      ::UnmapViewOfFile(first);
    }
  }
  ::CloseHandle(section);  // the views keep the memory
  if (found == nullptr) return nullptr;
  return std::unique_ptr<MirroredMemory>(new MirroredMemory(found, size));
}

MirroredMemory::~MirroredMemory() {
  ::UnmapViewOfFile(base_ + size_);
  ::UnmapViewOfFile(base_);
}

#else

// Not made on other systems: the window then slides by moving what it keeps.
std::unique_ptr<MirroredMemory> MirroredMemory::Make(std::size_t) {
  return nullptr;
}

MirroredMemory::~MirroredMemory() = default;

#endif

}  // namespace korvane
