// Per-thread text of the last failure, read back through DIBLastError.
#pragma once

#include <string>

namespace imgctl {

std::string& lastError();

}  // namespace imgctl
