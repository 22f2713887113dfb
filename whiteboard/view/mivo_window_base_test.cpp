/*
 * Checks creation, dispatch and destruction of windows through a small derived class, each test on
 * a fresh thread. Messages leave their trace in two places: the map's handlers append to the
 * window's own `seen`, and the class procedure of kRecordedClass appends to the vector behind
 * t_class_seen. Comparing the two shows which way a message went.
 */
#include "whiteboard/view/mivo_window_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "xplatform/mivowin/mivowin_testing.h"

namespace {

using mivowin_testing::OnFreshThread;

constexpr const char16_t* kPlainClass = u"MivoWindowBaseTestPlain";
constexpr const char16_t* kRecordedClass = u"MivoWindowBaseTestRecorded";
// TestWindow's map has no entry for this message, so it must fall through to the class procedure.
constexpr mw::UINT kUnmapped = mw::WM_USER + 7;
constexpr mw::UINT kSelfRemoving = mw::WM_USER + 8;

struct Seen {
  mw::UINT message;
  mw::WPARAM wparam;
  mw::LPARAM lparam;
};

// What the class procedure of kRecordedClass saw, on the test's thread.
thread_local std::vector<Seen>* t_class_seen = nullptr;

mw::LRESULT RecordingClassProc(mw::HWND hwnd, mw::UINT message,
                               mw::WPARAM wparam, mw::LPARAM lparam) {
  if (t_class_seen != nullptr) t_class_seen->push_back({message, wparam, lparam});
  // The sum depends on both parameters, so one result shows that they went down, and the answer
  // came back, unchanged: 30 and 12 give 42.
  if (message == kUnmapped) return static_cast<mw::LRESULT>(wparam) + lparam;
  return mw::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Registered before any window object, so its procedure becomes the
// previous procedure of the windows made with it.
void RegisterRecordedClass() {
  // A window class can be registered only once per process under a name, so the static keeps the
  // first result for later calls.
  static const bool registered = [] {
    mw::WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = RecordingClassProc;
    wc.lpszClassName = kRecordedClass;
    return mw::RegisterClassExW(&wc) != 0;
  }();
  // A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_TRUE(registered);
}

class TestWindow : public MivoWindowBase {
 public:
  // Passing FALSE makes the WM_NCCREATE handler refuse, which makes CreateWindowExW fail.
  explicit TestWindow(mw::LRESULT nccreate_result = mw::TRUE)
      : nccreate_result_(nccreate_result) {}

  MessageMap& GetMessageMap() override {
    // Tests for emptiness rather than for a first call, so a map that a handler has cleared is
    // filled again at the next message.
    if (message_map_.empty()) {
      for (mw::UINT m : {mw::WM_NCCREATE, mw::WM_CREATE, mw::WM_USER,
                         mw::WM_DESTROY}) {
        message_map_[m] = [this, m](mw::WPARAM w, mw::LPARAM l) {
          seen.push_back({m, w, l});
          // WM_CREATE must answer 0 for the creation to go on, while WM_NCCREATE must answer TRUE.
          return m == mw::WM_NCCREATE ? nccreate_result_ : 0;
        };
      }
      // Removes itself while it runs; the text lives in the handler.
      const std::string text(64, 'x');
      message_map_[kSelfRemoving] = [this, text](mw::WPARAM, mw::LPARAM) {
        message_map_.erase(kSelfRemoving);
        message_map_.clear();
        // Reads the captured text after its map entry is destroyed. This works because WindowProc
        // runs its own copy of the handler, and the answer 64 proves the copy intact.
        return static_cast<mw::LRESULT>(text.size());
      };
    }
    return message_map_;
  }

  std::vector<Seen> seen;

 private:
  const mw::LRESULT nccreate_result_;
};

bool CreateIn(TestWindow* window, const char16_t* window_class,
              mw::HWND parent = nullptr) {
  // With WS_POPUP instead of WS_CHILD, `parent` becomes the owner.
  return window->Create(window_class, u"", 0, mw::WS_POPUP, 0, 0, 10, 10,
                        parent);
}

std::vector<mw::UINT> Messages(const std::vector<Seen>& seen) {
  std::vector<mw::UINT> out;
  for (const Seen& s : seen) out.push_back(s.message);
  return out;
}

TEST(MivoWindowBase, EveryMessageFromTheFirstReachesTheMap) {
  OnFreshThread([] {
    TestWindow window;
    ASSERT_TRUE(CreateIn(&window, kPlainClass));
    ASSERT_NE(nullptr, window.hwnd());
    // Only mapped messages are recorded, so others sent during the creation do not shift these
    // positions.
    ASSERT_GE(window.seen.size(), 2u);
    EXPECT_EQ(mw::WM_NCCREATE, window.seen[0].message);
    EXPECT_EQ(mw::WM_CREATE, window.seen[1].message);

    window.seen.clear();
    EXPECT_EQ(0, window.SendMessage(mw::WM_USER, 3, 4));
    // SendMessage has run its handler by the time it returns, but a posted message waits in the
    // queue until the loop below dispatches it. The sent one is therefore seen[0] and the posted
    // one seen[1].
    EXPECT_TRUE(window.PostMessage(mw::WM_USER, 5, 6));
    mw::MSG msg;
    while (mw::PeekMessageW(&msg, window.hwnd(), 0, 0, mw::PM_REMOVE)) {
      mw::DispatchMessageW(&msg);
    }
    ASSERT_EQ(2u, window.seen.size());
    EXPECT_EQ(3u, window.seen[0].wparam);
    EXPECT_EQ(6, window.seen[1].lparam);

    // A second object of the registered class gets its own window.
    TestWindow second;
    // Registering the class fails this time, and Create goes on with the existing one.
    ASSERT_TRUE(CreateIn(&second, kPlainClass));
    EXPECT_NE(window.hwnd(), second.hwnd());
    EXPECT_EQ(mw::WM_NCCREATE, second.seen.at(0).message);
  });
}

TEST(MivoWindowBase, UnmappedMessagesReachThePreviousProcedure) {
  OnFreshThread([] {
    RegisterRecordedClass();
    std::vector<Seen> class_seen;
    // Set before the window exists, so that a message slipping past the map during creation would
    // be caught.
    t_class_seen = &class_seen;
    {
      TestWindow window;
      ASSERT_TRUE(CreateIn(&window, kRecordedClass));
      // The map held WM_NCCREATE and WM_CREATE; the class saw neither.
      EXPECT_TRUE(class_seen.empty());
      EXPECT_EQ(30 + 12, window.SendMessage(kUnmapped, 30, 12));
      ASSERT_EQ(1u, class_seen.size());
      EXPECT_EQ(kUnmapped, class_seen[0].message);
      EXPECT_EQ(30u, class_seen[0].wparam);
      EXPECT_EQ(12, class_seen[0].lparam);
      // Emptied just before the scope ends, so that what is found afterwards comes from the
      // destructor alone.
      class_seen.clear();
      window.seen.clear();
    }
    // The destruction's messages went to the class procedure only.
    EXPECT_EQ(std::vector<mw::UINT>({mw::WM_DESTROY, mw::WM_NCDESTROY}),
              Messages(class_seen));
    // The vector is a local of this lambda, so the pointer must not outlive it.
    t_class_seen = nullptr;
  });
}

TEST(MivoWindowBase, AHandlerMayChangeTheMapWhileItRuns) {
  OnFreshThread([] {
    TestWindow window;
    ASSERT_TRUE(CreateIn(&window, kPlainClass));
    EXPECT_EQ(64, window.SendMessage(kSelfRemoving, 0, 0));
    // Refilled on the next use.
    EXPECT_EQ(0, window.SendMessage(mw::WM_USER, 0, 0));
    // The handler cleared the whole map, so this message is recorded only because GetMessageMap
    // filled it again.
    EXPECT_EQ(mw::WM_USER, window.seen.back().message);
  });
}

TEST(MivoWindowBase, FailedCreationsReportFalse) {
  OnFreshThread([] {
    mw::HWND gone;
    {
      TestWindow earlier;
      ASSERT_TRUE(CreateIn(&earlier, kPlainClass));
      // Keeps the handle past its window's destruction, to serve as an invalid owner below.
      gone = earlier.hwnd();
    }
    TestWindow orphan;
    EXPECT_FALSE(CreateIn(&orphan, kPlainClass, gone));
    EXPECT_EQ(nullptr, orphan.hwnd());

    TestWindow refused(mw::FALSE);
    EXPECT_FALSE(CreateIn(&refused, kPlainClass));
    // The recorded WM_NCCREATE below shows that the hook had bound this window, so the null comes
    // from Create overwriting the handle with the failed result.
    EXPECT_EQ(nullptr, refused.hwnd());
    EXPECT_EQ(mw::WM_NCCREATE, refused.seen.at(0).message);

    // The hook is gone after each creation: plain windows stay unbound.
    mivowin_testing::Handler none;
    mw::HWND plain = mivowin_testing::CreateTestWindow(&none);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(reinterpret_cast<mw::LONG_PTR>(&none),
              mw::GetWindowLongPtrW(plain, mw::GWLP_USERDATA));
    // No MivoWindowBase owns this window, so the test destroys it itself.
    mw::DestroyWindow(plain);
  });
}

}  // namespace
