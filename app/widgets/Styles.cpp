#include "app/widgets/Styles.h"

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMdiArea>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTabBar>
#include <QToolBar>

#include <algorithm>
#include <map>
#include <utility>

namespace {

int g_style = 0;

constexpr QRgb kDarkHeaderHighlight = 0x101010;
constexpr QRgb kDarkProgress = 0x787878;
// Task-pane captions of the dark style: black, near-black under the mouse.
constexpr QRgb kDarkCaption = 0x000000;
constexpr QRgb kDarkCaptionHot = 0x101010;
// Images of disabled toolbar buttons in the dark style.
constexpr QRgb kDarkToolbarDisabled = 0x000000;
// The black tab image: two frames one above the other (a tab behind the current one, the current
// one), stretched by their corners; pane tabs below their panes take it upside down.
constexpr QSize kTabFrame{57, 24};
constexpr QMargins kTabCorners{5, 5, 5, 2};
// Frames of check boxes and radio buttons in the dark style: the common drawing darkens the bar
// colour for them, which leaves an unchecked one nearly invisible on the dark face.
constexpr QRgb kDarkIndicatorFrame = 0xA0A0A0;
constexpr QRgb kDarkIndicatorFrameDisabled = 0x606060;

// Colours of a light style: the bars (window), buttons and the selection. The face colour that
// lists and dialogs paint with is white except in the Office 2007 schemes, which give their
// client area.
struct LightColours {
  QRgb window, button, highlight, face;
};
constexpr LightColours kLight[11] = {
    {0xF0F0F0, 0xF0F0F0, 0x0078D7, 0xFFFFFF},  // 0 native
    {0xE3EAF4, 0xEDF2F9, 0x3399FF, 0xFFFFFF},  // 1 seven
    {0xD8DEE8, 0xE8ECF2, 0x316AC5, 0xFFFFFF},  // 2 studio 2008
    {0xC2D9F7, 0xDCE9FB, 0xFFD56A, 0xBFDBFF},  // 3 blue scheme
    {0, 0, 0, 0},                              // 4 dark: its own palette
    {0xC9DCE6, 0xDDEAF0, 0xFFD56A, 0xC4E3EB},  // 5 aqua scheme
    {0xDDE1E7, 0xEBEDF1, 0xFFD56A, 0xD7DBE2},  // 6 silver scheme
    {0xECE9D8, 0xF5F4EE, 0x316AC5, 0xFFFFFF},  // 7 studio 2005
    {0xC3DAF9, 0xDDECFE, 0xFFC080, 0xFFFFFF},  // 8 office 2003
    {0xDBD8D1, 0xF7F6F3, 0xB6BDD2, 0xFFFFFF},  // 9 office XP
    {0xD4D0C8, 0xD4D0C8, 0x0A246A, 0xFFFFFF},  // 10 classic
};

int ClampStyle(int style) { return style < 0 ? 0 : (style > 10 ? 10 : style); }

// Bars drawn in one flat colour: the studio and office 2003 styles and the office 2007 schemes.
bool FlatBars(int style) { return style == 2 || style == 7 || style == 8 || (style >= 3 && style <= 6); }

QStyle* Fusion() {
  static QStyle* fusion = QStyleFactory::create("Fusion");
  return fusion;
}

QPalette LightPalette(const LightColours& c) {
  QPalette p = Fusion()->standardPalette();
  p.setColor(QPalette::Window, QColor::fromRgb(c.window));
  p.setColor(QPalette::Button, QColor::fromRgb(c.button));
  p.setColor(QPalette::Highlight, QColor::fromRgb(c.highlight));
  p.setColor(QPalette::HighlightedText, qGray(c.highlight) > 128 ? Qt::black : Qt::white);
  p.setColor(QPalette::Base, QColor::fromRgb(c.face));
  // Black text for the active and inactive groups only: disabled controls keep the grey of the
  // widget style's Disabled group, so that they look disabled.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
      p.setColor(group, role, Qt::black);
  return p;
}

QPalette DarkPalette() {
  QPalette p;
  const QColor face(0x30, 0x30, 0x30);
  const QColor text(0xE8, 0xE8, 0xE8);
  p.setColor(QPalette::Window, QColor(0x25, 0x25, 0x25));
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, face);
  p.setColor(QPalette::AlternateBase, QColor(0x3A, 0x3A, 0x3A));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, QColor(0x50, 0x50, 0x50));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, face);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
  p.setColor(QPalette::Link, QColor(0x80, 0xB0, 0xFF));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x78, 0x78, 0x78));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x78, 0x78, 0x78));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x78, 0x78, 0x78));
  return p;
}

QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Draws `source` of the image over `target`: the corners as they are, the edges stretched along
// them, the middle both ways.
void DrawStretched(QPainter* p, const QRect& target, const QImage& image, const QRect& source, const QMargins& m) {
  if (target.width() < m.left() + m.right() || target.height() < m.top() + m.bottom()) {
    p->drawImage(target, image, source);
    return;
  }
  const int sx[4] = {source.left(), source.left() + m.left(), source.right() + 1 - m.right(), source.right() + 1};
  const int sy[4] = {source.top(), source.top() + m.top(), source.bottom() + 1 - m.bottom(), source.bottom() + 1};
  const int tx[4] = {target.left(), target.left() + m.left(), target.right() + 1 - m.right(), target.right() + 1};
  const int ty[4] = {target.top(), target.top() + m.top(), target.bottom() + 1 - m.bottom(), target.bottom() + 1};
  // Stretched pixels are repeated, not filtered: edges stay the image's colours.
  p->save();
  p->setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      if (tx[i + 1] > tx[i] && ty[j + 1] > ty[j] && sx[i + 1] > sx[i] && sy[j + 1] > sy[j])
        p->drawImage(QRect(tx[i], ty[j], tx[i + 1] - tx[i], ty[j + 1] - ty[j]), image,
                     QRect(sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]));
  p->restore();
}

// The black tab image, upright or with each frame turned upside down; null when the resource is
// missing or not of two frames (the tabs are then drawn flat).
const QImage& BlackTabs(bool flipped) {
  static const std::pair<QImage, QImage> images = [] {
    QImage upright(QStringLiteral(":/styles/blacktab.png"));
    if (upright.size() != QSize(kTabFrame.width(), 2 * kTabFrame.height())) return std::pair<QImage, QImage>();
    upright = upright.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage turned(upright.size(), upright.format());
    QPainter painter(&turned);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int f = 0; f < 2; ++f) {
      const QRect frame(0, f * kTabFrame.height(), kTabFrame.width(), kTabFrame.height());
      painter.drawImage(frame.topLeft(), upright.copy(frame).mirrored(false, true));
    }
    painter.end();
    return std::pair<QImage, QImage>(upright, turned);
  }();
  return flipped ? images.second : images.first;
}

// Document tabs and the tabs of tabbed panes are the 3-D tabs; those of dialogs are flat.
bool ThreeDTabs(const QWidget* w) {
  const QWidget* parent = w ? w->parentWidget() : nullptr;
  return qobject_cast<const QMdiArea*>(parent) || qobject_cast<const QMainWindow*>(parent);
}

bool DrawBlackTab(const QStyleOptionTab& tab, QPainter* p) {
  const bool north = tab.shape == QTabBar::RoundedNorth || tab.shape == QTabBar::TriangularNorth;
  const bool south = tab.shape == QTabBar::RoundedSouth || tab.shape == QTabBar::TriangularSouth;
  const QImage& image = BlackTabs(south);
  if ((!north && !south) || image.isNull()) return false;
  const int frame = (tab.state & QStyle::State_Selected) ? 1 : 0;
  const QMargins m = south ? QMargins(kTabCorners.left(), kTabCorners.bottom(), kTabCorners.right(), kTabCorners.top())
                           : kTabCorners;
  DrawStretched(p, tab.rect, image, QRect(QPoint(0, frame * kTabFrame.height()), kTabFrame), m);
  return true;
}

// A toolbar image for the dark bar: lightness turned over with hue and saturation kept (dark line
// drawings become light, colours keep their kind); the disabled image is its shape in the
// toolbar-disabled colour.
QIcon DarkToolbarIcon(const QIcon& icon, const QSize& size) {
  static std::map<std::pair<qint64, std::pair<int, int>>, QIcon> cache;
  const auto key = std::make_pair(icon.cacheKey(), std::make_pair(size.width(), size.height()));
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QIcon out;
  for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
    const QPixmap source = icon.pixmap(size, QIcon::Normal, state);
    if (source.isNull()) continue;
    QImage light = source.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage shape = light;
    for (int y = 0; y < light.height(); ++y) {
      auto* l = reinterpret_cast<QRgb*>(light.scanLine(y));
      auto* s = reinterpret_cast<QRgb*>(shape.scanLine(y));
      for (int x = 0; x < light.width(); ++x) {
        const int r = qRed(l[x]), g = qGreen(l[x]), b = qBlue(l[x]);
        const int shift = 255 - std::max({r, g, b}) - std::min({r, g, b});
        l[x] = qRgba(r + shift, g + shift, b + shift, qAlpha(l[x]));
        s[x] = (kDarkToolbarDisabled & 0xFFFFFF) | (QRgb(qAlpha(s[x])) << 24);
      }
    }
    const QPixmap lightPixmap = QPixmap::fromImage(light), shapePixmap = QPixmap::fromImage(shape);
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected}) out.addPixmap(lightPixmap, mode, state);
    out.addPixmap(shapePixmap, QIcon::Disabled, state);
  }
  return cache[key] = out;
}

