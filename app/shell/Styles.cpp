/*
 * Turns a style number into a palette and puts it on the application. InstallUiStyle clamps the
 * number, keeps it in g_style and installs Fusion with the palette from StylePalette. The two
 * colour getters read the application's palette, not g_style, so they show a new style only after
 * InstallUiStyle has run with a QApplication present.
 */
#include "app/shell/Styles.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace {

// Stays within 0..10, because InstallUiStyle is its one writer and clamps first.
int g_style = 0;

// Created once and used just to read the standard palette. It is a separate object from the style
// that setStyle creates by name, so the application does not own it.
QStyle* Fusion() {
  static QStyle* fusion = QStyleFactory::create("Fusion");
  return fusion;
}

QPalette LightPalette(QColor face) {
  QPalette p = Fusion()->standardPalette();
  p.setColor(QPalette::Base, face);
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::WindowText, Qt::black);
  return p;
}

// The disabled colours must come last: setColor without a group sets the role in all groups and
// would overwrite them.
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

}  // namespace

QPalette StylePalette(int style) {
  // Out-of-range numbers take the nearest end: 12 becomes 10 and gets the white default.
  switch (style < 0 ? 0 : (style > 10 ? 10 : style)) {
    case 3: return LightPalette(QColor(0xBF, 0xDB, 0xFF));  // blue scheme client area
    case 4: return DarkPalette();
    case 5: return LightPalette(QColor(0xC4, 0xE3, 0xEB));  // aqua
    case 6: return LightPalette(QColor(0xD7, 0xDB, 0xE2));  // silver
    default: return LightPalette(Qt::white);
  }
}

int InstallUiStyle(int style) {
  g_style = style < 0 ? 0 : (style > 10 ? 10 : style);
  // Without a QApplication the number is still recorded, but nothing is drawn differently.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QApplication::setStyle("Fusion");
    // Set after the style, since a style change can reset the application palette.
    app->setPalette(StylePalette(g_style));
  }
  return g_style;
}

int CurrentUiStyle() { return g_style; }
bool IsDarkStyle() { return g_style == kStyleObsidianBlack; }

// The face is the Base role, not Window: style 3 gives 0x00FFDBBF, with red in the low byte.
COLORREF GetStyleFaceColor() { return ToColorRef(QApplication::palette().color(QPalette::Base)); }
COLORREF GetStyleTextColor() { return ToColorRef(QApplication::palette().color(QPalette::Text)); }
