/*
 * Draws named one-colour symbols as vector shapes, so they stay sharp at whatever size and pixel
 * ratio they are asked for. Small helpers build paths on a 24-unit grid; a table maps each name to
 * a function that builds its path and to its right-to-left behaviour. A path is built the first
 * time its name is painted and then kept in a cache behind a lock. Direct painting, pixmaps and
 * the icon engine all end in OVSymbol::paint(), which looks up the name, fetches the path, scales
 * the grid into the box and mirrors it where the table says so. An unknown name draws nothing and
 * gives a null pixmap or icon.
 */
#include "OVDesign/OVSymbol.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>

namespace ov {

namespace {

// ---- Building blocks on the 24 x 24 grid. Every symbol is one filled path ("ink"). ----

// Every path below is "solid": free of self-overlap, so that it fills the same under either fill rule and
// shapes combine by boolean operations (a cut-out stays a hole when more ink is added).
QPainterPath solid(QPainterPath path) {
    // The rule has to be set before simplified(), which uses it to decide what lies inside. A
    // stroker's outline can overlap itself, and under the odd-even rule those overlaps would turn
    // into holes.
    path.setFillRule(Qt::WindingFill);
    return path.simplified();
}

// Merges by union rather than addPath(), because appended subpaths that overlap would cancel out
// under the odd-even rule.
void add(QPainterPath& ink, const QPainterPath& more) {
    ink = ink.united(more);
}

// Chains unions and cut-outs in the order they are written. A cut removes only what was added
// before it, so a shape that must lie over a gap is added after the cut that makes the gap.
class Ink {
public:
    Ink& add(const QPainterPath& path) {
        path_ = path_.united(path);
        return *this;
    }
    Ink& cut(const QPainterPath& path) {
        path_ = path_.subtracted(path);
        return *this;
    }
    // Returns the path as it stands: the results of united() and subtracted() need no further pass
    // here.
    QPainterPath simplified() const { return path_; }

private:
    QPainterPath path_;
};

// Turns a centre line into a filled outline, half of `width` on each side of it. A round cap also
// lengthens an open end by half the width: a line from x = 4.5 to 19.5 at width 2.4 covers 3.3 to
// 20.7.
QPainterPath stroked(const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return solid(stroker.createStroke(path));
}

QPainterPath disc(qreal cx, qreal cy, qreal r) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

QPainterPath ellipse(qreal cx, qreal cy, qreal rx, qreal ry) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), rx, ry);
    return p;
}

// `r` is the radius of the centre line, not of the outer edge: radius 9 and width 2 fill the band
// from 8 to 10.
QPainterPath ring(qreal cx, qreal cy, qreal r, qreal width) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return stroked(p, width);
}

QPainterPath line(QPointF a, QPointF b, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPath p(a);
    p.lineTo(b);
    return stroked(p, width, cap);
}

QPainterPath polyline(std::initializer_list<QPointF> points, qreal width) {
    QPainterPath p;
    bool first = true;
    for (const QPointF& point : points) {
        // The first point must be a move, as a path that begins with lineTo() starts at the origin
        // and would gain a stray segment from there.
        if (first)
            p.moveTo(point);
        else
            p.lineTo(point);
        first = false;
    }
    return stroked(p, width);
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath p;
    p.addPolygon(QPolygonF(QList<QPointF>(points)));
    // Closing matters once the polygon is stroked: without it the last edge would be missing and
    // the first corner would get two caps instead of a join.
    p.closeSubpath();
    return p;
}

// A polygon with its corners rounded by `round` (a stroke of that width around it).
QPainterPath roundedPolygon(std::initializer_list<QPointF> points, qreal round) {
    // The stroke straddles the edge, so the shape grows by half of `round` on every side. The
    // warning triangle, with its base at y = 20.5 and a round of 2.5, reaches down to 21.75;
    // corner points must leave that much room inside the grid.
    const QPainterPath shape = polygon(points);
    return shape.united(stroked(shape, round));
}

QPainterPath box(qreal x, qreal y, qreal w, qreal h, qreal r) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

QPainterPath boxOutline(qreal x, qreal y, qreal w, qreal h, qreal r, qreal width) {
    return stroked(box(x, y, w, h, r), width);
}

// An arc of the circle around (cx, cy), from `start` degrees sweeping `sweep` degrees (counter-clockwise
// positive, 0 at three o'clock), stroked.
QPainterPath arc(qreal cx, qreal cy, qreal r, qreal start, qreal sweep, qreal width) {
    QPainterPath p;
    const QRectF rect(cx - r, cy - r, 2 * r, 2 * r);
    // Moves to the start of the arc first; otherwise arcTo() would join the current point, the
    // origin, to it with a line.
    p.arcMoveTo(rect, start);
    p.arcTo(rect, start, sweep);
    return stroked(p, width);
}

