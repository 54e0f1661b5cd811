// The Os seam on Windows: wide-character calls (paths arrive as UTF-8), long
// paths through the "\\?\" form, positional reads, and handles in UniqueFd.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "os.h"

namespace korvane {

namespace {

// "The create operation stopped after reaching a symbolic link."
constexpr DWORD kStoppedOnLink = 681;
// Folder and file kinds as FileMode reports them.
constexpr FileMode kFolderMode = 0040000 | 0777;
constexpr FileMode kFileMode = 0100000;

std::error_code WinError(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}
std::error_code LastWinError() {
  return WinError(::GetLastError());
}

// Kernel handles fit in 32 bits, also in 64-bit processes, so UniqueFd holds them.
HANDLE ToHandle(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}
int FromHandle(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

bool IsSep(char c) {
  return c == '\\' || c == '/';
}

// Length of the part of path that names no file: a drive ("C:"), a share
// ("\\server\share") or a device form ("\\?\C:", "\\?\UNC\server\share").
std::size_t PrefixLength(std::string_view path) {
  auto skipComponents = [&](std::size_t from, int count) {
    std::size_t k = from;
    for (int c = 0; c < count && k < path.size(); ++c) {
      while (k < path.size() && !IsSep(path[k])) ++k;
      if (c + 1 < count && k < path.size()) ++k;
    }
    return k;
  };
  if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      IsSep(path[3])) {
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") &&
        IsSep(rest[3])) {
      return skipComponents(8, 2);
    }
    return skipComponents(4, 1);
  }
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) return skipComponents(2, 2);
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

bool IsDeviceName(std::string_view component) {
  // The device is meant whatever follows the first "." and with spaces before it.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// A component Windows would not store under the name given: a device, a
// stream or drive (":"), or a name it silently cuts at a trailing "." or space.
bool IsAlteredName(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.find(':') != std::string_view::npos) return true;
  if (component.back() == '.' || component.back() == ' ') return true;
  return IsDeviceName(component);
}

Result<std::wstring> Widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return LastWinError();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return wide;
}

// The path for the wide calls: as given while it is short, else absolute in
// the "\\?\" form, which lifts the 260-character limit.
Result<std::wstring> SystemPath(const std::string& path, bool full = false) {
  auto wide = Widen(path);
  if (!wide) return wide.error();
  // Folders are limited to 248 characters (room for an 8.3 name inside).
  if ((!full && wide->size() < MAX_PATH - 12) || wide->starts_with(L"\\\\?\\")) return wide;
  const DWORD need = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (need == 0) return LastWinError();
  std::wstring absolute(need, L'\0');
  const DWORD got = ::GetFullPathNameW(wide->c_str(), need, absolute.data(), nullptr);
  if (got == 0 || got >= need) return LastWinError();
  absolute.resize(got);
  if (!full && absolute.size() < MAX_PATH - 12) return absolute;
  if (absolute.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

// Refuses a path to be written when one of its components would be stored
// under another name, or when a folder on the way is a reparse point
// (junction, symbolic link): those are not followed.
std::error_code CheckOutputPath(const std::string& path) {
  const std::size_t prefix = PrefixLength(path);
  std::size_t start = prefix;
  bool checkFolders = true;
  for (std::size_t k = prefix; k <= path.size(); ++k) {
    if (k < path.size() && !IsSep(path[k])) continue;
    const std::string_view component = std::string_view(path).substr(start, k - start);
    if (IsAlteredName(component)) return WinError(ERROR_INVALID_NAME);
    if (checkFolders && k < path.size() && !component.empty() && component != "." &&
        component != "..") {
      auto folder = SystemPath(path.substr(0, k));
      if (!folder) return folder.error();
      const DWORD attributes = ::GetFileAttributesW(folder->c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        checkFolders = false;  // nothing further along exists yet
      } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return WinError(kStoppedOnLink);
      }
    }
    start = k + 1;
  }
  return {};
}

Result<std::wstring> OutputPath(const std::string& path, bool full = false) {
  if (const std::error_code refused = CheckOutputPath(path)) return refused;
  return SystemPath(path, full);
}

std::error_code SetDisposition(HANDLE file, bool deleteOnClose) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = deleteOnClose ? TRUE : FALSE;
  if (!::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info)) {
    return LastWinError();
  }
  return {};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::CloseHandle(ToHandle(fd_));
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::CloseHandle(ToHandle(fd_));
}

