// The ranks mpirun or srun started: a module of its own, loaded only by a
// process they started, so that no other run pays for mapping MPI's libraries.
#include <mpi.h>

#include <limits>

#include "ProcessGroup.h"

namespace tarvex::cli {

namespace {

// `text` of rank `root`, on every rank.
std::string Broadcast(std::string text, int root) {
    unsigned long long length = text.size();
    MPI_Bcast(&length, 1, MPI_UNSIGNED_LONG_LONG, root, MPI_COMM_WORLD);
    text.resize(length);
    // in pieces: MPI counts are ints
    for (unsigned long long at = 0; at < length;) {
        const int piece = static_cast<int>(std::min<unsigned long long>(length - at, std::numeric_limits<int>::max()));
        MPI_Bcast(text.data() + at, piece, MPI_CHAR, root, MPI_COMM_WORLD);
        at += static_cast<unsigned long long>(piece);
    }
    return text;
}

// The lowest rank for which `mine` holds, or the group's size when none.
int FirstWhere(bool mine, int rank, int size) {
    int first = mine ? rank : size;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return first;
}

class Ranks : public ProcessGroup, public RunShare {
public:
    explicit Ranks(int failingRank) {
        MPI_Init(nullptr, nullptr);
        MPI_Comm_rank(MPI_COMM_WORLD, &m_rank);
        MPI_Comm_size(MPI_COMM_WORLD, &m_size);
        m_failing = failingRank == m_rank;
    }
    ~Ranks() override { MPI_Finalize(); }

    int rank() const override { return m_rank; }
    int size() const override { return m_size; }
    RunShare* runShare() override { return m_size > 1 ? this : nullptr; }

    int agree(int status, std::string& message) override {
        int worst = status;
        MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (worst == 0) return 0;
        message = Broadcast(message, FirstWhere(status == worst, m_rank, m_size));
        return worst;
    }

    // RunShare
    int index() const override { return m_rank; }
    int count() const override { return m_size; }

    std::string agree(const std::string& failure) override {
        const int first = FirstWhere(!failure.empty(), m_rank, m_size);
        return first == m_size ? std::string() : Broadcast(failure, first);
    }

    std::vector<std::string> fromFirst(const std::vector<std::string>& texts) override {
        std::string joined;
        for (const std::string& text : texts) joined += text + '\0';
        joined = Broadcast(joined, 0);
        std::vector<std::string> result;
        for (std::size_t at = 0, end; (end = joined.find('\0', at)) != std::string::npos; at = end + 1)
            result.push_back(joined.substr(at, end - at));
        if (m_failing)   // the test hook: a folder this rank cannot see
            for (std::size_t i = 1; i < result.size(); i += 2) result[i] += ".missing/file";
        return result;
    }

private:
    int m_rank = 0;
    int m_size = 1;
    bool m_failing = false;
};

}  // namespace

}  // namespace tarvex::cli

// The module's one entry: this process's place among the ranks, MPI started.
extern "C" __attribute__((visibility("default"))) tarvex::cli::ProcessGroup* tarvex_join_ranks(int failingRank) {
    return new tarvex::cli::Ranks(failingRank);
}