// The task panes' colours in the present style: the pane behind its groups, a group's task area,
// a caption's gradient from top to bottom, normal and under the mouse, and its text.
struct TaskPaneColours {
  QColor background, groupArea;
  QColor captionTop, captionBottom, hotTop, hotBottom;
  QColor captionText;
};

TaskPaneColours TaskPaneStyle() {
  const QPalette p = QApplication::palette();
  TaskPaneColours c;
  // The office 2007 schemes give the pane and its group areas the face colour.
  const bool office = g_style >= 3 && g_style <= 6;
  c.background = c.groupArea = office ? FromColorRef(GetStyleFaceColor()) : p.color(QPalette::Window);
  if (IsDarkStyle()) {
    c.captionTop = c.captionBottom = QColor::fromRgb(kDarkCaption);
    c.hotTop = c.hotBottom = QColor::fromRgb(kDarkCaptionHot);
    c.captionText = FromColorRef(GetStyleTextColor());
    return c;
  }
  c.captionTop = p.color(QPalette::Button).lighter(106);
  c.captionBottom = p.color(QPalette::Window).darker(106);
  c.hotTop = Mix(c.captionTop, p.color(QPalette::Highlight), 0.2);
  c.hotBottom = Mix(c.captionBottom, p.color(QPalette::Highlight), 0.3);
  c.captionText = p.color(QPalette::Active, QPalette::WindowText);
  return c;
}