int UniqueFd::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<UniqueFd> NativeOs::OpenInput(const std::string& path) {
  auto wide = SystemPath(path);
  if (!wide) return wide.error();
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  // Others may go on reading, writing and even deleting the container.
  UniqueFd fd(FromHandle(::CreateFileW(wide->c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!fd.valid()) return LastWinError();
  if (::GetFileType(ToHandle(fd.get())) != FILE_TYPE_DISK) {
    return std::make_error_code(std::errc::invalid_argument);  // a pipe, a console
  }
  return fd;
}

Result<std::int64_t> NativeOs::SizeOf(int fd) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(ToHandle(fd), &size)) return LastWinError();
  return static_cast<std::int64_t>(size.QuadPart);
}

Result<std::size_t> NativeOs::ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) {
  OVERLAPPED at{};
  const auto position = static_cast<std::uint64_t>(offset);
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(ToHandle(fd), buffer.data(), want, &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    return WinError(error);
  }
  return static_cast<std::size_t>(got);
}

std::error_code NativeOs::MakeFolder(const std::string& path) {
  auto wide = OutputPath(path);
  if (!wide) return wide.error();
  if (!::CreateDirectoryW(wide->c_str(), nullptr)) return LastWinError();
  return {};
}

Result<UniqueFd> NativeOs::CreateNew(const std::string& path) {
  auto wide = OutputPath(path);
  if (!wide) return wide.error();
  UniqueFd fd(FromHandle(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!fd.valid()) return LastWinError();
  return fd;
}

// Windows has no files without a name: the file gets a hidden temporary name
// and is marked for deletion, so that it vanishes with its handle, even when
// the process is killed, until LinkNew unmarks it and renames it into place.
Result<UniqueFd> NativeOs::CreateUnnamed(const std::string& folder) {
  static unsigned long counter = 0;
  const std::string base = folder + ".korvane-" + std::to_string(::GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto wide = OutputPath(base + std::to_string(counter++) + ".new");
    if (!wide) return wide.error();
    UniqueFd fd(FromHandle(::CreateFileW(wide->c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr)));
    if (!fd.valid()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return WinError(error);
    }
    if (const std::error_code error = SetDisposition(ToHandle(fd.get()), true)) {
      ::DeleteFileW(wide->c_str());
      return error;
    }
    return fd;
  }
  return WinError(ERROR_FILE_EXISTS);
}

std::error_code NativeOs::LinkNew(int fd, const std::string& path) {
  auto wide = OutputPath(path, true);
  if (!wide) return wide.error();
  const HANDLE file = ToHandle(fd);
  // Visible first, while it would still vanish on a failure.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    return LastWinError();
  }
  if (const std::error_code error = SetDisposition(file, false)) return error;

  const std::size_t nameBytes = wide->size() * sizeof(wchar_t);
  std::string storage(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = FALSE;  // the name must be new
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(wide->begin(), wide->end(), rename->FileName);
  if (!::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(storage.size()))) {
    const std::error_code error = LastWinError();
    (void)SetDisposition(file, true);
    return error;
  }
  return {};
}

WriteResult NativeOs::WriteAll(int fd, std::span<const std::byte> data) {
  WriteResult r;
  while (r.done < data.size()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size() - r.done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(ToHandle(fd), data.data() + r.done, want, &wrote, nullptr)) {
      r.error = LastWinError();
      return r;
    }
    if (wrote == 0) {
      r.error = WinError(ERROR_DISK_FULL);
      return r;
    }
    r.done += wrote;
  }
  return r;
}

std::error_code NativeOs::Close(UniqueFd fd) {
  if (!::CloseHandle(ToHandle(fd.release()))) return LastWinError();
  return {};
}

std::error_code NativeOs::Rename(const std::string& from, const std::string& to) {
  auto source = SystemPath(from);
  if (!source) return source.error();
  auto target = OutputPath(to);
  if (!target) return target.error();
  if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return LastWinError();
  }
  return {};
}

std::error_code NativeOs::Remove(const std::string& path) {
  auto wide = SystemPath(path);
  if (!wide) return wide.error();
  if (!::DeleteFileW(wide->c_str())) return LastWinError();
  return {};
}

Result<FileMode> NativeOs::ModeOf(const std::string& path) {
  auto wide = OutputPath(path);
  if (!wide) return wide.error();
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastWinError();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFolderMode;
  return kFileMode | ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u);
}

Os& SystemOs() {
  static NativeOs os;
  return os;
}

}  // namespace korvane
