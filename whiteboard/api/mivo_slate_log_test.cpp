// The whiteboard log as an application sees it: libMivoSlate.so loaded
// afresh, its log folder set first, the files read back with mivo-logcat.
// Unloading the library drains the log thread, so the files are complete
// after dlclose.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "include/mivo_slate.h"
#include "testing/roomsim/roomsim_control.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"
#include "xplatform/mivowin/mwhost.h"

namespace {

// Collects what the callbacks deliver, so that the test thread can wait for it and compare it. One
// mutex guards all the vectors. Each callback appends an entry instead of overwriting one, so an
// answer given twice shows as two elements.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> init;
  std::vector<int> uninit;
  std::vector<int> lists;
  std::vector<std::string> debug_output;

  // `list` has to be one of this object's own vectors, since only this mutex is held while it is
  // tested. An answer that came before the wait counts at once, because the predicate is checked
  // first. False means that 30 s passed with nothing in it.
  bool WaitFor(const std::vector<int>& list) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30),
                            [&] { return !list.empty(); });
  }
};

// The member pointer picks the vector, so the lambdas that call this capture nothing and still
// convert to plain C function pointers.
void Note(std::vector<int> Reports::*list, int error, void* context) {
  auto* reports = static_cast<Reports*>(context);
  std::lock_guard<std::mutex> hold(reports->mutex);
  (reports->*list).push_back(error);
  // One condition variable serves every list: all waiters wake, and each checks its own list
  // again.
  reports->changed.notify_all();
}

// Signals nobody, so WaitFor cannot be used for this text; the test reads it after removing the
// sink.
void KeepDebugOutput(const char* text, void* context) {
  auto* reports = static_cast<Reports*>(context);
  std::lock_guard<std::mutex> hold(reports->mutex);
  reports->debug_output.push_back(text);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A missing export is
// reported by name, and null is returned.
template <typename Fn>
Fn Resolve(void* handle, const char* name) {
  Fn function = reinterpret_cast<Fn>(dlsym(handle, name));
  EXPECT_NE(nullptr, function) << name;
  return function;
}
// The type comes from the header's declaration and the symbol's name from the same token, so the
// two cannot drift apart. decltype does not evaluate its operand, so no link-time reference to the
// export arises.
#define SLATE(handle, name) Resolve<decltype(&::name)>(handle, #name)

// Registers the session's answers to `reports` and starts the session.
void Initialize(void* slate, Reports* reports, const std::string& sign) {
  // Both callbacks are registered before the session starts, so that its answer cannot come while
  // nobody listens.
  SLATE(slate, mivo_whiteboard_reg_initialize_callback)(
      [](int error, void* context) { Note(&Reports::init, error, context); },
      reports);
  SLATE(slate, mivo_whiteboard_reg_uninitialize_callback)(
      [](int error, void* context) { Note(&Reports::uninit, error, context); },
      reports);
  SLATE(slate, mivo_whiteboard_initialize)(
      7, sign.data(), static_cast<uint32_t>(sign.size()));
}

// The restored text of the ring whose template is `path`.
std::string RestoredRing(const std::string& path) {
  // The single quotes keep the shell from splitting or expanding the path, which must hold no
  // single quote itself.
  const std::string command =
      std::string(MIVO_LOGCAT_PATH) + " --ring '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[4096];
  size_t got;
  // Reads to the end before pclose, so the tool is never cut off while still writing.
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    text.append(buffer, got);
  }
  // pclose gives a wait status, not an exit code, hence the two macros.
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return text;
}

std::string RoomCallLog() {
  // RTLD_NOLOAD finds the room library only if it is already in the process; a newly loaded copy
  // would have no calls to show. It still takes a reference, which the dlclose below gives back.
  void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
  if (room == nullptr) return "";
  auto call_log = reinterpret_cast<size_t (*)(char*, size_t)>(
      dlsym(room, "roomsim_call_log"));
  // The first call, without a buffer, gives the length; one byte is added for the terminator. That
  // byte stays in the returned string, where the searches do not mind it.
  std::string text(call_log(nullptr, 0) + 1, '\0');
  call_log(&text[0], text.size());
  dlclose(room);
  return text;
}

using SlateLogTest = mivo::testing::FileTest;

