// SPDX-License-Identifier: MIT
// The Os seam on Windows: wide-character calls (paths arrive as UTF-8), long
// paths through the "\\?\" form, positional reads, and handles in UniqueFd.
#include "os_win32.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

namespace {

// "The create operation stopped after reaching a symbolic link."
constexpr DWORD kStoppedOnLink = 681;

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
// character no name may hold, or a name it silently cuts at a trailing "." or space.
bool IsAlteredName(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  // A stream or drive (":"), wildcards and what the shell treats specially,
  // control characters: none of these can be part of a name.
  for (const char c : component) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view(":<>\"|?*").find(c) != std::string_view::npos) {
      return true;
    }
  }
  if (component.back() == '.' || component.back() == ' ') return true;
  return IsDeviceName(component);
}

// Paths arrive as UTF-8. A stored name that is not UTF-8 (its byte 0x80) is
// read as Latin-1, byte for character, as the JSON listing reads it, so both
// name the same file.
Result<std::wstring> Widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n > 0) {
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
    return wide;
  }
  std::wstring latin1;
  for (const char c : text) latin1 += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return latin1;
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

std::error_code SetDisposition(HANDLE file, bool deleteOnClose) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = deleteOnClose ? TRUE : FALSE;
  if (!::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info)) {
    return LastWinError();
  }
  return {};
}

class WinRoot final : public OutputRoot {
 public:
  ~WinRoot() override {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;  // held open so that it stays the folder it was
  std::wstring path;                     // absolute, in the "\\?\" form, no trailing separator
};

class WinFile final : public OutputFile {
 public:
  ~WinFile() override {
    // Marked delete-on-close until published: closing it removes it.
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring target;  // the final name, absolute
  bool replacing = false;
  DWORD oldAttributes = 0;
  // The old file's security descriptor (its DACL), self-relative, which the
  // replacement takes instead of the folder's inherited one.
  std::vector<BYTE> oldSecurity;
};

// Reads the DACL of file, with whether it is protected from inheritance.
std::error_code ReadSecurity(const std::wstring& file, std::vector<BYTE>& security) {
  DWORD needed = 0;
  ::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return LastWinError();
  security.assign(needed, 0);
  if (!::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, security.data(), needed,
                          &needed)) {
    return LastWinError();
  }
  return {};
}

// Gives the file open as handle the DACL held in security.
std::error_code WriteSecurity(HANDLE handle, std::vector<BYTE>& security) {
  auto* descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(security.data());
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return LastWinError();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return LastWinError();
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  what |= (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                             : UNPROTECTED_DACL_SECURITY_INFORMATION;
  const DWORD error = ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr,
                                        present ? dacl : nullptr, nullptr);
  if (error != ERROR_SUCCESS) return WinError(error);
  return {};
}

// The absolute wide path of a path beneath the root (folders separated by
// "/"). Every component must keep its name on Windows, and every existing
// component (the last only when checkLast) must be a plain folder: a
// junction or symbolic link is not followed.
Result<std::wstring> Beneath(const WinRoot& root, const std::string& path, bool checkLast) {
  std::wstring full = root.path;
  std::size_t start = 0;
  bool exists = true;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    const bool last = end == path.size();
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (IsAlteredName(part)) return WinError(ERROR_INVALID_NAME);
    auto wide = Widen(part);
    if (!wide) return wide.error();
    full += L'\\';
    full += *wide;
    if (last && !checkLast) break;
    if (!exists) continue;
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      exists = false;  // nothing further along exists yet
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return WinError(kStoppedOnLink);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return WinError(ERROR_DIRECTORY);  // a file where a folder should be
    }
  }
  return full;
}

std::pair<std::string, std::string> SplitLast(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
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

// Unfinished files are marked delete-on-close: the system removes them
// however the process ends, so there is nothing to do here.
void RemoveUnfinishedOutput() noexcept {}

Result<UniqueFd> WindowsOs::OpenInput(const std::string& path) {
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

Result<std::int64_t> WindowsOs::SizeOf(int fd) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(ToHandle(fd), &size)) return LastWinError();
  return static_cast<std::int64_t>(size.QuadPart);
}

