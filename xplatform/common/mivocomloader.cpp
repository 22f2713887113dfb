#include "xplatform/common/mivocomloader.h"

#include <dlfcn.h>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivostream.h"

namespace {

// Longest path the loader builds.
const u32 kMaxPath = 4096;

// The file to load for `name`: absolute names as they stand, others in the
// folder of this module. Empty when the result would be too long.
mivo::strutf8 LibraryPath(const mivo::strutf8& name) {
  if (name.c_str()[0] == '/') return name;
  const char* folder = mivofile_getmodulepath();
  mivo::strutf8 path(folder ? folder : "");
  path.append(name);
  if (path.length() >= kMaxPath) return mivo::strutf8();
  return path;
}

void* OpenLibrary(const mivo::strutf8& name) {
  // A library of that name the process has loaded already.
  if (name.find("/") < 0) {
    void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (loaded != nullptr) return loaded;
  }
  const mivo::strutf8 path = LibraryPath(name);
  if (path.empty()) return nullptr;
  // dlopen hands back the loaded library when the file is loaded already;
  // the handle is kept for good.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

HRESULT mivo_com_create_instance(const char16_t* module, const CLSID& clsid,
                                 const IID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (module == nullptr || *module == 0) return E_FAIL;
  void* library = OpenLibrary(mivo::strutf8(module));
  if (library == nullptr) return E_FAIL;
  MivoDllGetClassObjectFn get_class_object =
      reinterpret_cast<MivoDllGetClassObjectFn>(
          dlsym(library, "DllGetClassObject"));
  if (get_class_object == nullptr) return E_FAIL;
  IClassFactory* factory = nullptr;
  get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (factory == nullptr) return E_FAIL;
  const HRESULT result = factory->CreateInstance(nullptr, iid, out);
  factory->Release();
  return result;
}
