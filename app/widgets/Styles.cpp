#include "app/widgets/Styles.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>

namespace {

int g_style = 0;

constexpr QRgb kDarkHeaderHighlight = 0x101010;
constexpr QRgb kDarkProgress = 0x787878;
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

// The drawing changes of the styles over the common widget style: flat bars, and in the dark
// style hidden toolbar separators, dark header highlights and tabs in the face colour.
class UiStyle : public QProxyStyle {
 public:
  UiStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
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
        const QColor face = FromColorRef(GetStyleFaceColor());
        p->fillRect(o->rect, (o->state & State_Selected) ? face : o->palette.window().color());
        p->setPen(face.lighter(150));
        p->drawRect(o->rect.adjusted(0, 0, -1, -1));
        return;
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
