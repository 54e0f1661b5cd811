// SPDX-License-Identifier: MIT
// korvane-cli end to end, as a shell user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "cli_process.h"
#include "generator.h"
#include "sparse_file.h"
#include "temp_dir.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> Demo() {
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  w.Bytes(std::string_view("head"));
  const std::string_view body = "main() {}\n";
  w.Entry("maps\\mp\\a.gsc", {reinterpret_cast<const std::byte*>(body.data()), body.size()});
  w.Entry("b.gsc", {reinterpret_cast<const std::byte*>(body.data()), 3});
  w.Entry("x\\..\\..\\evil.gsc", {reinterpret_cast<const std::byte*>(body.data()), 3});
  w.Bytes(std::string_view("tail"));
  return bytes;
}

TEST(Cli, ExtractsIntoTheTrimmedOutputFolder) {
  for (const char* output : {"out\\", "out//", "out"}) {
    TempDir dir;
    WriteFile(dir / "c.bin", Demo());
    const Ran r = Cli(dir, {"c.bin", output});
    EXPECT_EQ(r.status, 3) << output;  // completed, but not every entry was written
    EXPECT_EQ(r.out, "Found 2 script(s)\n1 script(s) could not be written\n") << output;
    EXPECT_EQ(r.err, "could not write x\\..\\..\\evil.gsc: name leaves the output folder\n");
    EXPECT_EQ(ReadTree(dir.path() / "out").size(), 2u) << output;
    EXPECT_TRUE(fs::exists(dir.path() / "out/maps/mp/a.gsc"));
  }
}

