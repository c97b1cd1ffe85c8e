#pragma once
// A plot as inline SVG: a frame with ticked, labelled axes, a title, a legend,
// and marks placed in data coordinates. The legend and any named points sit
// outside the frame, so that neither covers data; text is large enough to read
// when the page is printed.
#include <string>
#include <utility>
#include <vector>

namespace tarvex::report {

std::string Escaped(const std::string& text);

struct Axis {
    double low = 0, high = 1;
    std::string label;   // with its unit
};

class SvgPlot {
public:
    SvgPlot(std::string title, Axis x, Axis y, int width = 620, int height = 380);

    double x(double v) const;
    double y(double v) const;
    int plotLeft() const { return kLeft; }
    int plotBottom() const { return m_height - kBottom; }

    // Points named above the frame, each joined to its place by a thin line; names
    // that would overlap go to further rows (at most kPinRows, then side by side).
    // Call before any mark: the frame moves down to make room.
    struct Pin {
        double x = 0, y = 0;
        std::string text, colour;
    };
    void pins(std::vector<Pin> pins);

    // Many points as one path of round dots: small files for tens of thousands.
    void dots(const std::vector<std::pair<double, double>>& points, const std::string& colour, double size = 3.5);
    void line(double x1, double y1, double x2, double y2, const std::string& colour, double width = 1.2,
              bool dashed = false);
    void bar(double x1, double x2, double y1, double y2, const std::string& colour);
    void marker(double x, double y, const std::string& colour, const std::string& shape);   // "diamond", "circle"
    // Text at data coordinates, or rotated upright below the axis when `below`.
    void categoryLabel(double x, const std::string& text, bool rotated);
    void noXTicks() { m_xTicks = false; }
    void legend(const std::string& label, const std::string& colour, const std::string& kind = "dot");

    std::string svg() const;

private:
    static constexpr int kLeft = 72, kRight = 18, kTop = 36, kBottom = 58, kPinRows = 4, kPinRow = 16;
    int top() const { return kTop + m_band; }
    std::string m_title;
    Axis m_x, m_y;
    int m_width, m_height;
    bool m_xTicks = true;
    int m_band = 0;   // the rows of pins between the title and the frame
    int m_extraBottom = 0;   // room for upright labels below the axis, above its label
    std::vector<std::pair<Pin, std::pair<double, int>>> m_pins;   // each with its name's left edge and row
    std::string m_marks;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> m_legend;
};

}  // namespace tarvex::report