TEST_F(SlateLogTest, FolderSetFirstGetsAnApiLineForEveryLaterExport) {
  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
  // Backslashes and a trailing one: the files land in <dir>/wb/logs.
  const std::string given = Path("wb") + "\\logs\\";
  SLATE(slate, mivo_whiteboard_set_log_folder)(given.c_str());
  const std::string room_log = RoomCallLog();
  EXPECT_NE(std::string::npos, room_log.find("mivo_api_logger_set_folder"));
  EXPECT_NE(std::string::npos, room_log.find("\"level\":4"));
  EXPECT_NE(std::string::npos, room_log.find("\"max_size\":5242880"));

  Reports reports;
  Initialize(slate, &reports, "secret-sign-0123");
  ASSERT_TRUE(reports.WaitFor(reports.init));
  // Comparing the whole vector checks both the error, 0, and that there was one answer so far.
  EXPECT_EQ(std::vector<int>{0}, reports.init);
  // The controller counts as initialised once the callback has returned: a
  // later request's answer comes after that.
  SLATE(slate, mivo_whiteboard_reg_get_whiteboard_list_callback)(
      [](uint32_t, int error, const uint64_t*, uint32_t, void* context) {
        Note(&Reports::lists, error, context);
      },
      &reports);
  SLATE(slate, mivo_whiteboard_get_whiteboard_list)();
  ASSERT_TRUE(reports.WaitFor(reports.lists));

  // Initialised: the folder stays, only the debug output hears about it.
  mwhost_set_debug_sink(&KeepDebugOutput, &reports);
  // The sink is set around this call alone, so the count of one below is this call's message.
  SLATE(slate, mivo_whiteboard_set_log_folder)(Path("other").c_str());
  mwhost_set_debug_sink(nullptr, nullptr);
  ASSERT_EQ(1u, reports.debug_output.size());
  EXPECT_NE(std::string::npos,
            reports.debug_output[0].find("[MIVO] must set log folder before init"));
  EXPECT_FALSE(mivofile_exists(Path("other").c_str()));

  SLATE(slate, mivo_whiteboard_get_version)();
  SLATE(slate, mivo_whiteboard_set_tool_type)(1);
  SLATE(slate, mivo_whiteboard_get_tool_type)();
  // The file does not exist; the call is here for its API line and for the password, which must
  // not show up in that line.
  SLATE(slate, mivo_whiteboard_docs_upload)("/no/such/file.pdf", 0,
                                            "hunter2-password");
  SLATE(slate, mivo_whiteboard_uninitialize)();
  ASSERT_TRUE(reports.WaitFor(reports.uninit));
  ASSERT_EQ(0, dlclose(slate));

  // The ring's files carry a number before the extension: the template mivoslatelog.txt gives
  // mivoslatelog1.txt. RestoredRing takes the template, not a numbered file.
  EXPECT_TRUE(mivofile_exists(Path("wb/logs/mivoslatelog1.txt").c_str()));
  const std::string text = RestoredRing(Path("wb/logs/mivoslatelog.txt"));
  // The first line is the banner, through the hook.
  EXPECT_NE(std::string::npos, text.substr(0, text.find('\n'))
                                   .find("*** SDK Version: MivoSlate 0.1.0"))
      << text.substr(0, 200);
  // The prefix is joined to each name, so the line of uninitialize cannot pass for that of
  // initialize.
  for (const char* name :
       {"initialize", "reg_initialize_callback", "reg_uninitialize_callback",
        "set_log_folder", "get_version", "set_tool_type", "get_tool_type",
        "get_whiteboard_list", "docs_upload", "uninitialize"}) {
    EXPECT_NE(std::string::npos,
              text.find(std::string("[API] mivo_whiteboard_") + name))
        << name;
  }
  EXPECT_EQ(std::string::npos, text.find("hunter2-password"));
  // Searches for the start of the sign only, so a shortened copy of it in the log fails too.
  EXPECT_EQ(std::string::npos, text.find("secret-sign"));
}

// Another participant's presentation text reaches the log as one line:
// line breaks in it cannot make lines of their own that read as the
// library's.
TEST_F(SlateLogTest, APresentationTextWithLineBreaksStaysOnItsLine) {
  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
  SLATE(slate, mivo_whiteboard_set_log_folder)(Path("wb").c_str());
  Reports reports;
  Initialize(slate, &reports, "sign");
  ASSERT_TRUE(reports.WaitFor(reports.init));

  // Takes the copy the library itself loaded, so the remote calls below act on the room its
  // controller is in.
  void* room = dlopen("libMivoStage.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, room);
  const uint64_t board = Resolve<decltype(&roomsim_remote_add)>(
      room, "roomsim_remote_add")("b", "", 16, 9);
  ASSERT_NE(0u, board);
  Resolve<decltype(&roomsim_remote_h5_extra)>(room, "roomsim_remote_h5_extra")(
      board, "click\n[QueueRunner] forged\r\nend");
  // The room delivers on its own thread; without this wait the session could end before the text
  // arrives.
  Resolve<decltype(&roomsim_wait_idle)>(room, "roomsim_wait_idle")();
  dlclose(room);  // the controller's own reference keeps it loaded

  SLATE(slate, mivo_whiteboard_uninitialize)();
  ASSERT_TRUE(reports.WaitFor(reports.uninit));
  ASSERT_EQ(0, dlclose(slate));
  const std::string text = RestoredRing(Path("wb/mivoslatelog.txt"));
  // The doubled backslashes stand for a backslash and a letter in the log, while the two searches
  // after this one look for real line breaks.
  EXPECT_NE(std::string::npos,
            text.find("h5_extra: click\\n[QueueRunner] forged\\r\\nend"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("\n[QueueRunner] forged")) << text;
  EXPECT_EQ(std::string::npos, text.find("\nend")) << text;
}

TEST_F(SlateLogTest, EmptyFolderLogsIntoTheCurrentDirectory) {
  std::vector<char> previous(4096);
  ASSERT_NE(nullptr, getcwd(previous.data(), previous.size()));
  // The current directory belongs to the whole process, so it is saved first and put back for
  // later tests.
  ASSERT_EQ(0, chdir(Path("").c_str()));
  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
  SLATE(slate, mivo_whiteboard_set_log_folder)("");
  // No session is started here: the log has to work from the folder call alone.
  SLATE(slate, mivo_whiteboard_get_version)();
  ASSERT_EQ(0, dlclose(slate));
  // Goes back only after the unload, so that the log is finished while the test's folder is still
  // the current one.
  ASSERT_EQ(0, chdir(previous.data()));
  EXPECT_NE(std::string::npos, RestoredRing(Path("mivoslatelog.txt"))
                                   .find("[API] mivo_whiteboard_get_version"));
}

}  // namespace
