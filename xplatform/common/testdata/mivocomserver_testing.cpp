// A small component server for the loader's tests: one class whose objects
// answer a fixed number, created through the exported "DllGetClassObject".
#include <atomic>

#include "xplatform/common/testdata/mivocomserver_testing.h"

namespace {

std::atomic<int> live_objects{0};

class TestNumber : public ITestNumber {
 public:
  TestNumber() { ++live_objects; }
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!(iid == IID_IUnknown || iid == IID_ITestNumber)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = this;
    return S_OK;
  }
  u32 AddRef() override { return ++count_; }
  u32 Release() override {
    const u32 left = --count_;
    if (left == 0) {
      --live_objects;
      delete this;
    }
    return left;
  }
  int Number() override { return 4242; }

 private:
  virtual ~TestNumber() = default;
  std::atomic<u32> count_{1};
};

class TestFactory : public IClassFactory {
 public:
  TestFactory() { ++live_objects; }
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = this;
    return S_OK;
  }
  u32 AddRef() override { return ++count_; }
  u32 Release() override {
    const u32 left = --count_;
    if (left == 0) {
      --live_objects;
      delete this;
    }
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid,
                         void** out) override {
    if (outer != nullptr) return E_INVALIDARG;
    TestNumber* object = new TestNumber();
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
  }
  HRESULT LockServer(int) override { return S_OK; }

 private:
  virtual ~TestFactory() = default;
  std::atomic<u32> count_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(
    const CLSID& clsid, const IID& iid, void** out) {
  *out = nullptr;
  if (!(clsid == kTestNumberClass)) return CLASS_E_CLASSNOTAVAILABLE;
  TestFactory* factory = new TestFactory();
  const HRESULT result = factory->QueryInterface(iid, out);
  factory->Release();
  return result;
}

// Objects and factories alive, for the tests' leak checks.
extern "C" __attribute__((visibility("default"))) int MivoTestLiveObjects() {
  return live_objects.load();
}
