// The build without MPI: always one process.
#include "ProcessGroup.h"

namespace tarvex::cli {

std::unique_ptr<ProcessGroup> JoinProcessGroup(int) { return std::make_unique<ProcessGroup>(); }

}  // namespace tarvex::cli
