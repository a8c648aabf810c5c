/*
 * Lists the open windows and acts on the selected rows. Each row carries its window as a QObject
 * pointer, which the button handlers read back through the item data. The constructor builds the
 * list and the buttons, connects them and fills the list last. Buttons are looked up by control
 * id, kept as their object name, and selection changes lead to UpdateButtons, which decides which
 * of them can be clicked.
 */
#include "app/frame/WindowsDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/frame/MainFrame.h"
#include "app/frame/MdiTabGroups.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"

namespace {

// Library texts, replaced by the localised ones when the language is not English and the key has
// a text.
struct Label {
  int id;
  const char* text;
  const char* key;
};
// The buttons appear from top to bottom in this order. An id that the constructor or UpdateButtons
// looks up has to stay in the table, since both use the result of Button without a null test.
constexpr Label kLabels[] = {{16920, "&Activate", "ids_wmdactivate"}, {1, "OK", "ids_ok"},
                             {16921, "&Save", "ids_wmdsave"},         {16922, "&Close Window(s)", "ids_wmdclose"},
                             {16926, "C&ascade", "ids_wmdcasc"},      {16924, "Tile &Horizontally", "ids_wmdtileh"},
                             {16928, "Tile &Vertically", "ids_wmdtilev"}, {16925, "&Minimize", "ids_wmdmini"}};

// No current language, or one without a code, counts as English, so the built-in texts stay.
bool Localised() {
  const LokyraLanguage* cur = lokyra_current();
  return cur && cur->code && QString::fromUtf16(cur->code) != "en";
}

QString TextOf(const char* english, const char* key) {
  if (!Localised()) return english;
  const QString t = LoText(key);
  return t.isEmpty() || t == key ? QString(english) : t;
}

}  // namespace

CMFCWindowsManagerDialogEx::CMFCWindowsManagerDialogEx(CMainFrame* frame) : QDialog(frame), frame_(frame) {
  setObjectName("171");
  setWindowTitle(TextOf("Windows", "ids_wmdtitle"));
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(TextOf("&Select window:", "ids_wmdselwin"), this));
  list_ = new QListWidget(this);
  list_->setObjectName("list");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  left->addWidget(list_);
  layout->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  for (const Label& l : kLabels) {
    auto* b = new QPushButton(TextOf(l.text, l.key), this);
    b->setObjectName(QString::number(l.id));
    right->addWidget(b);
  }
  right->addStretch(1);
  layout->addLayout(right);

  connect(Button(1), &QPushButton::clicked, this, &QDialog::accept);
  connect(Button(16920), &QPushButton::clicked, this, [this] {
    const QList<QMdiSubWindow*> s = Selected();
    if (s.size() == 1 && s.front()->mdiArea()) s.front()->mdiArea()->setActiveSubWindow(s.front());
    accept();
  });
  // A double click takes the same route as the button, and click() does nothing while the button
  // is disabled.
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Button(16920)->click(); });
  connect(Button(16921), &QPushButton::clicked, this, [this] {
    // Each window saves through its own Save command.
    for (QMdiSubWindow* w : Selected()) {
      // The save command goes to the frame and names no window, so the window is made active
      // first.
      if (w->mdiArea()) w->mdiArea()->setActiveSubWindow(w);
      ui::Send(frame_, msg::kCommand, cmd::kFileSave);
    }
    // Rebuilding the list picks up the titles as they are after saving; it also drops the user's
    // selection in favour of the active windows.
    Refill();
  });
  connect(Button(16922), &QPushButton::clicked, this, [this] {
    // A window that refuses to close (its save question cancelled) stays listed.
    for (QListWidgetItem* item : list_->selectedItems()) {
      QPointer<QMdiSubWindow> w = qobject_cast<QMdiSubWindow*>(item->data(Qt::UserRole).value<QObject*>());
      // The loop walks a copy of the selection, so deleting an item, which also takes its row out
      // of the list, does not disturb it.
      if (!w || w->close()) delete item;
    }
    UpdateButtons();
  });
  connect(Button(16925), &QPushButton::clicked, this, [this] {
    for (QMdiSubWindow* w : Selected()) w->showMinimized();
  });
  connect(Button(16926), &QPushButton::clicked, this, [this] {
    frame_->CascadeWindows();
  });
  for (int id : {16924, 16928})
    connect(Button(id), &QPushButton::clicked, this, [this] {
      if (QMdiArea* a = frame_->MdiArea()) a->tileSubWindows();
    });
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  // Comes last because it ends in UpdateButtons, which needs the buttons to exist.
  Refill();
}

QPushButton* CMFCWindowsManagerDialogEx::Button(int id) const {
  return findChild<QPushButton*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CMFCWindowsManagerDialogEx::Refill() {
  list_->clear();
  const QList<QMdiSubWindow*> windows = frame_->TabGroups() ? frame_->TabGroups()->AllSubWindows() : QList<QMdiSubWindow*>();
  for (QMdiSubWindow* w : windows) {
    auto* item = new QListWidgetItem(w->windowTitle(), list_);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(w)));
    // Active is judged within the window's own MDI area, so with several areas more than one row
    // can start selected.
    if (w->mdiArea() && w->mdiArea()->activeSubWindow() == w) item->setSelected(true);
  }
  UpdateButtons();
}

QList<QMdiSubWindow*> CMFCWindowsManagerDialogEx::Selected() const {
  QList<QMdiSubWindow*> out;
  for (QListWidgetItem* item : list_->selectedItems())
    if (auto* w = qobject_cast<QMdiSubWindow*>(item->data(Qt::UserRole).value<QObject*>())) out << w;
  return out;
}

// Activate needs exactly one row; save, close and minimise accept several and are disabled when
// nothing is selected.
void CMFCWindowsManagerDialogEx::UpdateButtons() {
  const int n = int(list_->selectedItems().size());
  Button(16920)->setEnabled(n == 1);
  for (int id : {16921, 16922, 16925}) Button(id)->setEnabled(n > 0);
}
