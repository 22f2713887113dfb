// Byte-level digests and small ciphers of the base library.
#ifndef MIVO_XPLATFORM_COMMON_MIVODIGEST_H_
#define MIVO_XPLATFORM_COMMON_MIVODIGEST_H_

#include "xplatform/common/mivob64x.h"
#include "xplatform/common/mivocrc32.h"
#include "xplatform/common/mivomd5.h"
#include "xplatform/common/mivotea.h"

#endif  // MIVO_XPLATFORM_COMMON_MIVODIGEST_H_
