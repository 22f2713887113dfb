// The one public function of the export probe library.
#include "xplatform/common/mivodefs.h"

MIVO_EXTERN_C MIVO_EXPORT int mivo_export_probe_version() { return 1; }
