// The ranks mpirun or srun started: a module of its own, loaded only by a
// process they started, so that no other run pays for mapping MPI's libraries.
//
// Every exchange among the ranks starts with the same agreement step, an
// all-reduce of each rank's status: a rank that failed anywhere, and joins at
// whatever exchange the others are waiting in, is matched by that step
// instead of leaving them in a collective it never calls. Once a failure has
// been agreed, every rank knows it, and later agreements only repeat it.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "Errors.h"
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

// A RunShare failure has no exit status of its own; any status above 0 stops the ranks.
constexpr int kShareFailed = 1;

// Raised by an exchange that finds a failure agreed instead of the data it was for.
class AgreedFailure : public ErrorOf<ErrorKind::Run> {
public:
    using ErrorOf::ErrorOf;
};

class Ranks : public ProcessGroup, public RunShare {
public:
    Ranks(int failingRank, int throwingRank) {
        MPI_Init(nullptr, nullptr);
        MPI_Comm_rank(MPI_COMM_WORLD, &m_rank);
        MPI_Comm_size(MPI_COMM_WORLD, &m_size);
        m_failing = failingRank == m_rank;
        m_throwing = throwingRank == m_rank;
    }
    ~Ranks() override { MPI_Finalize(); }

    int rank() const override { return m_rank; }
    int size() const override { return m_size; }
    RunShare* runShare() override { return m_size > 1 ? this : nullptr; }

    int agree(int status, std::string& message) override {
        int worst = step(status, message);
        if (worst != 0) message = m_message, worst = std::max(worst, status);   // a run's failure outranks a share's
        return worst;
    }

    // RunShare
    int index() const override { return m_rank; }
    int count() const override { return m_size; }

    std::string agree(const std::string& failure) override {
        if (m_throwing) throw 1;   // the test hook: a failure that is no std::exception
        std::string message = failure;
        return step(failure.empty() ? 0 : kShareFailed, message) == 0 ? std::string() : m_message;
    }

    std::vector<std::string> fromFirst(const std::vector<std::string>& texts) override {
        std::string joined;
        for (const std::string& text : texts) joined += text + '\0';
        std::string none;
        if (step(0, none) != 0) throw AgreedFailure(m_message);
        joined = Whole([&] { return Broadcast(joined, 0); });
        std::vector<std::string> result;
        for (std::size_t at = 0, end; (end = joined.find('\0', at)) != std::string::npos; at = end + 1)
            result.push_back(joined.substr(at, end - at));
        if (m_failing)   // the test hook: a folder this rank cannot see
            for (std::size_t i = 1; i < result.size(); i += 2) result[i] += ".missing/file";
        return result;
    }

    std::vector<std::string> gather(const std::string& mine) override {
        std::string none;
        if (step(0, none) != 0) throw AgreedFailure(m_message);
        return Whole([&] {
            std::vector<std::string> all;
            for (int root = 0; root < m_size; ++root) all.push_back(Broadcast(root == m_rank ? mine : std::string(), root));
            return all;
        });
    }

private:
    // The agreement step: every rank's status, and the message of the first
    // rank with the worst. After a failure, no rank exchanges anything again.
    int step(int status, const std::string& message) {
        if (m_worst != 0) return m_worst;
        return Whole([&] {
            int worst = status;
            MPI_Allreduce(MPI_IN_PLACE, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
            if (worst != 0) {
                m_message = Broadcast(message, FirstWhere(status == worst, m_rank, m_size));
                m_worst = worst;
            }
            return worst;
        });
    }

    // An exchange left half way (memory for a message ran out) cannot be
    // matched by the others any more: the job ends rather than hangs.
    template <class Exchange>
    auto Whole(Exchange exchange) -> decltype(exchange()) {
        try {
            return exchange();
        } catch (...) {
            std::fprintf(stderr, "tarvex: rank %d failed while exchanging with the other ranks; stopping them all\n",
                         m_rank);
            MPI_Abort(MPI_COMM_WORLD, 4);
            throw;
        }
    }

    int m_rank = 0;
    int m_size = 1;
    bool m_failing = false;
    bool m_throwing = false;
    int m_worst = 0;
    std::string m_message;
};

}  // namespace

}  // namespace tarvex::cli

// The module's one entry: this process's place among the ranks, MPI started.
extern "C" __attribute__((visibility("default"))) tarvex::cli::ProcessGroup* tarvex_join_ranks(int failingRank,
                                                                                                 int throwingRank) {
    return new tarvex::cli::Ranks(failingRank, throwingRank);
}
