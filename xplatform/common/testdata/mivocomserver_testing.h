// The class the component loader's test server hands out.
#ifndef MIVO_XPLATFORM_COMMON_TESTDATA_MIVOCOMSERVER_TESTING_H_
#define MIVO_XPLATFORM_COMMON_TESTDATA_MIVOCOMSERVER_TESTING_H_

#include "xplatform/common/mivocomloader.h"

// {6D1C0A52-3B7E-4F10-9A2C-0123456789AB}
inline constexpr CLSID kTestNumberClass = {
    0x6D1C0A52, 0x3B7E, 0x4F10, {0x9A, 0x2C, 0x01, 0x23, 0x45, 0x67, 0x89,
                                 0xAB}};
// {6D1C0A53-3B7E-4F10-9A2C-0123456789AB}
inline constexpr IID IID_ITestNumber = {
    0x6D1C0A53, 0x3B7E, 0x4F10, {0x9A, 0x2C, 0x01, 0x23, 0x45, 0x67, 0x89,
                                 0xAB}};

// Obtained through the factory's CreateInstance with IID_ITestNumber; the caller owns the one
// reference that comes back and gives it up with Release.
class ITestNumber : public IUnknown {
 public:
  virtual int Number() = 0;

 protected:
  // Protected, so holders of an interface pointer cannot delete it; the object deletes itself when
  // Release drops its count to 0.
  ~ITestNumber() = default;
};

#endif  // MIVO_XPLATFORM_COMMON_TESTDATA_MIVOCOMSERVER_TESTING_H_
