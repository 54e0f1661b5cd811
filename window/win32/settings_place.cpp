// SPDX-License-Identifier: MIT
#include "settings_place.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "program_names.h"
#include "wide_text.h"

namespace korvane::winui {

namespace {

// True for a folder as well as a file; false whenever the attributes cannot be read, whatever the
// cause.
bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Asked of the system, not of the attributes: a folder's read-only attribute
// does not stop writing, its permissions do.
bool FolderWritable(const std::wstring& folder) {
  // The process id keeps two running copies apart, and k moves past a name already taken: process
  // 42 tries .korvane-probe-42-0, then .korvane-probe-42-1.
  for (unsigned k = 0; k < 100; ++k) {
    const std::wstring probe = folder + L"\\.korvane-probe-" +
                               std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(k);
    // CREATE_NEW never opens a file that is already there, and the delete-on-close flag removes
    // the probe with its handle.
    const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return true;
    }
    // Only a taken name is worth another try; any other error, such as denied access, settles the
    // answer.
    if (::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

// A plain file this user may write (a folder of that name is not one).
bool FileWritable(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // OPEN_EXISTING neither creates nor empties the file, so the user's settings survive the test.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

std::wstring UserDataFolder() {
  std::wstring value(32768, L'\0');
  const DWORD n =
      ::GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
  // The call returns 0 when the variable is unset or empty, and the size needed when the buffer is
  // too small; both fall through to the shell's own answer.
  if (n > 0 && n < value.size()) return value.substr(0, n);
  PWSTR known = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known))) {
    folder = known;
  }
  ::CoTaskMemFree(known);
  return folder;
}

}  // namespace

korvane::ui::SettingsPlace SettingsPlaceFor(const std::wstring& programPath) {
  const std::wstring beside = Wide(korvane::ui::SettingsBesideProgram(Utf8(programPath)));
  const auto end = programPath.find_last_of(L"\\/");
  const std::wstring folder = end == std::wstring::npos ? L"." : programPath.substr(0, end);
  const bool besideExists = Exists(beside);
  // With no file there yet, the folder alone decides; a write-protected file rules the place out
  // even in a writable folder.
  const bool besideWritable = FolderWritable(folder) && (!besideExists || FileWritable(beside));
  const std::wstring own = UserDataFolder() + L"\\Korvane\\korvane.ini";
  return korvane::ui::ChooseSettingsPlace(Utf8(beside), Utf8(own), besideWritable, besideExists,
                                          Exists(own));
}

bool PrepareSettingsFile(const std::wstring& path) {
  if (Exists(path)) return true;
  const auto end = path.find_last_of(L"\\/");
  // Makes missing parent folders too. Its result is not checked, because without the folder the
  // creation below fails.
  if (end != std::wstring::npos)
    ::SHCreateDirectoryExW(nullptr, path.substr(0, end).c_str(), nullptr);
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that appeared since the check above counts as success.
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_EXISTS;
  const unsigned char mark[] = {0xFF, 0xFE};  // UTF-16, little-endian
  DWORD wrote = 0;
  const bool ok = ::WriteFile(file, mark, sizeof mark, &wrote, nullptr) && wrote == sizeof mark;
  ::CloseHandle(file);
  // A file left without its full mark would pass the Exists test on the next call and never get
  // one.
  if (!ok) ::DeleteFileW(path.c_str());
  return ok;
}

}  // namespace korvane::winui
