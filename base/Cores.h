#pragma once
// How many cores this process may run on: its CPU affinity (taskset, a batch
// system's cpuset), not the machine's count, so that a job given one core of a
// shared node starts one worker, not one per core of the node.

namespace tarvex {

// At least 1.
unsigned UsableCores();

}  // namespace tarvex
