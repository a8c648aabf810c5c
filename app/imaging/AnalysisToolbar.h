// The small toolbars of the analysis windows: buttons by command id with their tip texts and
// pictures (the svg resource of the id); id 0 is a separator.
#pragma once

#include <QAction>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QToolBar>

#include <cstdint>
#include <initializer_list>

#include "app/widgets/EditBrowse.h"

struct AnalysisButton {
  uint32_t id;
  QString tip;
  bool checkable = false;
};

inline void FillAnalysisToolbar(QToolBar* bar, std::initializer_list<AnalysisButton> buttons) {
  for (const AnalysisButton& b : buttons) {
    if (!b.id) {
      bar->addSeparator();
      continue;
    }
    QAction* a = bar->addAction(QIcon(QPixmap::fromImage(LoadSvgResourceBitmap(int(b.id), 16, 16))), b.tip);
    a->setData(b.id);
    a->setToolTip(b.tip);
    a->setCheckable(b.checkable);
  }
}

inline QAction* FindToolbarAction(const QToolBar* bar, uint32_t id) {
  for (QAction* a : bar->actions())
    if (a->data().toUInt() == id) return a;
  return nullptr;
}
