// Binding of libwmaudsdk.so from the folder of libDaskoro.so.
#pragma once

#include "wmaudsdk.h"

namespace daskoro {

// Loads the writer library at the first call and keeps it loaded; null
// when it or its creation function cannot be found.
WmaudCreateWriterFn loadSdkCreateWriter();

}  // namespace daskoro
