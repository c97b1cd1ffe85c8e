#pragma once
// The processes one `tarvex simulate` runs as: one, or the ranks mpirun (or
// srun) started. A build without MPI always has one.
#include <memory>
#include <string>

#include "RunShare.h"

namespace tarvex::cli {

class ProcessGroup {
public:
    virtual ~ProcessGroup() = default;
    virtual int rank() const { return 0; }
    virtual int size() const { return 1; }
    // For a run made by all processes together; null when there is one.
    virtual RunShare* runShare() { return nullptr; }
    // Every process's exit status (0 for success) and its message: all get
    // back the highest status and the message of the first process that had it.
    // A process that fails anywhere calls this, whatever exchange the others are in.
    virtual int agree(int status, std::string& message) { (void)message; return status; }
};

// The group this process belongs to. Two test hooks: `failingRank` finds the
// shared files unwritable, as on a node where the path is not mounted;
// `throwingRank` throws something that is no std::exception at its first
// agreement within a run.
std::unique_ptr<ProcessGroup> JoinProcessGroup(int failingRank = -1, int throwingRank = -1);

}  // namespace tarvex::cli
