// A small component server for the loader's tests: one class whose objects
// answer a fixed number, created through the exported "DllGetClassObject".
#include <atomic>

#include "xplatform/common/testdata/mivocomserver_testing.h"

namespace {

std::atomic<int> live_objects{0};

// Reference counting and QueryInterface for an object that answers
// IUnknown and interface `kIid` (Interface).
template <typename Interface, const IID& kIid>
class Counted : public Interface {
 public:
  Counted() { ++live_objects; }
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!(iid == IID_IUnknown || iid == kIid)) {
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

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<u32> count_{1};
};

class TestNumber : public Counted<ITestNumber, IID_ITestNumber> {
 public:
  int Number() override { return 4242; }
};

class TestFactory : public Counted<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid,
                         void** out) override {
    if (outer != nullptr) return E_INVALIDARG;
    TestNumber* object = new TestNumber();
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();
    return result;
  }
  HRESULT LockServer(int) override { return S_OK; }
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
