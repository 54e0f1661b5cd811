// SPDX-License-Identifier: MIT
// The Os seam on Windows: wide-character calls (paths arrive as UTF-8), long
// paths through the "\\?\" form, positional reads, and handles in UniqueFd.
#include "os_win32.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// The device a component names, if it names one: the device is meant
// whatever follows the first "." and with spaces before it.
std::optional<std::size_t> DeviceOf(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  for (std::size_t k = 0; k < std::size(kWindowsDevices); ++k) {
    if (upper == kWindowsDevices[k]) return k;
  }
  return std::nullopt;
}

// Why Windows would not store a component under the name given, if it would
// not: a device, a character no name may hold, or a name it silently cuts at
// a trailing "." or space.
std::error_code WhyAltered(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return {};
  // A stream or drive (":"), wildcards and what the shell treats specially,
  // control characters: none of these can be part of a name.
  for (const char c : component) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) return WindowsNameError(WindowsName::Control, b);
    if (std::string_view(":<>\"|?*").find(c) != std::string_view::npos) {
      return WindowsNameError(WindowsName::Character, b);
    }
  }
  if (component.back() == '.') return WindowsNameError(WindowsName::TrailingDot);
  if (component.back() == ' ') return WindowsNameError(WindowsName::TrailingSpace);
  if (const auto device = DeviceOf(component)) {
    return WindowsNameError(WindowsName::Device, static_cast<int>(*device));
  }
  return {};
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

// A handle closed with its owner.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

constexpr NTSTATUS kNameNotFound =
    static_cast<NTSTATUS>(0xC0000034L);  // STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kNameCollision =
    static_cast<NTSTATUS>(0xC0000035L);  // STATUS_OBJECT_NAME_COLLISION

std::error_code StatusError(NTSTATUS status) {
  return WinError(::RtlNtStatusToDosError(status));
}

// Opens or creates name inside the folder open as parent, by that handle
// alone: whatever the folder's path names meanwhile does not matter.
NTSTATUS OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access,
                      ULONG disposition, ULONG options, ULONG attributes, ULONG share,
                      OwnedHandle& opened) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  // Names compare as Win32 compares them, without regard to case.
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                     disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) opened = OwnedHandle(handle);
  return status;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
  OwnedHandle folder;   // the folder it is made in, held from the walk to publication
  std::wstring leaf;    // the final name inside that folder
  std::wstring target;  // the final name, absolute, for what is told of it
  bool replacing = false;
  bool neverReplace = false;  // whatever has its name when it is published stays
  OwnedHandle oldForReading;  // the file it replaces, once it is read (ReplacedSize)
  DWORD oldAttributes = 0;
  // The old file's security descriptor (its DACL), self-relative, which the
  // replacement takes instead of the folder's inherited one.
  std::vector<BYTE> oldSecurity;
};

// Reads the DACL of the open file, with whether it is protected from inheritance.
std::error_code ReadSecurity(HANDLE file, std::vector<BYTE>& security) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return WinError(error);
  // Self-relative, as the system hands it out.
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  security.assign(bytes, bytes + ::GetSecurityDescriptorLength(descriptor));
  ::LocalFree(descriptor);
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

// Each component of a path beneath the root (folders separated by "/"),
// widened; a component Windows would store under another name is refused.
Result<std::vector<std::wstring>> Components(const std::string& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (const std::error_code why = WhyAltered(part)) return why;
    auto wide = Widen(part);
    if (!wide) return wide.error();
    if (wide->size() > 255) return WinError(ERROR_FILENAME_EXCED_RANGE);
    parts.push_back(std::move(wide).value());
  }
  return parts;
}

std::pair<std::string, std::string> SplitLast(const std::string& path);

// Renames the open file to name, inside folder when that is given.
bool Rename(HANDLE file, HANDLE folder, const std::wstring& name, bool replacing) {
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<char> storage(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = replacing ? TRUE : FALSE;  // a new name must still be new
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(name.begin(), name.end(), rename->FileName);
  return ::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(storage.size())) != FALSE;
}

}  // namespace

unsigned long WindowsOs::FolderAttributes(void* folder, std::wstring_view name) {
  (void)name;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(static_cast<HANDLE>(folder), FileBasicInfo, &basic,
                                      sizeof basic)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return basic.FileAttributes;
}

