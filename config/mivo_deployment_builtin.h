// The deployment file embedded by the build (generated source), with the
// files its "_file" keys name, each as a zlib stream.
#ifndef MIVO_CONFIG_MIVO_DEPLOYMENT_BUILTIN_H_
#define MIVO_CONFIG_MIVO_DEPLOYMENT_BUILTIN_H_

#include <stddef.h>

namespace MIVO {
namespace CONFIG {

struct BuiltInDeploymentFile {
  const char* name;            // as the configuration names it
  const unsigned char* data;   // zlib stream
  size_t size;                 // bytes of the stream
  size_t length;               // bytes of the inflated file
};

extern const char kBuiltInDeploymentText[];
extern const BuiltInDeploymentFile kBuiltInDeploymentFiles[];
extern const size_t kBuiltInDeploymentFileCount;

}  // namespace CONFIG
}  // namespace MIVO

#endif  // MIVO_CONFIG_MIVO_DEPLOYMENT_BUILTIN_H_
