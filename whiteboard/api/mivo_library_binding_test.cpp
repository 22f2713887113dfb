// Library binding: each case runs the probe in a process of its own with
// its own library folder, since a process loads a library only once.
#include "whiteboard/api/mivo_library_binding.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Checks what the loaders return, which library file they end up with and which lines they log, by
// running a separate probe program against folders that hold different sets of libraries. RunProbe
// starts the program, collects its standard output and splits it into key=value pairs and log
// lines, and the tests compare those with fixed expectations. The library folders and the probe's
// path are macros, while the folder with only the SONAME link and the empty folder are made at run
// time and removed again.
extern char** environ;

namespace {

// A test that asks `values` for a key the probe did not print gets an empty string, so the
// comparison fails instead of crashing. Log lines keep the order in which they were printed.
struct ProbeResult {
  std::map<std::string, std::string> values;
  std::vector<std::string> log;  // "level module message"
};

// Runs the probe for `which` with LD_LIBRARY_PATH set to `path` (":"-joined
// folders; empty: an empty folder, so nothing is found).
ProbeResult RunProbe(const std::string& which, const std::string& path) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char empty_dir[] = "/tmp/mivo-binding-XXXXXX";
  std::string search = path;
  if (search.empty()) search = mkdtemp(empty_dir);
  std::vector<std::string> env_text = {"LD_LIBRARY_PATH=" + search};
  for (char** e = environ; *e != nullptr; ++e) {
    // The inherited entry is left out, so the child sees only the search path set above.
    if (std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) {
      env_text.push_back(*e);
    }
  }
  std::vector<char*> env;
  // The pointers refer into the strings of env_text, which must not grow or change from here until
  // the spawn.
  for (std::string& e : env_text) env.push_back(&e[0]);
  env.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string probe = MIVO_BINDING_PROBE;
  char* argv[] = {&probe[0], const_cast<char*>(which.c_str()), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv,
                            env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before reading; while it is open, read would
  // never report end of file.
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(pipe_fds[0]);
  EXPECT_EQ(spawned, 0);
  int status = 0;
  // Waiting comes after the output is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  if (path.empty()) rmdir(search.c_str());

  ProbeResult result;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // The last line may lack its newline; start then becomes out.size() + 1 and the loop ends.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    // Only the first '=' splits, so a message may contain more of them: "log=1 unnamed a=b" is
    // stored as "1 unnamed a=b". Lines without one are skipped.
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      if (line.compare(0, eq, "log") == 0) {
        result.log.push_back(line.substr(eq + 1));
      } else {
        result.values[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    start = end + 1;
  }
  return result;
}

TEST(LibraryBindingTest, SecondRoomLoadReturnsTrueAndLogsNothing) {
  ProbeResult r = RunProbe("room-twice", ROOMSIM_STAGE_DIR);
  EXPECT_EQ(r.values["result"], "1");
  EXPECT_EQ(r.values["bound"], "77");
  EXPECT_EQ(r.values["from"], "libMivoStage.so");
  EXPECT_TRUE(r.log.empty());
}

TEST(LibraryBindingTest, WithoutStageTheRoomLibraryIsLobby) {
  ProbeResult r = RunProbe("room", ROOMSIM_LOBBY_DIR);
  EXPECT_EQ(r.values["result"], "1");
  EXPECT_EQ(r.values["bound"], "77");
  EXPECT_EQ(r.values["from"], "libMivoLobby.so");
  ASSERT_EQ(r.log.size(), 1u);
  // The loader's own error text stands between the two fixed parts, so they are matched
  // separately.
  EXPECT_EQ(r.log[0].rfind("1 unnamed LoadWhiteboardSDK, load libMivoStage.so "
                           "error!!!, ", 0), 0u) << r.log[0];
  EXPECT_NE(r.log[0].find(", start load libMivoLobby.so"), std::string::npos);
}

// Lobby is tried only when Stage cannot be opened. Here Stage opens and BindRoom fails, so the
// table is reset and the library closed, although Lobby is within reach on the path.
TEST(LibraryBindingTest, StageLackingANameFailsWithoutTryingLobby) {
  ProbeResult r = RunProbe(
      "room", std::string(ROOMSIM_STAGE_NOLOG_DIR) + ":" + ROOMSIM_LOBBY_DIR);
  EXPECT_EQ(r.values["result"], "0");
  EXPECT_EQ(r.values["bound"], "0");
  EXPECT_EQ(r.values["stage_resident"], "0");
  EXPECT_EQ(r.values["lobby_resident"], "0");
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0], "1 unnamed LoadWhiteboardSDK, GetProcAddress "
                      "mivo_api_logger_set_folder error!!!");
}

