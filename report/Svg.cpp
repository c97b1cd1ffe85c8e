#include "Svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarvex::report {

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// Round steps of 1, 2 or 5 times a power of ten, about five over the range.
std::vector<double> Ticks(double low, double high) {
    std::vector<double> ticks;
    const double range = high - low;
    if (!(range > 0) || !std::isfinite(range)) return {low};
    const double raw = range / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = raw / power < 1.5 ? power : raw / power < 3.5 ? 2 * power : raw / power < 7.5 ? 5 * power : 10 * power;
    for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9; t += step)
        ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

}  // namespace

SvgPlot::SvgPlot(std::string title, Axis x, Axis y, int width, int height)
    : m_title(std::move(title)), m_x(std::move(x)), m_y(std::move(y)), m_width(width), m_height(height) {
    if (!(m_x.high > m_x.low)) m_x.high = m_x.low + 1;
    if (!(m_y.high > m_y.low)) m_y.high = m_y.low + 1;
}

double SvgPlot::x(double v) const {
    return kLeft + (v - m_x.low) / (m_x.high - m_x.low) * (m_width - kLeft - kRight);
}

double SvgPlot::y(double v) const {
    const double clamped = std::clamp(v, m_y.low, m_y.high);
    return (m_height - kBottom) - (clamped - m_y.low) / (m_y.high - m_y.low) * (m_height - kBottom - kTop);
}

void SvgPlot::dots(const std::vector<std::pair<double, double>>& points, const std::string& colour, double size) {
    if (points.empty()) return;
    std::string path;
    path.reserve(points.size() * 16);
    for (const auto& [px, py] : points)
        if (std::isfinite(px) && std::isfinite(py)) fmt::format_to(std::back_inserter(path), "M{:.1f} {:.1f}h0", x(px), y(py));
    m_marks += fmt::format(R"(<path d="{}" stroke="{}" stroke-width="{}" stroke-linecap="round" fill="none"/>)", path,
                           colour, size);
    m_marks += '\n';
}

void SvgPlot::line(double x1, double y1, double x2, double y2, const std::string& colour, double width, bool dashed) {
    m_marks += fmt::format(R"(<line x1="{:.1f}" y1="{:.1f}" x2="{:.1f}" y2="{:.1f}" stroke="{}" stroke-width="{}"{}/>)",
                           x(x1), y(y1), x(x2), y(y2), colour, width, dashed ? R"( stroke-dasharray="5 4")" : "");
    m_marks += '\n';
}

void SvgPlot::bar(double x1, double x2, double y1, double y2, const std::string& colour) {
    const double top = y(std::max(y1, y2)), bottom = y(std::min(y1, y2));
    m_marks += fmt::format(R"(<rect x="{:.1f}" y="{:.1f}" width="{:.1f}" height="{:.1f}" fill="{}"/>)", x(x1), top,
                           std::max(0.5, x(x2) - x(x1)), std::max(0.0, bottom - top), colour);
    m_marks += '\n';
}

void SvgPlot::marker(double px, double py, const std::string& colour, const std::string& shape) {
    const double cx = x(px), cy = y(py);
    if (shape == "diamond")
        m_marks += fmt::format(R"(<path d="M{:.1f} {:.1f}l6 6l-6 6l-6 -6z" fill="{}"/>)", cx, cy - 6, colour);
    else
        m_marks += fmt::format(R"(<circle cx="{:.1f}" cy="{:.1f}" r="4.5" fill="{}"/>)", cx, cy, colour);
    m_marks += '\n';
}

void SvgPlot::categoryLabel(double px, const std::string& text, bool rotated) {
    const double cx = x(px), cy = m_height - kBottom + 14;
    if (rotated) {
        m_marks += fmt::format(R"svg(<text x="{:.1f}" y="{:.1f}" font-size="9" text-anchor="end" transform="rotate(-90 {:.1f} {:.1f})">{}</text>)svg",
                               cx + 3, cy - 6, cx + 3, cy - 6, Escaped(text));
    } else {
        m_marks += fmt::format(R"(<text x="{:.1f}" y="{:.1f}" font-size="11" text-anchor="middle">{}</text>)", cx, cy,
                               Escaped(text));
    }
    m_marks += '\n';
}

