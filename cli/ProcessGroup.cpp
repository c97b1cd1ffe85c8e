// Which processes this one belongs to. The MPI libraries are loaded only by a
// process mpirun or srun started: they take several milliseconds to map, and
// most runs are a single process started many times over.
#include "ProcessGroup.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef TARVEX_MPI_MODULE
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace tarvex::cli {

namespace {

// Set by Open MPI's mpirun, or by Slurm's srun through PMI/PMIx.
bool Launched() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK"})
        if (std::getenv(name)) return true;
    return false;
}

#ifdef TARVEX_MPI_MODULE
// The module beside this program's own file, wherever it was started from.
std::string ModulePath() {
    std::string self(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto slash = self.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + TARVEX_MPI_MODULE;
}

std::unique_ptr<ProcessGroup> JoinRanks(int failingRank, int throwingRank) {
    const std::string path = ModulePath();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* reason = module ? nullptr : ::dlerror();
    using Join = ProcessGroup* (*)(int, int);
    const auto join = module ? reinterpret_cast<Join>(::dlsym(module, "tarvex_join_ranks")) : nullptr;
    if (!join)
        throw std::runtime_error("started as MPI ranks, but the MPI part of tarvex (" + path +
                                 ") cannot be loaded: " + (reason ? reason : "it has no tarvex_join_ranks"));
    return std::unique_ptr<ProcessGroup>(join(failingRank, throwingRank));   // the module stays loaded until the end
}
#endif

}  // namespace

std::unique_ptr<ProcessGroup> JoinProcessGroup(int failingRank, int throwingRank) {
#ifdef TARVEX_MPI_MODULE
    if (Launched()) return JoinRanks(failingRank, throwingRank);
#else
    (void)Launched;
#endif
    (void)failingRank;
    (void)throwingRank;
    return std::make_unique<ProcessGroup>();
}

}  // namespace tarvex::cli
