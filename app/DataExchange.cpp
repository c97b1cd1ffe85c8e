#include "DataExchange.h"

#include <QLineEdit>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "DialogWindow.h"
#include "Text.h"

namespace tarvex::app {

namespace {

// The text after the leading blanks, and whether a '+' stood before the rest.
std::string Unsigned(const QString& text, bool& plus) {
    const std::string s = text.toStdString();
    std::size_t i = s.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return {};
    plus = s[i] == '+';
    if (plus) ++i;
    return s.substr(i);
}

}  // namespace

std::optional<std::int32_t> ParseInteger(const QString& text) {
    bool plus = false;
    const std::string s = Unsigned(text, plus);
    if (plus && !s.empty() && s[0] == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc::invalid_argument) return std::nullopt;
    if (error == std::errc::result_out_of_range) value = s[0] == '-' ? INT64_MIN : INT64_MAX;
    using Limits = std::numeric_limits<std::int32_t>;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, Limits::min(), Limits::max()));
}

std::optional<double> ParseNumber(const QString& text) {
    bool plus = false;
    const std::string s = Unsigned(text, plus);
    if (plus && !s.empty() && s[0] == '-') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

QString FormatNumber(double value) {
    return QString::fromStdString(Line("%.*g", 15, value));
}

void DataExchange::Text(int id, std::int32_t& value) {
    QLineEdit* edit = Edit(id);
    if (!m_saveAndValidate) {
        edit->setText(QString::number(value));
        return;
    }
    const auto read = ParseInteger(edit->text());
    if (!read) Fail(QStringLiteral("Please enter an integer."));
    value = *read;
}

void DataExchange::Text(int id, double& value) {
    QLineEdit* edit = Edit(id);
    if (!m_saveAndValidate) {
        edit->setText(FormatNumber(value));
        return;
    }
    const auto read = ParseNumber(edit->text());
    if (!read) Fail(QStringLiteral("Please enter a number."));
    value = *read;
}

void DataExchange::Text(int id, std::string& value) {
    QLineEdit* edit = Edit(id);
    if (m_saveAndValidate)
        value = edit->text().toStdString();
    else
        edit->setText(QString::fromStdString(value));
}

void DataExchange::Radio(int firstId, std::int32_t& value) {
    if (m_saveAndValidate)
        value = m_dialog.CheckedRadio(firstId);
    else
        m_dialog.CheckRadio(firstId, value);
}

void DataExchange::MinMax(std::int32_t value, Range<std::int32_t> range) {
    if (m_saveAndValidate && !range.contains(value))
        Fail(QStringLiteral("Please enter an integer between %1 and %2.").arg(range.low).arg(range.high));
}

void DataExchange::MinMax(double value, Range<double> range) {
    // a NaN never reaches here: the parse takes finite numbers only
    if (m_saveAndValidate && !range.contains(value))
        Fail(QStringLiteral("Please enter a number between %1 and %2.")
                 .arg(FormatNumber(range.low), FormatNumber(range.high)));
}

void DataExchange::MaxChars(const std::string& value, int count) {
    if (m_saveAndValidate && QString::fromStdString(value).size() > count)
        Fail(QStringLiteral("Please enter no more than %1 characters.").arg(count));
    m_lastEdit->setMaxLength(count);
}

QWidget* DataExchange::Item(int id) const {
    return m_dialog.GetDlgItem(id);
}

QLineEdit* DataExchange::Edit(int id) {
    m_lastEdit = m_dialog.DlgItem<QLineEdit>(id);
    return m_lastEdit;
}

void DataExchange::Fail(const QString& prompt) {
    m_dialog.MessageBox(prompt);
    if (m_lastEdit) {
        m_lastEdit->setFocus(Qt::OtherFocusReason);
        m_lastEdit->selectAll();
    }
    throw Failure{};
}

}  // namespace tarvex::app
