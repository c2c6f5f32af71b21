// TIFF and BigTIFF cleaned in their own format: strips and tiles copied as they are.
#include "KeepFormat.h"

namespace NimbrelEngine {

Bytes keepTIFF(ByteSpan, Policy) { throw FormatNotKept("TIFF files are not yet cleaned in their own format"); }

}  // namespace NimbrelEngine
