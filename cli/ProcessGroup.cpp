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
#include <utility>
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
// Where the module is, wherever the program was started from: beside its own
// file in the build folder, or in lib/tarvex/mpi beside the bin it is installed in.
// Both places, the one to load first (the one that is there).
std::pair<std::string, std::string> ModulePaths() {
    std::string self(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto slash = self.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    const std::string beside = folder + "/" + TARVEX_MPI_MODULE;
    const std::string installed = folder + "/" + TARVEX_MPI_INSTALLED_MODULE;
    if (::access(beside.c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0) return {installed, beside};
    return {beside, installed};
}

std::unique_ptr<ProcessGroup> JoinRanks(int failingRank, int throwingRank) {
    const auto [path, other] = ModulePaths();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* reason = module ? nullptr : ::dlerror();
    using Join = ProcessGroup* (*)(int, int);
    const auto join = module ? reinterpret_cast<Join>(::dlsym(module, "tarvex_join_ranks")) : nullptr;
    if (!join)
        throw std::runtime_error("started as MPI ranks, but the MPI part of tarvex (" + path +
                                 ") cannot be loaded: " + (reason ? reason : "it has no tarvex_join_ranks") +
                                 (::access(other.c_str(), F_OK) != 0 ? "; nor is it at " + other : "") +
                                 " (Debian's package tarvex-mpi holds it)");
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