namespace {

// Opens each folder of folders beneath the root, each relative to the handle
// of the one before it and without following a reparse point, then checks
// what it opened on its handle: a junction or symbolic link swapped in after
// a check cannot be followed, since nothing is looked up by path again.
Result<OwnedHandle> Walk(WindowsOs& os, const WinRoot& root,
                         const std::vector<std::wstring>& folders) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!::DuplicateHandle(::GetCurrentProcess(), root.handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return LastWinError();
  }
  OwnedHandle held(copy);
  for (const auto& name : folders) {
    OwnedHandle next;
    const NTSTATUS status =
        OpenRelative(held.get(), name, FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                     FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, kShareAll, next);
    // A folder on the way that is missing fails as creating beneath it would.
    if (status == kNameNotFound) return WinError(ERROR_PATH_NOT_FOUND);
    if (!NT_SUCCESS(status)) return StatusError(status);  // a file on the way: ERROR_DIRECTORY
    const unsigned long attributes = os.FolderAttributes(next.get(), name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastWinError();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return WinError(kStoppedOnLink);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return WinError(ERROR_DIRECTORY);
    held = std::move(next);
  }
  return held;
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
  root->handle = ::CreateFileW((root->path + L'\\').c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root->handle == INVALID_HANDLE_VALUE) return LastWinError();
  return std::unique_ptr<OutputRoot>(std::move(root));
}

std::error_code WindowsOs::MakeFolderBeneath(OutputRoot& root, const std::string& path) {
  auto parts = Components(path);
  if (!parts) return parts.error();
  if (parts->empty()) return WinError(ERROR_ALREADY_EXISTS);
  const std::wstring name = std::move(parts->back());
  parts->pop_back();
  auto folder = Walk(*this, static_cast<WinRoot&>(root), *parts);
  if (!folder) return folder.error();
  OwnedHandle made;
  const NTSTATUS status = OpenRelative(folder->get(), name, FILE_LIST_DIRECTORY, FILE_CREATE,
                                       FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL, kShareAll, made);
  if (status == kNameCollision) return WinError(ERROR_ALREADY_EXISTS);
  if (!NT_SUCCESS(status)) return StatusError(status);
  return {};
}

// Every name is looked at here: expectFree is not used.
Result<std::unique_ptr<OutputFile>> WindowsOs::CreateOutput(OutputRoot& base,
                                                            const std::string& path,
                                                            bool /*expectFree*/) {
  auto& root = static_cast<WinRoot&>(base);
  const auto [parent, leaf] = SplitLast(path);
  auto folders = Components(parent);
  if (!folders) return folders.error();
  auto held = Walk(*this, root, *folders);
  if (!held) return held.error();
  if (const std::error_code why = WhyAltered(leaf)) return why;
  auto name = Widen(leaf);
  if (!name) return name.error();
  if (name->size() > 255) return WinError(ERROR_FILENAME_EXCED_RANGE);

  auto file = std::make_unique<WinFile>();
  file->folder = std::move(held).value();
  file->leaf = *name;
  file->target = root.path;
  for (const auto& folder : *folders) file->target += L'\\' + folder;
  file->target += L'\\' + *name;
  const HANDLE folder = file->folder.get();

  OwnedHandle old;
  const NTSTATUS found = OpenRelative(folder, *name, FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_OPEN,
                                      FILE_OPEN_REPARSE_POINT, 0, kShareAll, old);
  if (NT_SUCCESS(found)) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(old.get(), FileBasicInfo, &basic, sizeof basic)) {
      return LastWinError();
    }
    file->replacing = true;
    file->oldAttributes = basic.FileAttributes;
    const DWORD attributes = basic.FileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return std::make_error_code(std::errc::is_a_directory);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      // A file the user made read-only is kept.
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return WinError(ERROR_ACCESS_DENIED);
      // Opening it for writing, without truncating it, meets what a plain
      // create would: the file's permissions, another program holding it.
      OwnedHandle probe;
      const NTSTATUS writable = OpenRelative(folder, *name, FILE_WRITE_DATA, FILE_OPEN,
                                             FILE_NON_DIRECTORY_FILE, 0, kShareAll, probe);
      if (!NT_SUCCESS(writable)) return StatusError(writable);
      // Who may read it stays as it was: a replacement that cannot learn that is refused.
      if (const std::error_code error = ReadSecurity(old.get(), file->oldSecurity)) return error;
    }
  } else if (found != kNameNotFound) {
    return StatusError(found);
  }

  // Windows has no files without a name: a hidden temporary name, marked for
  // deletion so that it vanishes with its handle, even when the process is
  // killed, until Publish unmarks it and renames it into place.
  static unsigned long counter = 0;
  const std::wstring prefix = L".korvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temp = prefix + std::to_wstring(counter++) + L".new";
    OwnedHandle made;
    const NTSTATUS status =
        OpenRelative(folder, temp, GENERIC_WRITE | DELETE | WRITE_DAC, FILE_CREATE,
                     FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_HIDDEN, FILE_SHARE_READ, made);
    if (status == kNameCollision) continue;
    if (!NT_SUCCESS(status)) return StatusError(status);
    if (const std::error_code error = SetDisposition(made.get(), true)) {
      made = OwnedHandle();
      const std::wstring folderPath = file->target.substr(0, file->target.rfind(L'\\'));
      ::DeleteFileW((folderPath + L'\\' + temp).c_str());
      return error;
    }
    file->handle = made.release();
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
  if (f.neverReplace && f.replacing) return std::make_error_code(std::errc::file_exists);
  f.oldForReading = OwnedHandle();  // the old file is not held open while it is replaced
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
  // On disk before it takes the old file's name: until then a crash keeps the old one.
  if (f.replacing && !FlushToDisk(f.handle)) return LastWinError();
  // Named inside the folder it was made in, by that folder's handle; where
  // the system takes no folder handle for a rename (Wine), by the path the
  // held folder has now.
  if (!Rename(f.handle, f.folder.get(), f.leaf, f.replacing)) {
    const DWORD error = ::GetLastError();
    if (f.neverReplace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
      return std::make_error_code(std::errc::file_exists);
    }
    if (error != ERROR_INVALID_PARAMETER) return WinError(error);
    std::wstring folder(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(f.folder.get(), folder.data(),
                                                static_cast<DWORD>(folder.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // Where even that cannot be told, the path the walk took.
    const std::wstring target =
        n > 0 && n < folder.size() ? folder.substr(0, n) + L'\\' + f.leaf : f.target;
    if (!Rename(f.handle, nullptr, target, f.replacing)) {
      const DWORD again = ::GetLastError();
      if (f.neverReplace && (again == ERROR_ALREADY_EXISTS || again == ERROR_FILE_EXISTS)) {
        return std::make_error_code(std::errc::file_exists);
      }
      return WinError(again);  // still marked: it vanishes with its handle
    }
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

bool WindowsOs::FlushToDisk(void* file) {
  return ::FlushFileBuffers(static_cast<HANDLE>(file)) != 0;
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

Result<bool> WindowsOs::Taken(OutputRoot& base, const std::string& path) {
  auto& root = static_cast<WinRoot&>(base);
  const auto [parent, leaf] = SplitLast(path);
  auto folders = Components(parent);
  if (!folders) return folders.error();
  auto held = Walk(*this, root, *folders);
  if (!held) return false;  // creating the file says why
  auto name = Widen(leaf);
  if (!name) return name.error();
  OwnedHandle there;
  const NTSTATUS found = OpenRelative(held->get(), *name, FILE_READ_ATTRIBUTES, FILE_OPEN,
                                      FILE_OPEN_REPARSE_POINT, 0, kShareAll, there);
  if (found == kNameNotFound) return false;
  if (!NT_SUCCESS(found)) return StatusError(found);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(there.get(), FileBasicInfo, &basic, sizeof basic)) {
    return LastWinError();
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  return true;
}

std::error_code WindowsOs::NeverReplace(OutputFile& file) {
  static_cast<WinFile&>(file).neverReplace = true;
  return {};
}

namespace {

// The file f would replace, opened for reading once it is asked for.
HANDLE ReplacedHandle(WinFile& f) {
  if (!f.replacing || (f.oldAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return INVALID_HANDLE_VALUE;
  }
  if (f.oldForReading.get() == INVALID_HANDLE_VALUE) {
    (void)OpenRelative(f.folder.get(), f.leaf, GENERIC_READ, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, kShareAll,
                       f.oldForReading);
  }
  return f.oldForReading.get();
}

}  // namespace

std::optional<std::int64_t> WindowsOs::ReplacedSize(OutputFile& base) {
  const HANDLE old = ReplacedHandle(static_cast<WinFile&>(base));
  LARGE_INTEGER size{};
  if (old == INVALID_HANDLE_VALUE || !::GetFileSizeEx(old, &size)) return std::nullopt;
  return static_cast<std::int64_t>(size.QuadPart);
}

Result<std::size_t> WindowsOs::ReadReplaced(OutputFile& base, std::int64_t offset,
                                            std::span<std::byte> buffer) {
  const HANDLE old = ReplacedHandle(static_cast<WinFile&>(base));
  if (old == INVALID_HANDLE_VALUE) return WinError(ERROR_INVALID_HANDLE);
  return ReadAt(FromHandle(old), offset, buffer);
}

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
    if (const std::error_code why = WhyAltered(std::string_view(path).substr(start, end - start))) {
      return why;
    }
    start = end + 1;
  }
  return {};
}

std::optional<std::uint64_t> WindowsOs::FreeBytes(OutputRoot& base) {
  const auto& root = static_cast<WinRoot&>(base);
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW((root.path + L'\\').c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

Os& SystemOs() {
  static WindowsOs os;
  return os;
}

}  // namespace korvane
