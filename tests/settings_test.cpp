// SPDX-License-Identifier: MIT
// Where the window keeps its two paths, on a real file system, as the user
// who runs it: folders and files this user may or may not write, and a second
// user after root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile_file.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using ui::ProfileFile;
using ui::SettingsLocation;
using ui::SettingsPlace;

constexpr int kNobody = 65534;

std::string Self() {
  return fs::read_symlink("/proc/self/exe").string();
}

struct Ran {
  int status = -1;
  std::string out;
};

// Runs this test program under setpriv as another user, with env added.
Ran RunAs(int uid, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--clear-groups", "env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(Self());
  argv.insert(argv.end(), args.begin(), args.end());
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp("setpriv", raw.data());
    ::_exit(127);
  }
  ::close(out[1]);
  Ran r;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    r.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Why this machine cannot run a second user's part, or nothing when it can.
std::optional<std::string> NoSecondUser() {
  if (::geteuid() != 0) return "the test does not run as root, so it cannot become another user";
  const Ran probe = RunAs(kNobody, {"--whoami"}, {});
  if (probe.status != 0 || probe.out != std::to_string(kNobody) + "\n") {
    return "setpriv cannot run this program as user " + std::to_string(kNobody) + ": " + probe.out;
  }
  return std::nullopt;
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  WriteFile(path.string(), Text(text));
}