void SvgPlot::legend(const std::string& label, const std::string& colour, const std::string& kind) {
    m_legend.push_back({label, {colour, kind}});
}

std::string SvgPlot::svg() const {
    std::string s = fmt::format(
        R"(<svg class="plot" xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" viewBox="0 0 {} {}" role="img" aria-label="{}">)"
        "\n",
        m_width, m_height, m_width, m_height, Escaped(m_title));
    const int right = m_width - kRight, bottom = m_height - kBottom;
    s += fmt::format(R"(<text x="{}" y="20" font-size="14" font-weight="bold">{}</text>)"
                     "\n",
                     kLeft, Escaped(m_title));
    s += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" fill="none" stroke="#444"/>)"
                     "\n",
                     kLeft, kTop, right - kLeft, bottom - kTop);
    for (const double t : Ticks(m_y.low, m_y.high)) {
        const double ty = y(t);
        s += fmt::format(R"(<line x1="{}" y1="{:.1f}" x2="{}" y2="{:.1f}" stroke="#ddd"/><line x1="{}" y1="{:.1f}" x2="{}" y2="{:.1f}" stroke="#444"/><text x="{}" y="{:.1f}" font-size="11" text-anchor="end">{:g}</text>)"
                         "\n",
                         kLeft, ty, right, ty, kLeft - 5, ty, kLeft, ty, kLeft - 8, ty + 4, t);
    }
    if (m_xTicks)
        for (const double t : Ticks(m_x.low, m_x.high)) {
            const double tx = x(t);
            s += fmt::format(R"(<line x1="{:.1f}" y1="{}" x2="{:.1f}" y2="{}" stroke="#444"/><text x="{:.1f}" y="{}" font-size="11" text-anchor="middle">{:g}</text>)"
                             "\n",
                             tx, bottom, tx, bottom + 5, tx, bottom + 18, t);
        }
    s += m_marks;
    s += fmt::format(R"(<text x="{}" y="{}" font-size="12" text-anchor="middle">{}</text>)"
                     "\n",
                     (kLeft + right) / 2, m_height - 10, Escaped(m_x.label));
    s += fmt::format(R"svg(<text x="14" y="{}" font-size="12" text-anchor="middle" transform="rotate(-90 14 {})">{}</text>)svg"
                     "\n",
                     (kTop + bottom) / 2, (kTop + bottom) / 2, Escaped(m_y.label));
    // the legend: top right, inside the frame, on a white ground
    if (!m_legend.empty()) {
        std::size_t longest = 0;
        for (const auto& entry : m_legend) longest = std::max(longest, entry.first.size());
        const int width = static_cast<int>(longest) * 7 + 34;
        const int left = right - width - 6;
        s += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" fill="white" fill-opacity="0.9" stroke="#bbb"/>)"
                         "\n",
                         left, kTop + 6, width, 18 * static_cast<int>(m_legend.size()) + 6);
        int row = 0;
        for (const auto& [label, look] : m_legend) {
            const int ly = kTop + 20 + 18 * row++;
            const auto& [colour, kind] = look;
            if (kind == "line")
                s += fmt::format(R"(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="{}" stroke-width="2"/>)", left + 6,
                                 ly - 4, left + 22, ly - 4, colour);
            else if (kind == "dashed")
                s += fmt::format(R"(<line x1="{}" y1="{}" x2="{}" y2="{}" stroke="{}" stroke-width="2" stroke-dasharray="4 3"/>)",
                                 left + 6, ly - 4, left + 22, ly - 4, colour);
            else if (kind == "bar")
                s += fmt::format(R"(<rect x="{}" y="{}" width="14" height="10" fill="{}"/>)", left + 7, ly - 9, colour);
            else
                s += fmt::format(R"(<circle cx="{}" cy="{}" r="4" fill="{}"/>)", left + 14, ly - 4, colour);
            s += fmt::format(R"(<text x="{}" y="{}" font-size="11">{}</text>)"
                             "\n",
                             left + 28, ly, Escaped(label));
        }
    }
    return s + "</svg>\n";
}

}  // namespace tarvex::report