// Uses the same angles as arc(), so the end of an arc can be found with it. The sine is subtracted
// because y grows downwards: 90 degrees on a circle of radius 10 around (12, 12) is (12, 2).
QPointF onCircle(qreal cx, qreal cy, qreal r, qreal degrees) {
    const qreal a = degrees * std::numbers::pi / 180.0;
    return {cx + r * std::cos(a), cy - r * std::sin(a)};
}

// A filled arrow head at `tip`, pointing along `degrees`.
QPainterPath arrowHead(QPointF tip, qreal degrees, qreal size) {
    // The two back corners lie `size` away from the tip, 35 degrees to either side of the reverse
    // direction. For a tip at (10, 10), 0 degrees and size 4 they are about (6.7, 7.7) and (6.7,
    // 12.3), so the head points right.
    const QPointF back1 = tip + (onCircle(0, 0, size, degrees + 180 - 35));
    const QPointF back2 = tip + (onCircle(0, 0, size, degrees + 180 + 35));
    return roundedPolygon({tip, back1, back2}, 1.0);
}

// The exclamation mark of the warning symbols, centred on x = 12.
QPainterPath exclamation(qreal top, qreal bottom, qreal dotY) {
    // The round cap adds 1.3 below `bottom` and the dot reaches 1.5 above `dotY`, so the two must
    // be more than 2.8 apart to stay separate. In the triangle, 14.2 and 17.6 leave a gap of 0.6.
    QPainterPath p = line({12, top}, {12, bottom}, 2.6);
    add(p, disc(12, dotY, 1.5));
    return p;
}

QPainterPath check(QPointF a, QPointF b, QPointF c, qreal width) {
    return polyline({a, b, c}, width);
}

QPainterPath text(const QString& glyphs, qreal x, qreal baseline, qreal size) {
    QFont font = QGuiApplication::font();
    // A pixel size is a whole number, so the glyphs are laid out ten times larger and scaled down
    // below, which keeps a tenth of a unit of precision. The minimum of 1 is there because a font
    // refuses a pixel size of 0 or less.
    font.setPixelSize(qMax(1, qRound(size * 10)));
    font.setBold(true);
    QPainterPath p;
    p.addText(0, 0, font, glyphs);
    QTransform t;
    // Points are scaled first and moved afterwards, as the last operation added to a QTransform
    // applies first; `x` and `baseline` are therefore in grid units, not tenths of them.
    t.translate(x, baseline);
    t.scale(0.1, 0.1);
    return t.map(p);
}

QPainterPath speakerBody() {
    return roundedPolygon({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}}, 1.4);
}

QPainterPath gear(qreal hole) {
    Ink ink;
    ink.add(disc(12, 12, 7.2));
    for (int i = 0; i < 8; ++i) {
        // The tooth is built around the origin so that it can be rotated there and then moved to
        // the centre. It spans radius 5.5 to 10.5 and so overlaps the 7.2 disc, which makes the
        // union one piece.
        QPainterPath tooth = box(-2.1, -10.5, 4.2, 5, 1.0);
        QTransform t;
        t.translate(12, 12);
        t.rotate(i * 45.0);
        ink.add(t.map(tooth));
    }
    ink.cut(disc(12, 12, hole));
    return ink.simplified();
}

// Vertical bars `step` apart, the first centred on `x0`. Heights leave out the round caps: a bar
// of height 4 and width 1.8 is 5.8 tall when drawn.
QPainterPath waveform(qreal x0, qreal step, std::initializer_list<qreal> heights, qreal width,
                      qreal cy = 12) {
    QPainterPath p;
    qreal x = x0;
    for (const qreal h : heights) {
        add(p, line({x, cy - h / 2}, {x, cy + h / 2}, width));
        x += step;
    }
    return p;
}

// Head and shoulders hanging from `top`, with all measures multiplied by `scale`. At scale 1 the
// figure is 14 wide; its head ends at top + 7.6 and its shoulders start at top + 9.5, so the two
// stay apart.
QPainterPath person(qreal cx, qreal top, qreal scale) {
    QPainterPath p = disc(cx, top + 4 * scale, 3.6 * scale);
    QPainterPath shoulders;
    shoulders.addRoundedRect(QRectF(cx - 7 * scale, top + 9.5 * scale, 14 * scale, 9 * scale), 6 * scale,
                             6 * scale);
    add(p, shoulders);
    return p;
}

// One hand points straight up and the other right and slightly down. Both lengths are fractions of
// `r`, so they stay within the face: for r = 9.5 the upright one is about 5.9 long.
QPainterPath clockHands(qreal cx, qreal cy, qreal r) {
    QPainterPath p = line({cx, cy}, {cx, cy - r * 0.62}, 2.0);
    add(p, line({cx, cy}, {cx + r * 0.45, cy + r * 0.3}, 2.0));
    return p;
}

