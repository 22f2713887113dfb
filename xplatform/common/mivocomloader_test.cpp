/*
 * Loads real server libraries through mivo_com_create_instance and checks the object, the result
 * code and what stays alive afterwards. The class and interface ids come from the test server's
 * own header, and the libraries are looked up beside the running module. LiveServerObjects and
 * NoEntryLibraryLoaded look at the loader's effects from outside: they open a library with
 * RTLD_NOLOAD, so that checking does not itself load what is being checked.
 */
#include "xplatform/common/mivocomloader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/testdata/mivocomserver_testing.h"

namespace {

const CLSID kTestClass = kTestNumberClass;
const IID kTestInterface = IID_ITestNumber;
const IID kOtherInterface = {
    0x6D1C0A54, 0x3B7E, 0x4F10, {0x9A, 0x2C, 0x01, 0x23, 0x45, 0x67, 0x89,
                                 0xAB}};

const char16_t kServer[] = u"libmivocomserver_testing.so";

// Joins without adding a separator, so the module path has to end in one.
std::string BesideTheTests(const char* name) {
  return std::string(mivofile_getmodulepath()) + name;
}

// Gives the server's own count of live objects, or -1 when the server is not loaded or lacks the
// counting function, so a count of 0 also proves that the library is present.
int LiveServerObjects() {
  void* server = dlopen(BesideTheTests("libmivocomserver_testing.so").c_str(),
                        RTLD_NOW | RTLD_NOLOAD);
  if (server == nullptr) return -1;
  auto live = reinterpret_cast<int (*)()>(dlsym(server, "MivoTestLiveObjects"));
  const int n = live ? live() : -1;
  dlclose(server);  // drops only the reference taken here
  return n;
}

TEST(ComLoader, CreatesAnObjectFromAServerBesideTheModule) {
  void* object = nullptr;
  ASSERT_EQ(S_OK,
            mivo_com_create_instance(kServer, kTestClass, kTestInterface,
                                     &object));
  ASSERT_NE(nullptr, object);
  ITestNumber* number = static_cast<ITestNumber*>(object);
  EXPECT_EQ(4242, number->Number());
  // Only the object is left: the loader released the factory.
  EXPECT_EQ(1, LiveServerObjects());
  EXPECT_EQ(0u, number->Release());
  EXPECT_EQ(0, LiveServerObjects());

  // A second object comes from the library already loaded.
  ASSERT_EQ(S_OK, mivo_com_create_instance(u"libmivocomserver_testing.so",
                                           kTestClass, IID_IUnknown, &object));
  static_cast<IUnknown*>(object)->Release();
}

TEST(ComLoader, AbsolutePathsAreUsedAsTheyStand) {
  const mivo::strutf16 wide(
      BesideTheTests("libmivocomserver_testing.so").c_str());
  void* object = nullptr;
  ASSERT_EQ(S_OK, mivo_com_create_instance(wide.c_str(), kTestClass,
                                           kTestInterface, &object));
  static_cast<IUnknown*>(object)->Release();
}

TEST(ComLoader, FailureCodes) {
  struct Case {
    const char* what;
    const char16_t* module;
    CLSID clsid;
    IID iid;
    HRESULT expected;
  } cases[] = {
      {"missing file", u"libmivocom_absent.so", kTestClass, kTestInterface,
       E_FAIL},
      {"no entry", u"libmivocomnoentry_testing.so", kTestClass,
       kTestInterface, E_FAIL},
      {"unknown class", kServer, kOtherInterface, kTestInterface, E_FAIL},
      {"unknown interface", kServer, kTestClass, kOtherInterface,
       E_NOINTERFACE},
      {"null module", nullptr, kTestClass, kTestInterface, E_FAIL},
  };
  for (const Case& c : cases) {
    // A non-null start value, so the null check below proves that a failing call clears the
    // output.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected,
              mivo_com_create_instance(c.module, c.clsid, c.iid, &object))
        << c.what;
    EXPECT_EQ(nullptr, object) << c.what;
  }
  // The cases that use kServer have loaded the library by now, so 0 means the failed calls left
  // neither a factory nor an object behind.
  EXPECT_EQ(0, LiveServerObjects());
}

bool NoEntryLibraryLoaded() {
  void* library = dlopen(BesideTheTests("libmivocomnoentry_testing.so").c_str(),
                         RTLD_NOW | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

TEST(ComLoader, NullOutPointerLoadsNothing) {
  // Each test runs in a process of its own under CTest, where the library
  // starts unloaded.
  const bool loaded_before = NoEntryLibraryLoaded();
  EXPECT_EQ(E_INVALIDARG,
            mivo_com_create_instance(u"libmivocomnoentry_testing.so",
                                     kTestClass, kTestInterface, nullptr));
  // Compared with the earlier state and not with false, because FailureCodes may have loaded this
  // library already when all tests share one process.
  EXPECT_EQ(loaded_before, NoEntryLibraryLoaded());
}

}  // namespace
