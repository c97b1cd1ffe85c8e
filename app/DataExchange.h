#pragma once
// The exchange between a dialog's controls and its members, in either
// direction, with the standard validation prompts. A refused field ends the
// exchange: its prompt is shown, the field gets the focus with its text
// selected, and later fields are not exchanged.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "Limits.h"

class QLineEdit;
class QWidget;

namespace tarvex::app {

class DialogWindow;

// "%d" reads: leading blanks, an optional sign, digits; the rest is ignored.
// Values beyond 32 bits stop at the nearest limit.
std::optional<std::int32_t> ParseInteger(const QString& text);

// "%lf" reads, always with the full stop: leading blanks, sign, digits with an
// optional point, optional exponent; the rest is ignored. Only finite numbers.
std::optional<double> ParseNumber(const QString& text);

// "%.*g" with 15 digits, the way numbers are written into fields and prompts.
QString FormatNumber(double value);

class DataExchange {
public:
    struct Failure {};   // thrown after the prompt, caught by UpdateData

    DataExchange(DialogWindow& dialog, bool saveAndValidate)
        : m_dialog(dialog), m_saveAndValidate(saveAndValidate) {}

    bool saveAndValidate() const { return m_saveAndValidate; }

    void Text(int id, std::int32_t& value);
    void Text(int id, double& value);
    void Text(int id, std::string& value);
    // The index of the checked button of the radio group that `firstId` begins; -1 for none.
    void Radio(int firstId, std::int32_t& value);

    // Binds a control member to its control once.
    template <class Widget>
    void Control(int id, Widget*& member);

    // Checks of the field exchanged last, on read-back only; bounds inclusive.
    void MinMax(std::int32_t value, Range<std::int32_t> range);
    void MinMax(double value, Range<double> range);
    // Also limits what can be typed into the field, in either direction.
    void MaxChars(const std::string& value, int count);

private:
    QLineEdit* Edit(int id);
    QWidget* Item(int id) const;
    [[noreturn]] void Fail(const QString& prompt);

    DialogWindow& m_dialog;
    const bool m_saveAndValidate;
    QLineEdit* m_lastEdit = nullptr;
};

template <class Widget>
void DataExchange::Control(int id, Widget*& member) {
    if (!member) member = qobject_cast<Widget*>(Item(id));
}

}  // namespace tarvex::app