TEST(Cli, ListsWithoutWriting) {
  TempDir dir;
  WriteFile(dir / "c.bin", Demo());
  const Ran r = Cli(dir, {"--list", "c.bin"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "4\t10\tmaps\\mp\\a.gsc\n40\t3\tb.gsc\n");  // the rows alone
  EXPECT_EQ(r.err,
            "would refuse x\\..\\..\\evil.gsc: name leaves the output folder\n"
            "Found 2 script(s)\n1 script(s) would be refused\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(Cli, FailuresAndUsage) {
  TempDir dir;
  fs::create_directories(dir.path() / "folder");
  WriteFile(dir / "empty", {});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"missing file"}, 1, "", "Can't open file: missing file\nNo such file or directory\n"},
      {{"folder"}, 1, "", "Can't open file: folder\nIs a directory\n"},
      {{"empty"}, 0, "Found 0 script(s)\n", ""},
      // An output folder that cannot be made or opened is said at once, before any scanning.
      {{"empty", "empty"}, 1, "", "Cannot write to empty: Not a directory\n"},
      {{"empty", "empty/sub/"}, 1, "", "Cannot write to empty/sub/: Not a directory\n"},
      {{"empty", "/proc/korvane-out"},
       1,
       "",
       "Cannot write to /proc/korvane-out: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Ran r = Cli(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  EXPECT_EQ(Cli(dir, {}).status, 2);
  EXPECT_EQ(Cli(dir, {"a", "b", "c"}).status, 2);
  EXPECT_EQ(Cli(dir, {"--bogus", "a"}).status, 2);
  EXPECT_EQ(Cli(dir, {"empty", ""}).status, 2);
  const Ran help = Cli(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--list"), std::string::npos);
  EXPECT_NE(help.out.find("3 completed but some entries not written"), std::string::npos);
  EXPECT_NE(help.out.find("130 interrupted"), std::string::npos);
}

// Every entry not written gets a reason, up to a limit; an entry the input
// ends inside is written as far as it goes, counted, and said to be short.
TEST(Cli, ReasonsForEntriesNotWrittenAndCutShort) {
  TempDir dir;
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  fs::create_directories(dir.path() / "out/taken.gsc");
  w.Entry("taken.gsc", Text("x"));
  w.Entry("neg.gsc", -5, Text("y"));
  for (int k = 0; k < 21; ++k) w.Entry("a/../../up" + std::to_string(k) + ".gsc", Text("z"));
  w.Entry("ok.gsc", Text("fine"));
  w.Entry("short.gsc", 1000, Text("only this"));
  WriteFile(dir / "c.bin", bytes);
  const Ran r = Cli(dir, {"c.bin"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "Found 2 script(s)\n23 script(s) could not be written\n"
            "1 script(s) cut short by the end of the input\n");
  std::string expected =
      "could not write taken.gsc: Is a directory\ncould not write neg.gsc: negative size\n";
  for (int k = 0; k < 18; ++k) {
    expected +=
        "could not write a/../../up" + std::to_string(k) + ".gsc: name leaves the output folder\n";
  }
  expected += "and 3 more\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_TRUE(ReadFile(dir / "out/short.gsc") == Text("only this"));

  // A listing names those it would refuse, under the same limit; it writes
  // nothing, so the folder in the way is no reason.
  const Ran list = Cli(dir, {"--list", "c.bin"});
  EXPECT_EQ(list.status, 3);
  std::string refused = "would refuse neg.gsc: negative size\n";
  for (int k = 0; k < 19; ++k) {
    refused +=
        "would refuse a/../../up" + std::to_string(k) + ".gsc: name leaves the output folder\n";
  }
  EXPECT_EQ(list.err, refused +
                          "and 2 more\nFound 3 script(s)\n22 script(s) would be refused\n"
                          "1 script(s) cut short by the end of the input\n");
}

// A later entry of a file this run wrote replaces it, whatever the spelling
// of its name; the count says so after the other lines, stderr names each.
TEST(Cli, ScriptsThatReplaceOnesWrittenEarlierInTheRun) {
  struct Case {
    std::vector<std::string> names;  // the last one is cut short when shortBy > 0
    int shortBy;
    int status;
    std::string out, err;
  };
  std::vector<std::string> same(23, "d.gsc");
  std::string twenty;
  for (int k = 0; k < 20; ++k) twenty += "replaced d.gsc\n";
  const Case cases[] = {
      {{"a/b.gsc", "c.gsc", "a//b.gsc", "a\\b.gsc", "c.gsc"},
       0,
       0,
       "Found 5 script(s)\n3 script(s) replaced one written earlier in this run\n",
       "replaced a//b.gsc\nreplaced a\\b.gsc\nreplaced c.gsc\n"},
      {same, 0, 0, "Found 23 script(s)\n22 script(s) replaced one written earlier in this run\n",
       twenty + "and 2 more\n"},
      {{"e.gsc", "f.gsc", "e.gsc"},
       50,
       3,
       "Found 3 script(s)\n1 script(s) cut short by the end of the input\n"
       "1 script(s) replaced one written earlier in this run\n",
       "replaced e.gsc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + " x" + std::to_string(c.names.size()));
    TempDir dir;
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      const auto payload = Text("payload " + std::to_string(k));
      const bool last = k + 1 == c.names.size();
      w.Entry(c.names[k], static_cast<std::int32_t>(payload.size()) + (last ? c.shortBy : 0),
              payload);
    }
    WriteFile(dir / "c.bin", bytes);
    // The second run meets the first one's files: only its own count.
    for (int run = 0; run < 2; ++run) {
      const Ran r = Cli(dir, {"c.bin", "out"});
      EXPECT_EQ(r.status, c.status) << run;
      EXPECT_EQ(r.out, c.out) << run;
      EXPECT_EQ(r.err, c.err) << run;
    }
    EXPECT_TRUE(ReadFile(dir / ("out/" + c.names.back())) ==
                Text("payload " + std::to_string(c.names.size() - 1)));
  }
}

TEST(Cli, CtrlCStopsAfterTheBlockAndKeepsWhatWasWritten) {
  TempDir dir;
  {
    // A huge sparse container: an entry at its start, then holes that read as zeros.
    WriteFile(dir / "big.bin", Demo());
    if (auto why = MakeSparse(dir / "big.bin", kLongRunSize)) GTEST_SKIP() << *why;
  }
  const Ran r = Cli(dir, {"big.bin", "out"}, std::chrono::milliseconds(300));
  EXPECT_EQ(r.status, 130) << "ended by signal " << r.signal;
  EXPECT_EQ(r.out, "Interrupted by User\nFound 2 script(s)\n1 script(s) could not be written\n");
  EXPECT_EQ(r.err,
            "Stopping after the script being written; press Ctrl-C again to stop at once\n"
            "could not write x\\..\\..\\evil.gsc: name leaves the output folder\n");
  EXPECT_TRUE(fs::exists(dir.path() / "out/b.gsc"));
}

// Entries back to back: Ctrl-C is acted on after the entry being written,
// long before the end, and the count is what is on disk.
TEST(Cli, CtrlCStopsAPackedRunAfterTheCurrentEntry) {
  TempDir dir;
  constexpr int kEntries = 100000;
  {
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    for (int k = 0; k < kEntries; ++k) {
      w.Entry("p/" + std::to_string(k) + ".gsc", std::vector<std::byte>(100, std::byte{'s'}));
    }
    WriteFile(dir / "packed.bin", bytes);
  }
  const fs::path out = dir.path() / "out/p";
  auto filesOnDisk = [&] {
    std::error_code ec;
    return std::distance(fs::directory_iterator(out, ec), fs::directory_iterator());
  };
  const Ran r = Cli(dir, {"packed.bin", "out"}, std::chrono::milliseconds(50),
                    [&] { return filesOnDisk() > 0; });
  EXPECT_EQ(r.status, 130);
  const auto written = filesOnDisk();
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kEntries);
  EXPECT_EQ(r.out, "Interrupted by User\nFound " + std::to_string(written) + " script(s)\n");
}

// korvane-cli in the language the locale settings choose: the summary in
// Russian, with each of its three plural forms, the details and the
// system's reason in Russian too; the exit status and the JSON as in English.
class InLanguage {
 public:
  explicit InLanguage(const char* language) {
    for (const char* name : {"LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name,
                          value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("LANGUAGE", language, 1);
  }
  ~InLanguage() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Cli, SpeaksTheLanguageOfTheLocaleSettings) {
  TempDir dir;
  struct Case {
    int entries;
    std::string found, notWritten;
  };
  const Case cases[] = {
      {1, "Найден 1 скрипт", "Не удалось записать 1 скрипт"},
      {2, "Найдено 2 скрипта", "Не удалось записать 2 скрипта"},
      {5, "Найдено 5 скриптов", "Не удалось записать 5 скриптов"},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    for (int k = 0; k < c.entries; ++k) {
      w.Entry("s" + std::to_string(k) + ".gsc", Text("x"));
      w.Entry("neg" + std::to_string(k) + ".gsc", -5, Text("y"));
    }
    const std::string name = "c" + std::to_string(c.entries) + ".bin";
    WriteFile(dir / name, bytes);
    const Ran english = Cli(dir, {name, "en"});
    InLanguage russian("ru");
    const Ran r = Cli(dir, {name, "ru"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.status, english.status);
    EXPECT_EQ(r.out, c.found + "\n" + c.notWritten + "\n") << c.entries;
    EXPECT_NE(r.err.find("не удалось записать neg0.gsc: отрицательный размер\n"), std::string::npos)
        << r.err;
    // The listing's rows and its JSON are for programs: the same bytes in every language.
    const Ran json = Cli(dir, {"--list", "--json", name});
    ::setenv("LANGUAGE", "", 1);
    ::setenv("LANG", "C", 1);
    const Ran englishJson = Cli(dir, {"--list", "--json", name});
    EXPECT_EQ(json.out, englishJson.out);
    EXPECT_EQ(json.status, englishJson.status);
    EXPECT_NE(json.err, englishJson.err);
  }
  // The system's own reason, and the usage errors, in Russian too.
  fs::create_directories(dir.path() / "folder");
  InLanguage russian("ru");
  const Ran folder = Cli(dir, {"folder"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Не удаётся открыть файл: folder\nЭто каталог\n");
  const Ran usage = Cli(dir, {"--bogus"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "неизвестный параметр --bogus\nЗапустите с --help, чтобы узнать больше.\n");
  // A language without a catalogue is English.
  ::setenv("LANGUAGE", "xx", 1);
  EXPECT_EQ(Cli(dir, {"folder"}).err, "Can't open file: folder\nIs a directory\n");
}

}  // namespace
}  // namespace korvane::testing
