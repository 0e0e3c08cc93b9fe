#include "lib.h"

#include "console.h"

namespace ambrelin {

int program_entry() {
  console_err("veltrasko-ambrelin: start-up is not built yet; only the core library and its tests exist.");
  return 1;
}

}  // namespace ambrelin