TEST(LibraryBindingTest, NoRoomLibraryLogsBothAttempts) {
  ProbeResult r = RunProbe("room", "");
  EXPECT_EQ(r.values["result"], "0");
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_NE(r.log[1].find("LoadWhiteboardSDK, load libMivoLobby.so error!!!, "),
            std::string::npos);
}

TEST(LibraryBindingTest, DocumentLibraryLackingTwoNamesIsUnloaded) {
  ProbeResult r = RunProbe("docs", MIVO_PARTIAL_FOLIO_DIR);
  EXPECT_EQ(r.values["result"], "0");
  EXPECT_EQ(r.values["bound"], "0");
  EXPECT_EQ(r.values["docs_resident"], "0");
  // BindDocs goes on after a failed name, so both are logged, in the order of MIVO_DOCS_FUNCTIONS.
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0],
            "1 unnamed LoadDocsSDK, GetProcAddress mivo_docs_load error!!!");
  EXPECT_EQ(r.log[1], "1 unnamed LoadDocsSDK, GetProcAddress "
                      "mivo_docs_reg_downloading_notify error!!!");
}

// The document library is opened by its SONAME wherever a file of that
// name is found (a runtime install has no other), by the unversioned name
// only where none is: rows of the folders on the search path.
TEST(LibraryBindingTest, DocumentLibraryBindsBySonameFirst) {
  // A runtime install's folder: the library under its SONAME alone.
  char runtime[] = "/tmp/mivo-binding-soname-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(runtime));
  const std::string link = std::string(runtime) + "/" MIVO_DOCS_LIBRARY_SONAME;
  ASSERT_EQ(0, symlink(MIVO_FOLIO_DIR "/" MIVO_DOCS_LIBRARY_SONAME,
                       link.c_str()));
  const struct {
    const char* name;
    std::string path;
    const char* from;
  } rows[] = {
      {"development tree", MIVO_FOLIO_DIR, MIVO_DOCS_LIBRARY_SONAME},
      {"soname only", runtime, MIVO_DOCS_LIBRARY_SONAME},
      {"unversioned only", DOCSIM_FOLIO_DIR, MIVO_DOCS_LIBRARY_FILE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProbeResult r = RunProbe("docs", row.path);
    EXPECT_EQ(r.values["result"], "1");
    EXPECT_EQ(r.values["bound"], "34");
    EXPECT_EQ(r.values["from"], row.from);
    // Holds for the unversioned row too: OpenFirst only collects the SONAME's failure, and
    // LoadDocsSDK logs it when no name opens. An empty session mark would also log a line.
    EXPECT_TRUE(r.log.empty());
  }
  // rmdir removes only an empty folder, so the link goes first.
  unlink(link.c_str());
  rmdir(runtime);
}

TEST(LibraryBindingTest, MissingDocumentLibraryLogsOneLine) {
  ProbeResult r = RunProbe("docs", "");
  EXPECT_EQ(r.values["result"], "0");
  // Unlike the room loader, which logs each attempt, this one joins both failures with "; " in a
  // single line.
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0].rfind("1 unnamed LoadDocsSDK, load  " MIVO_DOCS_LIBRARY_SONAME
                           " or libMivoFolio.so error, ",
                           0), 0u) << r.log[0];
  // Why each name failed.
  EXPECT_NE(r.log[0].find(MIVO_DOCS_LIBRARY_SONAME ": cannot open"),
            std::string::npos) << r.log[0];
  EXPECT_NE(r.log[0].find("; libMivoFolio.so: cannot open"), std::string::npos)
      << r.log[0];
}

TEST(LibraryBindingTest, ManagerWithoutRoomLibraryAnswersNothing) {
  ProbeResult r = RunProbe("manager", "");
  EXPECT_EQ(r.values["result"], "1");
  // The constructor and Init each tried both libraries.
  EXPECT_EQ(r.log.size(), 4u);
}

// Both Free functions return while their handle is null, before anything is called through a table
// of null pointers.
TEST(LibraryBindingTest, FreeWithNothingLoadedDoesNothing) {
  ProbeResult r = RunProbe("free", "");
  EXPECT_EQ(r.values["result"], "1");
  EXPECT_TRUE(r.log.empty());
}

}  // namespace