std::string Read(const fs::path& path) {
  const auto bytes = ReadFile(path.string());
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// What the window does with its settings: reads its starting values where the
// location says, and saves the two paths where it says.
struct Cycle {
  SettingsPlace place;
  std::string input;  // InputFile as read
  std::string saveError;
};

Cycle LoadAndSave(const std::string& program, const std::string& newInput) {
  Cycle c;
  c.place = SettingsLocation(program);
  c.input = ProfileFile(c.place.read).ReadString("MAIN", "InputFile", "");
  ProfileFile save(c.place.write);
  try {
    save.WriteString("MAIN", "InputFile", newInput);
    save.WriteString("MAIN", "OutDir", "out");
  } catch (const ui::SettingsWriteError& e) {
    c.saveError = e.what();
  }
  return c;
}

// The child's side of the second-user tests: `--cycle PROGRAM INPUT` prints
// where it read and wrote, what it read, and whether saving failed.
int CycleMain(const std::string& program, const std::string& newInput) {
  const Cycle c = LoadAndSave(program, newInput);
  std::printf("read %s\nwrite %s\nInputFile %s\n", c.place.read.c_str(), c.place.write.c_str(),
              c.input.c_str());
  if (!c.saveError.empty()) std::printf("%s\n", c.saveError.c_str());
  return c.saveError.empty() ? 0 : 1;
}

enum class Beside { Absent, Writable, ReadOnly };

struct Case {
  const char* what;
  bool folderWritable;
  Beside beside;
  bool ownFile;
  const char* reads;   // "beside" or "own"
  const char* writes;  // "beside" or "own"
};

// Needs a user whose write permission the file modes decide: not root.
TEST(SettingsLocation, ReadsAndWritesWhereThisUserMay) {
  if (::geteuid() == 0) {
    if (auto why = NoSecondUser()) GTEST_SKIP() << *why;
    const Ran r =
        RunAs(kNobody,
              {"--gtest_filter=SettingsLocation.ReadsAndWritesWhereThisUserMay", "--gtest_brief=1"},
              {"TMPDIR=/tmp", "HOME=/nonexistent"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("1 test"), std::string::npos) << r.out;
    return;
  }
  const Case cases[] = {
      {"build tree, first start", true, Beside::Absent, false, "beside", "beside"},
      {"build tree, own file from elsewhere ignored", true, Beside::Absent, true, "beside",
       "beside"},
      {"build tree with its file", true, Beside::Writable, false, "beside", "beside"},
      {"build tree with its file, own file ignored", true, Beside::Writable, true, "beside",
       "beside"},
      {"writable folder, read-only file: starting values", true, Beside::ReadOnly, false, "beside",
       "own"},
      {"writable folder, read-only file, own file exists", true, Beside::ReadOnly, true, "own",
       "own"},
      {"read-only folder, first start", false, Beside::Absent, false, "own", "own"},
      {"read-only folder, own file", false, Beside::Absent, true, "own", "own"},
      // Written by someone who could; this user keeps it as it is.
      {"read-only folder, writable file: starting values", false, Beside::Writable, false, "beside",
       "own"},
      {"read-only folder, writable file, own file exists", false, Beside::Writable, true, "own",
       "own"},
      {"read-only folder and file: starting values", false, Beside::ReadOnly, false, "beside",
       "own"},
      {"read-only folder and file, own file exists", false, Beside::ReadOnly, true, "own", "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path program = dir.path() / "bin/korvane";
    const fs::path beside = dir.path() / "bin/korvane.ini";
    const fs::path own = dir.path() / "config/korvane/korvane.ini";
    Write(program, "");
    fs::permissions(program, fs::perms(0755));
    const std::string besideText = "[MAIN]\nInputFile=beside.bin\nOutDir=beside-out\n";
    if (c.beside != Beside::Absent) {
      Write(beside, besideText);
      if (c.beside == Beside::ReadOnly) fs::permissions(beside, fs::perms(0444));
    }
    if (c.ownFile) Write(own, "[MAIN]\nInputFile=own.bin\n");
    if (!c.folderWritable) fs::permissions(program.parent_path(), fs::perms(0555));
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);

    const Cycle cycle = LoadAndSave(program.string(), "saved.bin");
    const auto where = [&](const std::string& name) {
      return (name == "beside" ? beside : own).string();
    };
    EXPECT_EQ(cycle.place.read, where(c.reads));
    EXPECT_EQ(cycle.place.write, where(c.writes));
    EXPECT_EQ(cycle.saveError, "");
    if (std::string(c.reads) == "beside") {
      EXPECT_EQ(cycle.input, c.beside == Beside::Absent ? "" : "beside.bin");
    } else {
      EXPECT_EQ(cycle.input, c.ownFile ? "own.bin" : "");
    }
    EXPECT_NE(Read(where(c.writes)).find("InputFile=saved.bin"), std::string::npos);
    if (std::string(c.writes) == "own" && c.beside != Beside::Absent) {
      EXPECT_EQ(Read(beside), besideText);  // never written
    }
    fs::permissions(program.parent_path(), fs::perms(0755));
  }
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsLocation, PerUserFileFollowsTheConfigurationFolder) {
  TempDir dir;
  const std::string home = (dir.path() / "home").string();
  const std::string program = "/usr/bin/korvane";
  struct Row {
    const char* xdg;  // nullptr: unset
    std::string expected;
  } rows[] = {
      {"/cfg", "/cfg/korvane/korvane.ini"},
      {"relative/cfg", home + "/.config/korvane/korvane.ini"},  // not absolute: ignored
      {nullptr, home + "/.config/korvane/korvane.ini"},
  };
  ::setenv("HOME", home.c_str(), 1);
  for (const Row& row : rows) {
    if (row.xdg) {
      ::setenv("XDG_CONFIG_HOME", row.xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(SettingsLocation(program).write, row.expected) << (row.xdg ? row.xdg : "unset");
  }
  ::unsetenv("XDG_CONFIG_HOME");
}

// The installed program run once by root, then by another user: root must not
// leave a file beside the program, and the other user must be able to close
// the window. A folder outside the system's (a copy root unpacked under /srv,
// say) keeps root's file beside it, which the other user reads but never writes.
TEST(SettingsLocation, RootThenAnotherUser) {
  if (auto why = NoSecondUser()) GTEST_SKIP() << *why;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path rootConfig = dir.path() / "root-config";
  const fs::path userConfig = dir.path() / "user-config";
  fs::create_directories(userConfig);
  ASSERT_EQ(::chown(userConfig.c_str(), kNobody, kNobody), 0);

  // The package's folder: root may write there, and still does not.
  const std::string installed = "/usr/bin/korvane-settings-test-" + std::to_string(::getpid());
  ::setenv("XDG_CONFIG_HOME", rootConfig.c_str(), 1);
  for (const char* program : {installed.c_str(), "/usr/local/bin/korvane", "/bin/korvane",
                              "/opt/korvane/korvane", "/usr/bin/../bin/korvane"}) {
    EXPECT_EQ(SettingsLocation(program).write, (rootConfig / "korvane/korvane.ini").string())
        << program;
  }
  Cycle asRoot = LoadAndSave(installed, "/root/secret.bin");
  EXPECT_EQ(asRoot.saveError, "");
  EXPECT_FALSE(fs::exists(installed + ".ini"));
  const std::string userEnv = "XDG_CONFIG_HOME=" + userConfig.string();
  Ran user = RunAs(kNobody, {"--cycle", installed, "mine.bin"}, {userEnv});
  EXPECT_EQ(user.status, 0) << user.out;
  const std::string userFile = (userConfig / "korvane/korvane.ini").string();
  EXPECT_EQ(user.out, "read " + userFile + "\nwrite " + userFile + "\nInputFile \n");
  user = RunAs(kNobody, {"--cycle", installed, "again.bin"}, {userEnv});
  EXPECT_EQ(user.out, "read " + userFile + "\nwrite " + userFile + "\nInputFile mine.bin\n");

  // A root-owned folder outside the system's.
  const fs::path program = dir.path() / "srv/korvane";
  Write(program, "");
  fs::permissions(program.parent_path(), fs::perms(0755));
  fs::remove_all(userConfig / "korvane");
  asRoot = LoadAndSave(program.string(), "/root/tool.bin");
  const std::string beside = (dir.path() / "srv/korvane.ini").string();
  EXPECT_EQ(asRoot.place.write, beside);
  const std::string rootsFile = Read(beside);
  user = RunAs(kNobody, {"--cycle", program.string(), "mine.bin"}, {userEnv});
  EXPECT_EQ(user.status, 0) << user.out;
  EXPECT_EQ(user.out, "read " + beside + "\nwrite " + userFile + "\nInputFile /root/tool.bin\n");
  EXPECT_EQ(Read(beside), rootsFile);
  user = RunAs(kNobody, {"--cycle", program.string(), "again.bin"}, {userEnv});
  EXPECT_EQ(user.out, "read " + userFile + "\nwrite " + userFile + "\nInputFile mine.bin\n");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace korvane::testing

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--whoami") {
    std::printf("%d\n", static_cast<int>(::geteuid()));
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--cycle") {
    return korvane::testing::CycleMain(argv[2], argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