// A page outline with a cut corner at the top right and the other three rounded by 2. The stroke
// is 1.8 wide, so the ink extends 0.9 beyond the given rectangle.
QPainterPath documentOutline(qreal x, qreal y, qreal w, qreal h) {
    const qreal fold = 4;
    QPainterPath p;
    p.moveTo(x + 2, y);
    p.lineTo(x + w - fold, y);
    p.lineTo(x + w, y + fold);
    p.lineTo(x + w, y + h - 2);
    p.quadTo(x + w, y + h, x + w - 2, y + h);
    p.lineTo(x + 2, y + h);
    p.quadTo(x, y + h, x, y + h - 2);
    p.lineTo(x, y + 2);
    p.quadTo(x, y, x + 2, y);
    p.closeSubpath();
    return stroked(p, 1.8);
}

QPainterPath sparkle(qreal cx, qreal cy, qreal r) {
    // The inner corners sit at 0.28 of the radius on both axes, which gives thin points; a larger
    // factor makes the star fatter, and at 0.5 it would be a plain diamond.
    const qreal k = r * 0.28;
    return polygon({{cx, cy - r},
                    {cx + k, cy - k},
                    {cx + r, cy},
                    {cx + k, cy + k},
                    {cx, cy + r},
                    {cx - k, cy + k},
                    {cx - r, cy},
                    {cx - k, cy - k}});
}

using Builder = std::function<QPainterPath()>;

// How one symbol is built and what happens to it right to left. `buildRightToLeft` is consulted
// only when `mirrors` is true, so a symbol with its own right-to-left drawing must set both.
struct Drawing {
    Builder build;
    bool mirrors = false;
    // Drawn instead of the mirrored drawing in a right-to-left layout, when set.
    Builder buildRightToLeft = {};
};

// The right-to-left lines run from 3 to 14, the mirror image of 10 to 21 on the 24 grid, and the
// digits take the space left over on the other side.
QPainterPath listNumber(bool rightToLeft) {
    QPainterPath p;
    const qreal rows[] = {6, 12, 18};
    for (int i = 0; i < 3; ++i) {
        add(p,
            rightToLeft ? line({3, rows[i]}, {14, rows[i]}, 2.0) : line({10, rows[i]}, {21, rows[i]}, 2.0));
        // The baseline is put 2.6 below the row's line, which centres a digit of size 7 roughly on
        // it. The font is the application's at the time the path is built; as paths are cached, a
        // later change of font does not reach the digits.
        add(p, text(QString::number(i + 1), rightToLeft ? 17.2 : 2.2, rows[i] + 2.6, 7));
    }
    return p;
}

