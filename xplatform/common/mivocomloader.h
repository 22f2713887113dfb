// Creating a component object from a server library, with the component
// object model's binary layouts on this platform: result codes, 128-bit
// class and interface ids, and the IUnknown and IClassFactory interface
// tables. A server library exports the C function "DllGetClassObject"
// (MivoDllGetClassObjectFn) and hands out class factories through it.
//
// The interfaces are declared as C++ classes with only pure virtual
// functions and no virtual destructor, so that their table layout is the
// plain array of function pointers a C server expects.
#ifndef MIVO_XPLATFORM_COMMON_MIVOCOMLOADER_H_
#define MIVO_XPLATFORM_COMMON_MIVOCOMLOADER_H_

#include "xplatform/common/mivodefs.h"

typedef int32_t HRESULT;

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_FAIL ((HRESULT)0x80004005)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)

struct MIVOGUID {
  u32 data1;
  u16 data2;
  u16 data3;
  u8 data4[8];
};
typedef MIVOGUID CLSID;
typedef MIVOGUID IID;

inline bool operator==(const MIVOGUID& a, const MIVOGUID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
    return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual u32 AddRef() = 0;
  virtual u32 Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid,
                                 void** out) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};

typedef HRESULT (*MivoDllGetClassObjectFn)(const CLSID& clsid, const IID& iid,
                                           void** out);

// Creates the object `clsid` of the server library `module` and asks it for
// `iid` into *out.
// - out null: E_INVALIDARG, nothing loaded.
// - `module` is a UTF-16 file name: an absolute path is used as it stands,
//   any other name is taken relative to the folder of the module holding
//   this library (never the current folder). A library of that name already
//   loaded is reused; a library once loaded stays loaded.
// - E_FAIL for a library that cannot be loaded, a missing
//   "DllGetClassObject", or no class factory; otherwise the result of the
//   factory's CreateInstance.
HRESULT mivo_com_create_instance(const char16_t* module, const CLSID& clsid,
                                 const IID& iid, void** out);

#endif  // MIVO_XPLATFORM_COMMON_MIVOCOMLOADER_H_
