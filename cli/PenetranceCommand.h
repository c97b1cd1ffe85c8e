#pragma once
// tarvex penetrance: describe a penetrance table, make one to a target, and
// import or export the model files of GAMETES-style simulators.
#include <memory>

namespace CLI {
class App;
}

namespace tarvex::cli {

class PenetranceCommand {
public:
    // Registers "penetrance" and its subcommands on `app`.
    explicit PenetranceCommand(CLI::App& app);
    ~PenetranceCommand();

    bool parsed() const;
    // Carries out the subcommand given; returns the exit status.
    int run() const;

private:
    struct Options;
    std::unique_ptr<Options> m_options;
};

}  // namespace tarvex::cli