const std::map<QString, Drawing>& drawings() {
    // Filled once, on first use, and constant afterwards, so it can be read from several threads
    // without a lock. Only the functions are stored here; no path is built until its symbol is
    // painted.
    static const std::map<QString, Drawing> table = [] {
        std::map<QString, Drawing> t;
        const auto define = [&t](const char* name, Builder build, bool mirrors = false) {
            // emplace() keeps the entry that is already there, so a second definition of a name
            // would have no effect.
            t.emplace(QString::fromLatin1(name), Drawing{std::move(build), mirrors});
        };

        // Marks and states.
        define("circle", [] { return ring(12, 12, 9, 2); });
        // The check is cut out rather than painted in a second colour, so whatever lies behind the
        // symbol shows through it. The other filled badges with a mark inside work the same way.
        define("checkmark.circle.fill", [] {
            return Ink().add(disc(12, 12, 10)).cut(check({7, 12.5}, {10.5, 16}, {17, 8.5}, 2.6)).simplified();
        });
        define("exclamationmark.triangle.fill", [] {
            return Ink()
                .add(roundedPolygon({{12, 3}, {22, 20.5}, {2, 20.5}}, 2.5))
                .cut(exclamation(9, 14.2, 17.6))
                .simplified();
        });
        define("exclamationmark.octagon.fill", [] {
            return Ink()
                .add(roundedPolygon({{8.3, 2.5},
                                     {15.7, 2.5},
                                     {21.5, 8.3},
                                     {21.5, 15.7},
                                     {15.7, 21.5},
                                     {8.3, 21.5},
                                     {2.5, 15.7},
                                     {2.5, 8.3}},
                                    1.5))
                .cut(exclamation(7, 13.6, 17.3))
                .simplified();
        });
        define("info.circle", [] {
            QPainterPath p = ring(12, 12, 9.5, 1.8);
            add(p, disc(12, 7.6, 1.4));
            add(p, line({12, 11}, {12, 17}, 2.2));
            return p;
        });
        define("questionmark.circle", [] {
            QPainterPath p = ring(12, 12, 9.5, 1.8);
            QPainterPath hook;
            const QRectF round(9, 6, 6, 6);
            hook.arcMoveTo(round, 170);
            // Sweeps clockwise over the top, from 170 to -60 degrees, and so ends at the lower
            // right of the hook; the two lines then lead back to the middle and down towards the
            // dot.
            hook.arcTo(round, 170, -230);
            hook.lineTo(12, 12.2);
            hook.lineTo(12, 13.6);
            add(p, stroked(hook, 2.0));
            add(p, disc(12, 17, 1.3));
            return p;
        });
        define("xmark", [] {
            QPainterPath p = line({6, 6}, {18, 18}, 2.4);
            add(p, line({18, 6}, {6, 18}, 2.4));
            return p;
        });
        define("plus", [] {
            QPainterPath p = line({12, 4.5}, {12, 19.5}, 2.4);
            add(p, line({4.5, 12}, {19.5, 12}, 2.4));
            return p;
        });
        define("minus", [] { return line({4.5, 12}, {19.5, 12}, 2.4); });
        define("chevron.up", [] { return polyline({{5.5, 15.5}, {12, 9}, {18.5, 15.5}}, 2.6); });
        define("chevron.down", [] { return polyline({{5.5, 8.5}, {12, 15}, {18.5, 8.5}}, 2.6); });
        // Not mirrored, unlike arrow.forward: it points left in both layout directions.
        define("arrow.left", [] {
            QPainterPath p = line({5, 12}, {19.5, 12}, 2.2);
            add(p, polyline({{11, 5.5}, {4.5, 12}, {11, 18.5}}, 2.2));
            return p;
        });
        // Points along the reading direction (from a speaker to who hears them): right, and left in a
        // right-to-left layout.
        define(
            "arrow.forward",
            [] {
                QPainterPath p = line({4.5, 12}, {19, 12}, 2.2);
                add(p, polyline({{13, 5.5}, {19.5, 12}, {13, 18.5}}, 2.2));
                return p;
            },
            true);
        define("arrow.down.circle.fill", [] {
            QPainterPath arrow = line({12, 6.5}, {12, 16.5}, 2.4);
            add(arrow, polyline({{7.5, 12.5}, {12, 17}, {16.5, 12.5}}, 2.4));
            return Ink().add(disc(12, 12, 10)).cut(arrow).simplified();
        });
        define("arrow.counterclockwise", [] {
            QPainterPath p = arc(12, 12.5, 7.5, 110, 280, 2.2);
            add(p, arrowHead(onCircle(12, 12.5, 7.5, 110) + QPointF(-0.8, 0.4), 190, 4.5));
            return p;
        });
        define("arrow.counterclockwise.circle", [] {
            QPainterPath p = ring(12, 12, 10, 1.8);
            add(p, arc(12, 12.5, 4.8, 110, 270, 1.9));
            add(p, arrowHead(onCircle(12, 12.5, 4.8, 110) + QPointF(-0.6, 0.3), 190, 3.2));
            return p;
        });
        define("arrow.triangle.2.circlepath", [] {
            // Each arc covers 150 degrees counter-clockwise, which leaves two gaps of 30. A head
            // sits where its arc ends and points along the tangent there, the end angle plus 90:
            // 170 gives 260, and 350 gives 440, that is 80.
            QPainterPath p = arc(12, 12, 8, 20, 150, 2.0);
            add(p, arrowHead(onCircle(12, 12, 8, 170) + QPointF(0, 0.5), 260, 4.2));
            add(p, arc(12, 12, 8, 200, 150, 2.0));
            add(p, arrowHead(onCircle(12, 12, 8, 350) + QPointF(0, -0.5), 80, 4.2));
            return p;
        });
        define("clock", [] {
            QPainterPath p = ring(12, 12, 9.5, 1.8);
            add(p, clockHands(12, 12, 9.5));
            return p;
        });
        define("clock.arrow.circlepath", [] {
            // The negative sweep runs clockwise from 200 to -110 degrees, the same place as 250,
            // leaving a gap of 50 at the lower left. The head at the start points into that gap,
            // so the arrow reads as counter-clockwise.
            QPainterPath p = arc(12.5, 12, 8.5, 200, -310, 1.9);
            add(p, arrowHead(onCircle(12.5, 12, 8.5, 200) + QPointF(0.2, -0.4), 250, 4.2));
            add(p, clockHands(12.5, 12, 8));
            return p;
        });
        define("hourglass", [] {
            QPainterPath p = line({6, 3}, {18, 3}, 2.0);
            add(p, line({6, 21}, {18, 21}, 2.0));
            add(p, polyline({{7.5, 3}, {7.5, 6}, {12, 12}, {7.5, 18}, {7.5, 21}}, 1.8));
            add(p, polyline({{16.5, 3}, {16.5, 6}, {12, 12}, {16.5, 18}, {16.5, 21}}, 1.8));
            add(p, polygon({{9, 19.5}, {15, 19.5}, {12, 15.5}}));
            return p;
        });
        define("stop.fill", [] { return box(5, 5, 14, 14, 2.5); });
        define("play.fill", [] { return roundedPolygon({{7, 4.5}, {19.5, 12}, {7, 19.5}}, 2.0); });

        // Navigation and lists.
        define("dot.radiowaves.left.and.right", [] {
            QPainterPath p = disc(12, 12, 2.6);
            for (const qreal r : {6.0, 10.0}) {
                add(p, arc(12, 12, r, -40, 80, 2.0));
                add(p, arc(12, 12, r, 140, 80, 2.0));
            }
            return p;
        });
        // Digits are never mirrored: right to left, the numbers move to the right of the lines instead.
        t.emplace(QStringLiteral("list.number"),
                  Drawing{[] { return listNumber(false); }, true, [] { return listNumber(true); }});
        define("list.clipboard", [] {
            QPainterPath p = boxOutline(4.5, 4, 15, 18, 2.5, 1.8);
            add(p, box(8.5, 2, 7, 4, 1.5));
            for (const qreal y : {10.5, 14.0, 17.5})
                add(p, line({8, y}, {16, y}, 1.6));
            return p;
        });
        define("slider.horizontal.3", [] {
            QPainterPath p;
            const qreal rows[] = {6, 12, 18};
            const qreal knobs[] = {8, 16, 11};
            for (int i = 0; i < 3; ++i) {
                add(p, line({3, rows[i]}, {21, rows[i]}, 1.8));
                add(p, disc(knobs[i], rows[i], 2.6));
            }
            return p;
        });
        define("ipad.and.iphone", [] {
            QPainterPath p = boxOutline(2, 3, 13, 18, 2, 1.7);
            add(p, boxOutline(16.5, 8, 6, 13, 1.5, 1.7));
            add(p, line({7, 18}, {10, 18}, 1.4));
            return p;
        });
        define(
            "music.note.list",
            [] {
                QPainterPath p;
                for (const qreal y : {6.0, 10.5, 15.0})
                    add(p, line({2.5, y}, {11, y}, 1.8));
                add(p, line({19, 4}, {19, 17.5}, 1.8));
                add(p, polyline({{19, 4}, {22, 5.5}, {22, 8}}, 1.8));
                add(p, ellipse(16.4, 18, 3.0, 2.4));
                return p;
            },
            true);

        // Settings and devices.
        define("gearshape.fill", [] { return gear(3.0); });
        // Stroking the gear outlines both its teeth and its hole. The stroke takes 0.8 from the
        // hole's radius, so 3.6 leaves 2.8 clear, close to the 3.0 of the filled gear.
        define("gearshape", [] { return stroked(gear(3.6), 1.6); });
        define(
            "speaker.wave.2.fill",
            [] {
                QPainterPath p = speakerBody();
                add(p, arc(12, 12, 4.5, -45, 90, 2.0));
                add(p, arc(12, 12, 8.5, -45, 90, 2.0));
                return p;
            },
            true);
        define(
            "speaker.wave.2",
            [] {
                QPainterPath p = stroked(speakerBody(), 1.6);
                add(p, arc(12, 12, 4.5, -45, 90, 1.8));
                add(p, arc(12, 12, 8.5, -45, 90, 1.8));
                return p;
            },
            true);
        define(
            "speaker.slash.fill",
            [] {
                const QPainterPath slash = line({3.5, 3.5}, {20.5, 20.5}, 2.0);
                QPainterPath body =
                    Ink().add(speakerBody()).cut(line({3.5, 3.5}, {20.5, 20.5}, 4.8)).simplified();
                add(body, slash);
                return body;
            },
            true);
        define(
            "speaker.slash",
            [] {
                const QPainterPath slash = line({3.5, 3.5}, {20.5, 20.5}, 2.0);
                QPainterPath body = Ink()
                                        .add(stroked(speakerBody(), 1.6))
                                        .cut(line({3.5, 3.5}, {20.5, 20.5}, 4.8))
                                        .simplified();
                add(body, slash);
                return body;
            },
            true);
        define("hifispeaker.2", [] {
            QPainterPath p;
            for (const qreal x : {2.0, 13.0}) {
                add(p, boxOutline(x, 3, 9, 18, 2, 1.6));
                add(p, ring(x + 4.5, 14.5, 2.6, 1.5));
                add(p, disc(x + 4.5, 7.5, 1.3));
            }
            return p;
        });
        define("sun.max.fill", [] {
            QPainterPath p = disc(12, 12, 4.6);
            for (int i = 0; i < 8; ++i)
                add(p, line(onCircle(12, 12, 7.4, i * 45.0), onCircle(12, 12, 10, i * 45.0), 2.0));
            return p;
        });
        define("moon.fill", [] { return Ink().add(disc(12, 12, 9)).cut(disc(17, 7.5, 7.5)).simplified(); });
        define(
            "text.bubble",
            [] {
                QPainterPath shape = box(2.5, 3.5, 19, 13.5, 4);
                // The tail starts inside the box, whose lower edge is at y = 17, so the union has
                // one outer contour. Stroking the two shapes separately would leave a line between
                // bubble and tail.
                add(shape, polygon({{6.5, 15.5}, {6.5, 21}, {12, 16.5}}));
                QPainterPath outline = stroked(Ink().add(shape).simplified(), 1.8);
                add(outline, line({7, 8.5}, {17, 8.5}, 1.6));
                add(outline, line({7, 12}, {14, 12}, 1.6));
                return outline;
            },
            true);
        define(
            "megaphone.fill",
            [] {
                QPainterPath p =
                    roundedPolygon({{3.5, 9}, {9, 9}, {18.5, 3.5}, {18.5, 20.5}, {9, 15}, {3.5, 15}}, 1.6);
                add(p, line({6.5, 15}, {8.5, 20}, 2.4));
                add(p, arc(18.5, 12, 3, -70, 140, 1.8));
                return p;
            },
            true);
        define(
            "megaphone",
            [] {
                QPainterPath p =
                    stroked(polygon({{3.5, 9}, {9, 9}, {18.5, 3.5}, {18.5, 20.5}, {9, 15}, {3.5, 15}}), 1.7);
                add(p, line({6.5, 15}, {8.5, 20}, 1.8));
                add(p, arc(18.5, 12, 3, -70, 140, 1.6));
                return p;
            },
            true);
        define("mic.slash.fill", [] {
            QPainterPath mic = box(8.5, 2.5, 7, 12, 3.5);
            add(mic, arc(12, 10.5, 6.5, 200, 140, 1.8));
            add(mic, line({12, 17}, {12, 21}, 1.8));
            add(mic, line({8.5, 21}, {15.5, 21}, 1.8));
            // The same gap technique as in the crossed-out speakers: a cut of 4.6 around a slash
            // of 2.0 leaves 1.3 clear on each side.
            QPainterPath p = Ink().add(mic).cut(line({4, 3}, {20, 21}, 4.6)).simplified();
            add(p, line({4, 3}, {20, 21}, 2.0));
            return p;
        });
        define("waveform.and.mic", [] {
            QPainterPath p = waveform(2.5, 3, {4, 9, 14, 7}, 1.8);
            add(p, box(15, 3, 5.5, 10, 2.75));
            add(p, arc(17.75, 9.5, 5, 200, 140, 1.6));
            add(p, line({17.75, 15}, {17.75, 19.5}, 1.6));
            return p;
        });
        define("waveform.badge.minus", [] {
            QPainterPath p = waveform(2.5, 3.2, {6, 12, 18, 10, 5}, 1.9, 11);
            // The cut disc is 1.2 larger in radius than the badge, so the bars stop short of it
            // instead of merging with it in the single colour.
            p = Ink().add(p).cut(disc(18, 18, 6)).simplified();
            add(p, Ink().add(disc(18, 18, 4.8)).cut(line({15.5, 18}, {20.5, 18}, 1.8)).simplified());
            return p;
        });
        define("waveform.circle.fill", [] {
            return Ink().add(disc(12, 12, 10)).cut(waveform(6.5, 2.75, {3, 8, 12, 6, 3}, 1.7)).simplified();
        });
        define("qrcode", [] {
            QPainterPath p;
            for (const QPointF corner : {QPointF(2.5, 2.5), QPointF(14, 2.5), QPointF(2.5, 14)}) {
                add(p, boxOutline(corner.x(), corner.y(), 7.5, 7.5, 1, 1.6));
                add(p, box(corner.x() + 2.4, corner.y() + 2.4, 2.7, 2.7, 0.4));
            }
            for (const QPointF cell : {QPointF(14, 14), QPointF(18.5, 14), QPointF(16.2, 16.5),
                                       QPointF(14, 19), QPointF(18.5, 19)})
                add(p, box(cell.x(), cell.y(), 2.6, 2.6, 0.4));
            return p;
        });
        define("wifi", [] {
            QPainterPath p = disc(12, 19, 1.9);
            for (const qreal r : {5.5, 10.0, 14.5})
                add(p, arc(12, 19.5, r, 45, 90, 2.1));
            return p;
        });
        define("network", [] {
            QPainterPath p = ring(12, 12, 9.5, 1.7);
            add(p, stroked(ellipse(12, 12, 4, 9.5), 1.5));
            add(p, line({2.5, 12}, {21.5, 12}, 1.5));
            add(p, line({4.5, 7}, {19.5, 7}, 1.4));
            add(p, line({4.5, 17}, {19.5, 17}, 1.4));
            return p;
        });
        define("person.badge.plus", [] {
            QPainterPath p = Ink().add(person(9.5, 3, 1.0)).cut(disc(19, 18, 5)).simplified();
            add(p, line({19, 14.5}, {19, 21.5}, 2.0));
            add(p, line({15.5, 18}, {22.5, 18}, 2.0));
            return p;
        });
        define("person.2.badge.key", [] {
            // The order makes the depth: the back figure comes first, a band along the front
            // figure's outline is cut from it (1.1 wide outside the outline), then the front
            // figure is added. The last cut clears a corner of both figures for the key.
            QPainterPath p = Ink()
                                 .add(person(15, 4, 0.8))
                                 .cut(stroked(person(8.5, 2.5, 1.0), 2.2))
                                 .add(person(8.5, 2.5, 1.0))
                                 .cut(box(13, 13, 11, 11, 2))
                                 .simplified();
            add(p, ring(16.5, 18.5, 2.2, 1.5));
            add(p, line({18.7, 18.5}, {22.5, 18.5}, 1.6));
            add(p, line({21.5, 18.5}, {21.5, 20.5}, 1.4));
            return p;
        });
        define("trash", [] {
            QPainterPath p = line({3.5, 6}, {20.5, 6}, 1.9);
            add(p, polyline({{9, 6}, {9, 3.2}, {15, 3.2}, {15, 6}}, 1.7));
            add(p, stroked(roundedPolygon({{5.8, 6}, {18.2, 6}, {17, 21}, {7, 21}}, 0.8), 1.8));
            add(p, line({10, 10}, {10.3, 17.5}, 1.5));
            add(p, line({14, 10}, {13.7, 17.5}, 1.5));
            return p;
        });
        define("checkmark.shield", [] {
            QPainterPath shield;
            shield.moveTo(12, 2.5);
            shield.lineTo(20, 5.5);
            shield.lineTo(20, 11);
            shield.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
            shield.cubicTo(7.5, 19.5, 4, 16, 4, 11);
            shield.lineTo(4, 5.5);
            shield.closeSubpath();
            QPainterPath p = stroked(shield, 1.8);
            add(p, check({8.5, 12}, {11, 14.5}, {15.8, 9.2}, 2.0));
            return p;
        });
        define("externaldrive", [] {
            QPainterPath p = boxOutline(2, 7, 20, 10.5, 2.5, 1.8);
            add(p, disc(17.5, 12.25, 1.3));
            add(p, line({5.5, 12.25}, {11, 12.25}, 1.5));
            return p;
        });
        define("externaldrive.badge.timemachine", [] {
            // The clearing has radius 6.5 and the clock's ring ends at 5.55, so nearly one unit
            // stays free between drive and clock.
            QPainterPath p =
                Ink().add(boxOutline(1.5, 5, 18, 10, 2.5, 1.8)).cut(disc(18, 17, 6.5)).simplified();
            add(p, line({5, 10}, {10, 10}, 1.5));
            add(p, ring(18, 17, 4.8, 1.5));
            add(p, polyline({{18, 14.5}, {18, 17}, {20, 18.2}}, 1.4));
            return p;
        });
        define("square.and.arrow.down", [] {
            QPainterPath p = polyline({{8, 9}, {5, 9}, {5, 21}, {19, 21}, {19, 9}, {16, 9}}, 1.8);
            add(p, line({12, 2.5}, {12, 15}, 1.9));
            add(p, polyline({{8, 11.5}, {12, 15.5}, {16, 11.5}}, 1.9));
            return p;
        });
        define("square.and.arrow.up", [] {
            QPainterPath p = polyline({{8, 9}, {5, 9}, {5, 21}, {19, 21}, {19, 9}, {16, 9}}, 1.8);
            add(p, line({12, 3}, {12, 15}, 1.9));
            add(p, polyline({{8, 6.5}, {12, 2.5}, {16, 6.5}}, 1.9));
            return p;
        });
        define("printer", [] {
            QPainterPath p = boxOutline(7, 2.5, 10, 5.5, 1, 1.6);
            // The cut opens the lower middle of the body so that its bottom edge does not run
            // through the sheet drawn next.
            add(p, Ink().add(boxOutline(2.5, 8, 19, 9.5, 2, 1.7)).cut(box(6, 13, 12, 10, 0)).simplified());
            add(p, boxOutline(7, 14, 10, 7.5, 1, 1.6));
            add(p, disc(18, 11, 1.1));
            return p;
        });
        define("wand.and.stars", [] {
            QPainterPath p = line({3.5, 20.5}, {15, 9}, 2.4);
            add(p, sparkle(18.5, 5.5, 3.5));
            add(p, sparkle(10, 4, 2.2));
            add(p, sparkle(20, 14, 2.2));
            return p;
        });
        define("doc.on.doc", [] {
            // The front page is only an outline, so the part of the back page behind it has to be
            // cut away or it would show through. The cut's right edge, 15.5, lies under the front
            // page's stroke, which covers 15.1 to 16.9.
            QPainterPath p =
                Ink().add(documentOutline(8, 2.5, 12.5, 15)).cut(box(3, 6, 12.5, 16, 2)).simplified();
            add(p, documentOutline(3.5, 6.5, 12.5, 15));
            return p;
        });
        return t;
    }();
    return table;
}