Result<std::size_t> WindowsOs::ReadAt(int fd, std::int64_t offset, std::span<std::byte> buffer) {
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

std::error_code WindowsOs::Close(UniqueFd fd) {
  if (!::CloseHandle(ToHandle(fd.release()))) return LastWinError();
  return {};
}

std::error_code WindowsOs::MakeFolder(const std::string& path) {
  auto wide = SystemPath(path);
  if (!wide) return wide.error();
  if (!::CreateDirectoryW(wide->c_str(), nullptr)) return LastWinError();
  return {};
}

Result<std::unique_ptr<OutputRoot>> WindowsOs::OpenOutputRoot(const std::string& path) {
  // The empty root is the root of the current drive.
  auto wide = SystemPath(path.empty() ? std::string("\\") : path, true);
  if (!wide) return wide.error();
  auto root = std::make_unique<WinRoot>();
  root->path = std::move(wide).value();
  while (!root->path.empty() && (root->path.back() == L'\\' || root->path.back() == L'/')) {
    root->path.pop_back();
  }
  // A link as the root is followed: the user chose it.
  root->handle = ::CreateFileW((root->path + L'\\').c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root->handle == INVALID_HANDLE_VALUE) return LastWinError();
  return std::unique_ptr<OutputRoot>(std::move(root));
}

std::error_code WindowsOs::MakeFolderBeneath(OutputRoot& root, const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return WinError(ERROR_ALREADY_EXISTS);
  auto full = Beneath(static_cast<WinRoot&>(root), trimmed, false);
  if (!full) return full.error();
  if (!::CreateDirectoryW(full->c_str(), nullptr)) return LastWinError();
  return {};
}

Result<std::unique_ptr<OutputFile>> WindowsOs::CreateOutput(OutputRoot& base,
                                                            const std::string& path) {
  auto& root = static_cast<WinRoot&>(base);
  const auto [parent, leaf] = SplitLast(path);
  auto folder = Beneath(root, parent, true);
  if (!folder) return folder.error();
  // A folder on the way that does not exist fails here, as creating the file would.
  // A drive's root is named with its separator: "\\?\C:" alone is the volume.
  if (::GetFileAttributesW((*folder + L'\\').c_str()) == INVALID_FILE_ATTRIBUTES) {
    return LastWinError();
  }
  if (IsAlteredName(leaf)) return WinError(ERROR_INVALID_NAME);
  auto name = Widen(leaf);
  if (!name) return name.error();
  if (name->size() > 255) return WinError(ERROR_FILENAME_EXCED_RANGE);

  auto file = std::make_unique<WinFile>();
  file->target = *folder + L'\\' + *name;
  const DWORD old = ::GetFileAttributesW(file->target.c_str());
  if (old != INVALID_FILE_ATTRIBUTES) {
    file->replacing = true;
    file->oldAttributes = old;
    if ((old & FILE_ATTRIBUTE_DIRECTORY) != 0 && (old & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return std::make_error_code(std::errc::is_a_directory);
    }
    if ((old & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      // A file the user made read-only is kept.
      if ((old & FILE_ATTRIBUTE_READONLY) != 0) return WinError(ERROR_ACCESS_DENIED);
      // Opening it for writing, without truncating it, meets what a plain
      // create would: the file's permissions, another program holding it.
      const HANDLE probe = ::CreateFileW(file->target.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) return LastWinError();
      ::CloseHandle(probe);
      // Who may read it stays as it was: a replacement that cannot learn that is refused.
      if (const std::error_code error = ReadSecurity(file->target, file->oldSecurity)) {
        return error;
      }
    }
  } else if (const DWORD error = ::GetLastError();
             error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return WinError(error);
  }

  // Windows has no files without a name: a hidden temporary name, marked for
  // deletion so that it vanishes with its handle, even when the process is
  // killed, until Publish unmarks it and renames it into place.
  static unsigned long counter = 0;
  const std::wstring prefix =
      *folder + L"\\.korvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temp = prefix + std::to_wstring(counter++) + L".new";
    file->handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file->handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return WinError(error);
    }
    if (const std::error_code error = SetDisposition(file->handle, true)) {
      ::CloseHandle(file->handle);
      file->handle = INVALID_HANDLE_VALUE;
      ::DeleteFileW(temp.c_str());
      return error;
    }
    return std::unique_ptr<OutputFile>(std::move(file));
  }
  return WinError(ERROR_FILE_EXISTS);
}

WriteResult WindowsOs::Write(OutputFile& file, std::span<const std::byte> data) {
  const HANDLE handle = static_cast<WinFile&>(file).handle;
  WriteResult r;
  while (r.done < data.size()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size() - r.done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(handle, data.data() + r.done, want, &wrote, nullptr)) {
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

std::error_code WindowsOs::Publish(std::unique_ptr<OutputFile> base) {
  auto& f = static_cast<WinFile&>(*base);
  // Visible first, while it would still vanish on a failure; a replacement
  // keeps the old file's attributes.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes =
      f.replacing && (f.oldAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0
          ? (f.oldAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED))
          : 0;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!f.oldSecurity.empty()) {
    if (const std::error_code error = WriteSecurity(f.handle, f.oldSecurity)) return error;
  }
  if (!::SetFileInformationByHandle(f.handle, FileBasicInfo, &basic, sizeof basic)) {
    return LastWinError();
  }
  const std::size_t nameBytes = f.target.size() * sizeof(wchar_t);
  std::string storage(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = f.replacing ? TRUE : FALSE;  // a new name must still be new
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(f.target.begin(), f.target.end(), rename->FileName);
  if (!::SetFileInformationByHandle(f.handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(storage.size()))) {
    return LastWinError();  // still marked: it vanishes with its handle
  }
  if (const std::error_code error = SetDisposition(f.handle, false)) return error;
  const HANDLE handle = f.handle;
  f.handle = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(handle)) {
    const std::error_code error = LastWinError();
    if (!f.replacing) ::DeleteFileW(f.target.c_str());  // it was new a moment ago
    return error;
  }
  return {};
}

void WindowsOs::Discard(std::unique_ptr<OutputFile> file) noexcept {
  file.reset();
}

namespace {

std::optional<FileId> IdOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

OutputIdentity WindowsOs::Identify(OutputFile& base) {
  auto& f = static_cast<WinFile&>(base);
  OutputIdentity identity;
  if (f.handle != INVALID_HANDLE_VALUE) identity.self = IdOf(f.handle);
  // A link at the name is not followed: it is no file this run wrote.
  if (f.replacing && (f.oldAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    const HANDLE old = ::CreateFileW(
        f.target.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old != INVALID_HANDLE_VALUE) {
      identity.replaces = IdOf(old);
      ::CloseHandle(old);
    }
  }
  return identity;
}

std::error_code NameRefusal(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (IsAlteredName(std::string_view(path).substr(start, end - start))) {
      return WinError(ERROR_INVALID_NAME);
    }
    start = end + 1;
  }
  return {};
}

Os& SystemOs() {
  static WindowsOs os;
  return os;
}

}  // namespace korvane
