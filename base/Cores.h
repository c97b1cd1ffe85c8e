#pragma once
// How many cores this process may run on: its CPU affinity (taskset, a batch
// system's cpuset), not the machine's count, so that a job given one core of a
// shared node starts one worker, not one per core of the node.

namespace tarvex {

// At least 1.
unsigned UsableCores();

// The workers of `asked` threads: 0 takes one per usable core, and threads
// beyond those cores only share them and cost memory, so there are never more.
unsigned WorkerThreads(unsigned asked);

}  // namespace tarvex