// Paths are built once per name and reused: building one runs the path stroker and boolean operations.
// Returned by value (a shared copy, no deep one): a reference into the table would outlive the lock.
QPainterPath inkOf(const QString& name, const Drawing& drawing, bool rightToLeftVariant) {
    static std::mutex mutex;
    static QHash<QString, QPainterPath> cache;
    // The separate right-to-left drawing gets a key of its own; no name in the table contains a
    // bar, so the two cannot collide. A symbol that is merely flipped shares one path for both
    // directions, since the flip happens in the painter.
    const QString key = rightToLeftVariant ? name + QStringLiteral("|rtl") : name;
    // Held while the path is built too, so two threads never build the same one twice. The mutex
    // is not recursive: a builder must not paint a symbol or call this function, or it would
    // deadlock.
    const std::lock_guard lock(mutex);
    auto it = cache.find(key);
    // The caller must ask for the variant only when `buildRightToLeft` is set, because calling an
    // empty std::function throws. OVSymbol::paint() checks this.
    if (it == cache.end())
        it = cache.insert(key, rightToLeftVariant ? drawing.buildRightToLeft() : drawing.build());
    return it.value();
}

// Lets a QIcon draw a symbol afresh at each size instead of scaling a bitmap. It keeps the name,
// colour and direction it was made with, so a change of colour scheme or layout direction needs a
// new icon.
class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(QString name, QColor colour, Qt::LayoutDirection direction)
        : name_(std::move(name)), colour_(std::move(colour)), direction_(direction) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor colour = colour_;
        // Disabled icons keep 40 % of the colour's own opacity: 1.0 becomes 0.4 and 0.5 becomes
        // 0.2. The other modes, and on or off, look the same.
        if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.4f);
        OVSymbol::paint(*painter, name_, rect, colour, direction_);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new pixmap has undefined content, and the symbol covers only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // `size` is taken in logical units: 16 x 16 at a scale of 1.5 allocates 24 x 24 pixels.
        // With the device pixel ratio set, the painter works in logical units again, which is why
        // the rectangle below uses `size` unscaled.
        QPixmap pixmap((QSizeF(size) * scale).toSize());
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SymbolEngine(name_, colour_, direction_); }
    QString key() const override { return QStringLiteral("ovsymbol"); }
    QString iconName() override { return name_; }

