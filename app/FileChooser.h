#pragma once
// The file dialogs of the program: "Open" for a penetrance file and "Save
// scenario…" for a scenario. They remember nothing: no history, no last folder.
#include <QString>
#include <optional>

class QWidget;

namespace tarvex::app {

enum class FileUse {
    OpenPenetrance,   // "*.txt" offered, "txt" appended; the file need not exist
    SaveScenario,     // "scenario.toml" offered, "toml" appended; overwriting is asked
};

// The chosen path, or nothing when the user cancelled.
std::optional<QString> ChooseFile(QWidget* owner, FileUse use);

}  // namespace tarvex::app
