#pragma once
// What F1 opens: a window of its own beside the dialog that explains the
// parameters, the penetrance file, the result file and the command line.
class QWidget;

namespace tarvex::app {

// Shows the help window of `owner`, making it the first time.
void ShowHelp(QWidget* owner);

}  // namespace tarvex::app
