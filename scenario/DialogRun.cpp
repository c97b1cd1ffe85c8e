#include "DialogRun.h"

#include "StudyOf.h"

namespace tarvex {

namespace {

// Gives the position back to the members however the run ends.
class BorrowedPosition {
public:
    explicit BorrowedPosition(SimulationState& state) : m_state(state), m_at(TakePosition(state)) {}
    ~BorrowedPosition() { ReturnPosition(m_state, std::move(m_at)); }
    BorrowedPosition(const BorrowedPosition&) = delete;
    BorrowedPosition& operator=(const BorrowedPosition&) = delete;
    GeneratorPosition& get() { return m_at; }

private:
    SimulationState& m_state;
    GeneratorPosition m_at;
};

}  // namespace

RunOutcome SimulateMembers(SimulationState& state, const RunContext& context) {
    const Study study = StudyOf(state);
    BorrowedPosition at(state);
    return Simulate(study, at.get(), context);
}

}  // namespace tarvex