private:
    QString name_;
    QColor colour_;
    Qt::LayoutDirection direction_;
};

} // namespace

// The names come out sorted, as they are the keys of a std::map.
QStringList OVSymbol::names() {
    QStringList list;
    for (const auto& entry : drawings())
        list.append(entry.first);
    return list;
}

bool OVSymbol::exists(const QString& name) {
    return drawings().count(name) != 0;
}

// False for an unknown name as well, so it cannot be used to tell whether a symbol exists.
bool OVSymbol::mirrors(const QString& name) {
    const auto it = drawings().find(name);
    return it != drawings().end() && it->second.mirrors;
}

// Returns false, with the painter untouched, for an unknown name or a box without area. Otherwise
// the painter's state is saved and restored around the drawing.
bool OVSymbol::paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour,
                     Qt::LayoutDirection direction) {
    const auto it = drawings().find(name);
    if (it == drawings().end() || box.isEmpty()) return false;
    // Both conditions are needed: a symbol that does not mirror ignores the direction, and only an
    // explicit RightToLeft counts, so an automatic direction draws left to right.
    const bool rightToLeft = it->second.mirrors && direction == Qt::RightToLeft;
    const bool variant = rightToLeft && it->second.buildRightToLeft;
    const QPainterPath ink = inkOf(name, it->second, variant);
    const qreal side = qMin(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Fits the square grid into the middle of the box without distorting it. A 40 x 20 box at the
    // origin gives a side of 20, an origin of (10, 0) and a scale of 20 / 24.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    // Flips the grid onto itself, x becoming 24 - x, so the tip of arrow.forward moves from 19.5
    // to 4.5. A separate right-to-left drawing already has its final layout and must not be
    // flipped again.
    if (rightToLeft && !variant) {
        painter.translate(24, 0);
        painter.scale(-1, 1);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(ink);
    painter.restore();
    return true;
}

// `size` is the logical side length: 16 at a `dpr` of 2 gives 32 x 32 pixels that still count as
// 16 x 16 in a layout. An unknown name or a size of 0 or less gives a null pixmap.
QPixmap OVSymbol::pixmap(const QString& name, int size, const QColor& colour, qreal dpr,
                         Qt::LayoutDirection direction) {
    if (!exists(name) || size <= 0) return {};
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, name, QRectF(0, 0, size, size), colour, direction);
    return pixmap;
}

QIcon OVSymbol::icon(const QString& name, const QColor& colour, Qt::LayoutDirection direction) {
    if (!exists(name)) return {};
    // The QIcon takes ownership of the engine. The name was checked above, so the engine never
    // holds one that is missing from the table.
    return QIcon(new SymbolEngine(name, colour, direction));
}

} // namespace ov