// The drawing changes of the styles over the common widget style: flat bars, and in the dark
// style hidden toolbar separators, dark header highlights, the black tab image, flat tabs in the
// face colour and toolbar images for the dark bar.
class UiStyle : public QProxyStyle {
 public:
  UiStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
    if (pe == PE_Widget && w) {
      const QByteArray part = w->property("taskPanePart").toByteArray();
      if (part == "pane" || part == "group") {
        const TaskPaneColours c = TaskPaneStyle();
        p->fillRect(o->rect, part == "pane" ? c.background : c.groupArea);
        return;
      }
    }
    // Separators take the bar's colour and vanish into it.
    if (pe == PE_IndicatorToolBarSeparator && IsDarkStyle()) return;
    if ((pe == PE_IndicatorCheckBox || pe == PE_IndicatorRadioButton) && IsDarkStyle())
      return DrawDarkIndicator(pe == PE_IndicatorRadioButton, o, p);
    QProxyStyle::drawPrimitive(pe, o, p, w);
  }

  // A light frame on the face colour; the mark in the text colour.
  static void DrawDarkIndicator(bool radio, const QStyleOption* o, QPainter* p) {
    const bool enabled = o->state & State_Enabled;
    const QColor frame = QColor::fromRgb(enabled ? kDarkIndicatorFrame : kDarkIndicatorFrameDisabled);
    const QColor mark = o->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    const QRectF r = QRectF(o->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(QPen(frame, 1));
    p->setBrush(o->palette.color(QPalette::Base));
    if (radio) {
      p->drawEllipse(r);
      if (o->state & State_On) {
        p->setPen(Qt::NoPen);
        p->setBrush(mark);
        const qreal inset = r.width() / 4;
        p->drawEllipse(r.adjusted(inset, inset, -inset, -inset));
      }
    } else {
      p->drawRect(r);
      if (o->state & State_On) {
        p->setPen(QPen(mark, qMax<qreal>(1.5, r.width() / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->setBrush(Qt::NoBrush);
        const QPointF tick[] = {{r.left() + r.width() * 0.22, r.top() + r.height() * 0.52},
                                {r.left() + r.width() * 0.42, r.top() + r.height() * 0.74},
                                {r.left() + r.width() * 0.78, r.top() + r.height() * 0.28}};
        p->drawPolyline(tick, 3);
      } else if (o->state & State_NoChange) {
        p->fillRect(r.adjusted(r.width() / 4, r.height() / 4, -r.width() / 4, -r.height() / 4), mark);
      }
    }
    p->restore();
  }

  void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* o, QPainter* p, const QWidget* w) const override {
    if (cc == CC_ToolButton && w && w->property("taskPanePart").toByteArray() == "caption")
      if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(o)) return DrawTaskCaption(*tool, p, w);
    QProxyStyle::drawComplexControl(cc, o, p, w);
  }

  // A group's caption: the gradient (another one under the mouse), the group's icon and its text
  // in the caption text colour.
  void DrawTaskCaption(const QStyleOptionToolButton& o, QPainter* p, const QWidget* w) const {
    const TaskPaneColours c = TaskPaneStyle();
    const bool enabled = o.state & State_Enabled, hot = enabled && ((o.state & State_MouseOver) || w->underMouse());
    QLinearGradient fill(o.rect.topLeft(), o.rect.bottomLeft());
    fill.setColorAt(0, hot ? c.hotTop : c.captionTop);
    fill.setColorAt(1, hot ? c.hotBottom : c.captionBottom);
    p->fillRect(o.rect, fill);
    constexpr int margin = 4;
    int x = o.rect.left() + margin;
    if (!o.icon.isNull()) {
      const QPixmap image = o.icon.pixmap(o.iconSize, enabled ? QIcon::Normal : QIcon::Disabled);
      proxy()->drawItemPixmap(p, QRect(x, o.rect.top(), o.iconSize.width(), o.rect.height()), Qt::AlignCenter, image);
      x += o.iconSize.width() + margin;
    }
    QPalette palette = o.palette;
    palette.setColor(QPalette::WindowText, enabled ? c.captionText : o.palette.color(QPalette::Disabled, QPalette::WindowText));
    const QRect text(x, o.rect.top(), o.rect.right() + 1 - margin - x, o.rect.height());
    const int flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic;
    proxy()->drawItemText(p, text, flags, palette, true,
                          o.fontMetrics.elidedText(o.text, Qt::ElideRight, text.width(), Qt::TextShowMnemonic),
                          QPalette::WindowText);
    if (o.state & State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.initFrom(w);
      focus.rect = o.rect.adjusted(1, 1, -1, -1);
      proxy()->drawPrimitive(PE_FrameFocusRect, &focus, p, nullptr);
    }
  }

  void drawControl(ControlElement ce, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
    if ((ce == CE_ToolBar || ce == CE_MenuBarEmptyArea) && FlatBars(g_style)) {
      p->fillRect(o->rect, o->palette.window());
      return;
    }
    if (IsDarkStyle()) {
      if (ce == CE_HeaderSection) {
        const QColor face = FromColorRef(GetStyleFaceColor());
        p->fillRect(o->rect, (o->state & State_MouseOver) ? QColor::fromRgb(kDarkHeaderHighlight) : face);
        p->setPen(face.lighter(150));
        p->drawLine(o->rect.topRight(), o->rect.bottomRight());
        p->drawLine(o->rect.bottomLeft(), o->rect.bottomRight());
        return;
      }
      if (ce == CE_TabBarTabShape) {
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(o); tab && ThreeDTabs(w) && DrawBlackTab(*tab, p))
          return;
        const QColor face = FromColorRef(GetStyleFaceColor());
        p->fillRect(o->rect, (o->state & State_Selected) ? face : o->palette.window().color());
        p->setPen(face.lighter(150));
        p->drawRect(o->rect.adjusted(0, 0, -1, -1));
        return;
      }
      if (ce == CE_ToolButtonLabel && w && qobject_cast<const QToolBar*>(w->parentWidget())) {
        if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(o); tool && !tool->icon.isNull()) {
          QStyleOptionToolButton copy(*tool);
          copy.icon = DarkToolbarIcon(tool->icon, tool->iconSize);
          return QProxyStyle::drawControl(ce, &copy, p, w);
        }
      }
      if (ce == CE_TabBarTabLabel) {
        QStyleOption copy(*o);
        copy.palette.setColor(QPalette::WindowText, FromColorRef(GetStyleTextColor()));
        copy.palette.setColor(QPalette::ButtonText, FromColorRef(GetStyleTextColor()));
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(o)) {
          QStyleOptionTab t(*tab);
          t.palette = copy.palette;
          return QProxyStyle::drawControl(ce, &t, p, w);
        }
      }
    }
    QProxyStyle::drawControl(ce, o, p, w);
  }
};

}  // namespace

QPalette StylePalette(int style) {
  style = ClampStyle(style);
  return style == kStyleObsidianBlack ? DarkPalette() : LightPalette(kLight[style]);
}

int InstallUiStyle(int style) {
  g_style = ClampStyle(style);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    if (!dynamic_cast<UiStyle*>(QApplication::style())) QApplication::setStyle(new UiStyle);
    app->setPalette(StylePalette(g_style));
  }
  return g_style;
}

int CurrentUiStyle() { return g_style; }
bool IsDarkStyle() { return g_style == kStyleObsidianBlack; }

COLORREF GetStyleFaceColor() { return ToColorRef(QApplication::palette().color(QPalette::Base)); }
COLORREF GetStyleTextColor() { return ToColorRef(QApplication::palette().color(QPalette::Text)); }

QColor StatusProgressColor(const QPalette& palette) {
  return IsDarkStyle() ? QColor::fromRgb(kDarkProgress) : palette.color(QPalette::Highlight);
}

QIcon ProgramIcon() {
  // The shipped drawing at the sizes window managers ask for.
  QSvgRenderer svg(QStringLiteral(":/desktop/quarvel.svg"));
  QIcon icon;
  if (!svg.isValid()) return icon;
  for (int side : {16, 24, 32, 48, 64, 128}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}
