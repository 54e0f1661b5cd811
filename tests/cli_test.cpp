// SPDX-License-Identifier: MIT
// korvane-cli end to end, as a shell user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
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

// With several inputs Ctrl-C stops the one being read, after the script
// being written, and the rest are not begun.
TEST(Cli, CtrlCSkipsTheInputsAfterTheOneItStops) {
  TempDir dir;
  {
    WriteFile(dir / "big.bin", Demo());
    if (auto why = MakeSparse(dir / "big.bin", kLongRunSize)) GTEST_SKIP() << *why;
    std::vector<std::byte> bytes;
    gen::ContainerWriter(bytes).Entry("later.gsc", Text("later"));
    gen::ContainerWriter(bytes).Bytes(std::string_view("end"));
    WriteFile(dir / "later.bin", bytes);
  }
  const Ran r = Cli(dir, {"-C", "out", "big.bin", "later.bin"}, std::chrono::milliseconds(300));
  EXPECT_EQ(r.status, 130) << "ended by signal " << r.signal;
  EXPECT_EQ(r.out,
            "big.bin: Interrupted by User\nbig.bin: Found 2 script(s)\n"
            "big.bin: 1 script(s) could not be written\n"
            "Interrupted by User\nFound 2 script(s)\n1 script(s) could not be written\n");
  EXPECT_TRUE(fs::exists(dir.path() / "out/b.gsc"));
  EXPECT_FALSE(fs::exists(dir.path() / "out/later.gsc"));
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

// An entry, as a payload.
std::vector<std::byte> Inner() {
  std::vector<std::byte> inner;
  gen::ContainerWriter(inner).Entry("inner/secret.gsc", Text("secret"));
  return inner;
}

// Five entries, one of them stored inside another's payload.
std::vector<std::byte> Chosen() {
  const std::vector<std::byte> inner = Inner();
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  w.Bytes(std::string_view("head"));
  w.Entry("maps/mp/harbour.gsc", Text("harbour"));
  w.Entry("maps\\mp\\Harbour_fx.gsc", Text("fx"));
  w.Entry("common/util.gsc", Text("util"));
  w.Entry("readme.gsc", Text("readme"));
  w.Entry("pack.gsc", inner);
  w.Bytes(std::string_view("tail"));
  return bytes;
}

TEST(Cli, IncludeAndExcludeChooseTheEntriesWritten) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;  // beneath out, "/" between folders
    std::string out;
  };
  const std::string all = "Found 5 script(s)\n";
  const Case cases[] = {
      {{}, {"common/util.gsc", "maps/mp/Harbour_fx.gsc", "maps/mp/harbour.gsc", "pack.gsc",
            "readme.gsc"}, all},
      {{"--include", "maps/**"},
       {"maps/mp/Harbour_fx.gsc", "maps/mp/harbour.gsc"},
       "Found 2 script(s)\n3 script(s) not chosen\n"},
      {{"--include", "*.gsc"}, {"pack.gsc", "readme.gsc"}, "Found 2 script(s)\n3 script(s) not chosen\n"},
      {{"--include", "maps\\mp\\harbour*", "--exclude", "**fx*"},
       {"maps/mp/harbour.gsc"},
       "Found 1 script(s)\n4 script(s) not chosen\n"},
      {{"--include", "maps/mp/harbour*", "--exclude", "**FX*", "--ignore-case"},
       {"maps/mp/harbour.gsc"},
       "Found 1 script(s)\n4 script(s) not chosen\n"},
      {{"--include=MAPS/**"}, {}, "Found 0 script(s)\n5 script(s) not chosen\n"},
      {{"--include=MAPS/**", "--ignore-case"},
       {"maps/mp/Harbour_fx.gsc", "maps/mp/harbour.gsc"},
       "Found 2 script(s)\n3 script(s) not chosen\n"},
      {{"--include", "[cr]*/**", "--include", "readme.gsc"},
       {"common/util.gsc", "readme.gsc"},
       "Found 2 script(s)\n3 script(s) not chosen\n"},
      {{"--exclude", "**"}, {}, "Found 0 script(s)\n5 script(s) not chosen\n"},
      // The entry inside pack.gsc's payload is never scanned, chosen or not.
      {{"--include", "**/secret.gsc"}, {}, "Found 0 script(s)\n5 script(s) not chosen\n"},
      {{"--exclude", "pack.gsc", "--include", "**/secret.gsc", "--include", "readme.gsc"},
       {"readme.gsc"},
       "Found 1 script(s)\n4 script(s) not chosen\n"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    TempDir dir;
    WriteFile(dir / "c.bin", Chosen());
    std::vector<std::string> args = c.args;
    args.push_back("c.bin");
    const Ran r = Cli(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> files;
    if (fs::exists(dir.path() / "out")) {
      for (const auto& e : fs::recursive_directory_iterator(dir.path() / "out"))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir.path() / "out"));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
  }
  // A pattern takes one argument: the next ones are still the input and the folder.
  TempDir dir;
  WriteFile(dir / "c.bin", Chosen());
  const Ran r = Cli(dir, {"--include", "readme.gsc", "c.bin", "dest"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Found 1 script(s)\n4 script(s) not chosen\n");
  EXPECT_TRUE(fs::exists(dir.path() / "dest/readme.gsc"));
}

TEST(Cli, ListingsShowOnlyTheChosenEntries) {
  TempDir dir;
  WriteFile(dir / "c.bin", Chosen());
  const Ran rows = Cli(dir, {"--list", "--include", "maps/**", "c.bin"});
  EXPECT_EQ(rows.status, 0);
  EXPECT_EQ(rows.out, "4\t7\tmaps/mp/harbour.gsc\n43\t2\tmaps\\mp\\Harbour_fx.gsc\n");
  EXPECT_EQ(rows.err, "Found 2 script(s)\n3 script(s) not chosen\n");
  const Ran json = Cli(dir, {"--list", "--json", "--exclude", "*/**", "c.bin"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "[\n{\"offset\":112,\"size\":6,\"name\":\"readme.gsc\",\"refused\":false},\n"
            "{\"offset\":141,\"size\":35,\"name\":\"pack.gsc\",\"refused\":false}\n]\n");
  EXPECT_EQ(json.err, "Found 2 script(s)\n3 script(s) not chosen\n");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// The chosen payloads on stdout one after another, the summary on stderr,
// nothing on disk.
TEST(Cli, ToStdoutWritesThePayloadsOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"-O", "--include", "readme.gsc"}, "readme", "Found 1 script(s)\n4 script(s) not chosen\n"},
      {{"--to-stdout", "--include", "maps/**"},
       "harbourfx",
       "Found 2 script(s)\n3 script(s) not chosen\n"},
      {{"-O", "--include", "nothing.gsc"}, "", "Found 0 script(s)\n5 script(s) not chosen\n"},
      {{"-O"},
       "harbourfxutilreadme" +
           std::string(reinterpret_cast<const char*>(Inner().data()), Inner().size()),
       "Found 5 script(s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    WriteFile(dir / "c.bin", Chosen());
    std::vector<std::string> args = c.args;
    args.push_back("c.bin");
    const Ran r = Cli(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

// Inputs run one after another into one folder; a later one's file of an
// earlier one's name replaces it; the status is the worst of theirs.
TEST(Cli, SeveralInputsIntoOneFolder) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {{"-C", "out", "a.bin", "b.bin"},
       0,
       "a.bin: Found 2 script(s)\nb.bin: Found 2 script(s)\n"
       "b.bin: 1 script(s) replaced one written earlier in this run\n"
       "Found 4 script(s)\n1 script(s) replaced one written earlier in this run\n",
       "replaced y.gsc\n",
       {{"x.gsc", "A-x"}, {"y.gsc", "B-y"}, {"z.gsc", "B-z"}}},
      {{"--output", "out", "b.bin", "a.bin"},
       0,
       "b.bin: Found 2 script(s)\na.bin: Found 2 script(s)\n"
       "a.bin: 1 script(s) replaced one written earlier in this run\n"
       "Found 4 script(s)\n1 script(s) replaced one written earlier in this run\n",
       "replaced y.gsc\n",
       {{"x.gsc", "A-x"}, {"y.gsc", "A-y"}, {"z.gsc", "B-z"}}},
      // One input with -C is told as without it.
      {{"--output=out", "a.bin"}, 0, "Found 2 script(s)\n", "", {{"x.gsc", "A-x"}, {"y.gsc", "A-y"}}},
      {{"-Cout", "a.bin", "bad.bin", "missing.bin", "b.bin"},
       1,
       "a.bin: Found 2 script(s)\nbad.bin: Found 0 script(s)\n"
       "bad.bin: 1 script(s) could not be written\nb.bin: Found 2 script(s)\n"
       "b.bin: 1 script(s) replaced one written earlier in this run\n"
       "Found 4 script(s)\n1 script(s) could not be written\n"
       "1 script(s) replaced one written earlier in this run\n",
       "could not write ../up.gsc: name leaves the output folder\n"
       "Can't open file: missing.bin\nNo such file or directory\nreplaced y.gsc\n",
       {{"x.gsc", "A-x"}, {"y.gsc", "B-y"}, {"z.gsc", "B-z"}}},
      {{"-C", "out", "a.bin", "bad.bin"},
       3,
       "a.bin: Found 2 script(s)\nbad.bin: Found 0 script(s)\n"
       "bad.bin: 1 script(s) could not be written\n"
       "Found 2 script(s)\n1 script(s) could not be written\n",
       "could not write ../up.gsc: name leaves the output folder\n",
       {{"x.gsc", "A-x"}, {"y.gsc", "A-y"}}},
      // Without -C the second argument is still the output folder.
      {{"a.bin", "b.bin"}, 1, "", "Cannot write to b.bin: Not a directory\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    const auto container = [&](const char* name,
                               std::vector<std::pair<std::string, std::string>> entries) {
      std::vector<std::byte> bytes;
      gen::ContainerWriter w(bytes);
      for (const auto& [n, p] : entries) w.Entry(n, Text(p));
      w.Bytes(std::string_view("end"));
      WriteFile(dir / name, bytes);
    };
    container("a.bin", {{"x.gsc", "A-x"}, {"y.gsc", "A-y"}});
    container("b.bin", {{"y.gsc", "B-y"}, {"z.gsc", "B-z"}});
    container("bad.bin", {{"../up.gsc", "up"}});
    const Ran r = Cli(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::map<std::string, std::string> files;
    if (fs::is_directory(dir.path() / "out")) {
      for (const auto& e : fs::directory_iterator(dir.path() / "out")) {
        const auto b = ReadFile(e.path());
        files[e.path().filename()] = std::string(reinterpret_cast<const char*>(b.data()), b.size());
      }
    }
    EXPECT_EQ(files, c.files);
  }
}

// -v: every entry as it is decided, without a limit; -q: the errors alone.
TEST(Cli, VerboseAndQuiet) {
  TempDir dir;
  fs::create_directories(dir.path() / "out/taken.gsc");
  std::vector<std::byte> bytes;
  gen::ContainerWriter w(bytes);
  w.Entry("ok.gsc", Text("one"));
  w.Entry("taken.gsc", Text("two"));
  w.Entry("ok.gsc", Text("three"));
  for (int k = 0; k < 22; ++k) w.Entry("../up" + std::to_string(k) + ".gsc", Text("up"));
  w.Entry("last.gsc", Text("four"));
  w.Bytes(std::string_view("end"));
  WriteFile(dir / "c.bin", bytes);
  std::string ups, capped;
  for (int k = 0; k < 22; ++k) {
    const std::string line =
        "could not write ../up" + std::to_string(k) + ".gsc: name leaves the output folder\n";
    ups += line;
    if (k < 19) capped += line;
  }
  const std::string summary =
      "Found 3 script(s)\n23 script(s) could not be written\n"
      "1 script(s) replaced one written earlier in this run\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"c.bin"}, summary, "could not write taken.gsc: Is a directory\n" + capped +
                               "and 3 more\nreplaced ok.gsc\n"},
      {{"-v", "c.bin"},
       "written ok.gsc\ncould not write taken.gsc: Is a directory\nwritten ok.gsc\n" + ups +
           "written last.gsc\n" + summary,
       "replaced ok.gsc\n"},
      {{"--quiet", "c.bin"}, "", "could not write taken.gsc: Is a directory\n" + capped + "and 3 more\n"},
      {{"-q", "missing.bin"}, "", "Can't open file: missing.bin\nNo such file or directory\n"},
      {{"-q", "c.bin", "c.bin/out"}, "", "Cannot write to c.bin/out: Not a directory\n"},
      {{"-v", "-O", "--include", "*.gsc", "c.bin"},
       "onetwothreefour",
       "written ok.gsc\nwritten taken.gsc\nwritten ok.gsc\nwritten last.gsc\n"
       "Found 4 script(s)\n22 script(s) not chosen\n"},
      {{"-qO", "--exclude", "../**", "c.bin"}, "onetwothreefour", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Ran r = Cli(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(Cli(dir, {"-q", "c.bin"}).status, 3);
  EXPECT_EQ(Cli(dir, {"-q", "missing.bin"}).status, 1);
}

TEST(Cli, UsageOfTheNewOptions) {
  TempDir dir;
  WriteFile(dir / "c.bin", Chosen());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string more = "\nRun with --help for more information.\n";
  const Case cases[] = {
      {{"-O", "c.bin", "out"}, 2, "OUTPUT_DIR: --to-stdout writes nothing to disk and takes no OUTPUT_DIR" + more},
      {{"-O", "--list", "c.bin"}, 2, "--list excludes --to-stdout" + more},
      {{"-C", "out", "--list", "c.bin"}, 2, "--list excludes --output" + more},
      {{"-C", "", "c.bin"}, 2, "--output: must not be empty" + more},
      {{"-q", "-v", "c.bin"}, 2, "--verbose excludes --quiet" + more},
      {{"-k", "--only-changed", "c.bin"}, 2, "--keep-existing excludes --only-changed" + more},
      {{"-k", "--list", "c.bin"}, 2, "--list excludes --keep-existing" + more},
      {{"--only-changed", "-O", "c.bin"}, 2, "--to-stdout excludes --only-changed" + more},
      {{"-qZ", "c.bin"}, 2, "unknown option -qZ" + more},
      {{"--include"}, 2, "--include: 1 required GLOB missing" + more},
      {{"--ignore-cases", "c.bin"}, 2, "unknown option --ignore-cases" + more},
      {{"c.bin", "out", "more"}, 2, "The following argument was not expected: more" + more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Ran r = Cli(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  const Ran version = Cli(dir, {"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Cli(dir, {"--version"}).out);
  EXPECT_EQ(version.out.rfind("korvane-cli ", 0), 0u);
  const Ran help = Cli(dir, {"--help"});
  for (const char* option :
       {"--include", "--exclude", "--ignore-case", "-O,--to-stdout", "-C,--output",
        "-k,--keep-existing", "--only-changed", "-v,--verbose", "-q,--quiet", "-V,--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

struct Identity {
  ino_t inode = 0;
  std::int64_t modified = 0;  // nanoseconds
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

// What is already in the output folder meets each way of treating it: the
// files' bytes, and whether each is the same file, untouched (its inode and
// modification time), afterwards.
TEST(Cli, KeepExistingAndOnlyChanged) {
  struct File {
    std::string name, before;  // before: "" missing, "->X" a link to X, "/" a folder
    bool readOnly;
    std::string payload;
  };
  const File files[] = {
      {"same.gsc", "same", false, "same"},
      {"diff.gsc", "old", false, "new"},
      {"ro_same.gsc", "ro", true, "ro"},
      {"ro_diff.gsc", "old ro", true, "new ro"},
      {"missing.gsc", "", false, "was missing"},
      {"link.gsc", "->../outside", false, "not through the link"},
      {"sub/same.gsc", "same too", false, "same too"},
  };
  // After the run: each file's bytes and whether it is the one that was there.
  struct After {
    std::string bytes;
    bool untouched;
  };
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string out, err;
    std::vector<After> after;  // in the order of files
  };
  const std::string roFailures =
      "could not write ro_same.gsc: Permission denied\n"
      "could not write ro_diff.gsc: Permission denied\n";
  const Case cases[] = {
      {{},
       3,
       "Found 5 script(s)\n2 script(s) could not be written\n",
       roFailures,
       {{"same", false},
        {"new", false},
        {"ro", true},
        {"old ro", true},
        {"was missing", false},
        {"not through the link", false},
        {"same too", false}}},
      {{"-k"},
       0,
       "Found 7 script(s)\n6 script(s) kept, already there\n",
       "",
       {{"same", true},
        {"old", true},
        {"ro", true},
        {"old ro", true},
        {"was missing", false},
        {"->../outside", true},
        {"same too", true}}},
      {{"--keep-existing", "-v"},
       0,
       "kept same.gsc\nkept diff.gsc\nkept ro_same.gsc\nkept ro_diff.gsc\nwritten missing.gsc\n"
       "kept link.gsc\nkept sub/same.gsc\nFound 7 script(s)\n6 script(s) kept, already there\n",
       "",
       {{"same", true},
        {"old", true},
        {"ro", true},
        {"old ro", true},
        {"was missing", false},
        {"->../outside", true},
        {"same too", true}}},
      // Every check of a replacement stays: a read-only file is not
      // written, however it compares.
      {{"--only-changed", "-v"},
       3,
       "unchanged same.gsc\nwritten diff.gsc\ncould not write ro_same.gsc: Permission denied\n"
       "could not write ro_diff.gsc: Permission denied\nwritten missing.gsc\n"
       "written link.gsc\nunchanged sub/same.gsc\n"
       "Found 5 script(s)\n2 script(s) could not be written\n2 script(s) unchanged\n",
       "",
       {{"same", true},
        {"new", false},
        {"ro", true},
        {"old ro", true},
        {"was missing", false},
        {"not through the link", false},
        {"same too", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "replace" : c.options.front());
    TempDir dir;
    WriteFile(dir / "outside", Text("outside"));
    std::vector<std::byte> bytes;
    gen::ContainerWriter w(bytes);
    for (const File& f : files) w.Entry(f.name, Text(f.payload));
    w.Bytes(std::string_view("end"));
    WriteFile(dir / "c.bin", bytes);
    const fs::path out = dir.path() / "out";
    std::vector<Identity> before;
    for (const File& f : files) {
      const fs::path at = out / f.name;
      fs::create_directories(at.parent_path());
      if (f.before.rfind("->", 0) == 0) {
        fs::create_symlink(f.before.substr(2), at);
      } else if (!f.before.empty()) {
        WriteFile(at, Text(f.before));
        if (f.readOnly) fs::permissions(at, fs::perms::owner_read | fs::perms::group_read);
      }
      before.push_back(IdentityOf(at));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite moves the time
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"c.bin", "out"});
    const Ran r = Cli(dir, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (std::size_t k = 0; k < std::size(files); ++k) {
      SCOPED_TRACE(files[k].name);
      const fs::path at = out / files[k].name;
      const auto b = fs::is_symlink(at) ? std::vector<std::byte>() : ReadFile(at);
      const std::string shown = fs::is_symlink(at)
                                    ? "->" + fs::read_symlink(at).string()
                                    : std::string(reinterpret_cast<const char*>(b.data()), b.size());
      EXPECT_EQ(shown, c.after[k].bytes);
      if (!files[k].before.empty()) {
        EXPECT_EQ(IdentityOf(at) == before[k], c.after[k].untouched);
      }
    }
    EXPECT_TRUE(ReadFile(dir / "outside") == Text("outside"));  // a link is never followed
  }
}

}  // namespace
}  // namespace korvane::testing
