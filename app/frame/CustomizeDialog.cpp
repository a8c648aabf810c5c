/*
 * Builds the customisation dialog from a snapshot of the menu bar taken in the constructor and
 * wires its two pages to the main frame. The menus are flattened into parallel lists of category
 * names and commands, and both pages fill their lists from the same copy. Command ids travel as
 * user data on the list items, so the handlers read the id from the current or clicked item. Key
 * edits go to the frame's shortcut table first; then one common step applies them to the frame,
 * saves them when there is a profile and refreshes the display.
 */
#include "app/frame/CustomizeDialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <set>
#include <utility>
#include <vector>

#include "app/frame/MainFrame.h"
#include "app/frame/Shortcuts.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// An id of 0 does not occur here, because the collector skips it; the dialog relies on that to use
// 0 for "no command".
struct MenuCommandEntry {
  uint32_t id;
  QString caption;  // without mnemonics and the key column
};

// The categories of the menus shown now: all commands first, then one per menu of the bar.
struct MenuCommandCategories {
  // Parallel to commands: the same index names a category and selects its list, so both must grow
  // together.
  std::vector<QString> names;
  std::vector<std::vector<MenuCommandEntry>> commands;
};

// Turns a menu text into plain text. A doubled ampersand stands for a literal one, so it is parked
// as \x01 while the single mnemonic markers are removed, then put back. "Cut && &Paste\tCtrl+V"
// loses the tab part, becomes "Cut \x01 Paste" and ends as "Cut & Paste".
QString CustomizeCaption(QString text) {
  if (const qsizetype tab = text.indexOf('\t'); tab >= 0) text.truncate(tab);
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace('\x01', '&');
  return text;
}

// Walks the menus depth first, so commands of a submenu appear at the place where the submenu
// stands. The action that opens a submenu is not listed itself.
void CollectMenuCommands(const QList<QAction*>& actions, std::vector<MenuCommandEntry>& out, std::set<uint32_t>& seen) {
  for (QAction* a : actions) {
    if (QMenu* m = a->menu()) {
      CollectMenuCommands(m->actions(), out, seen);
      continue;
    }
    const uint32_t id = a->data().toUInt();
    // The insert comes last on purpose: a separator or an action without text must not mark its id
    // as seen, or a later usable action with that id would be dropped.
    if (a->isSeparator() || id == 0 || a->text().isEmpty() || !seen.insert(id).second) continue;
    out.push_back({id, CustomizeCaption(a->text())});
  }
}

// Category 0 is created before the loop, so it stays in front even when the bar has no menus.
MenuCommandCategories MenuCategories(QMenuBar* bar) {
  MenuCommandCategories c;
  c.names.push_back(LoText("ids_tcallcmd"));
  c.commands.emplace_back();
  std::set<uint32_t> all;
  for (QAction* top : bar->actions()) {
    if (!top->menu()) continue;
    std::vector<MenuCommandEntry> entries;
    // Duplicates are tracked twice: seen is new for each menu, all spans the bar. A command found
    // in two menus is therefore listed under both of them but once among all commands, with the
    // caption met first.
    std::set<uint32_t> seen;
    CollectMenuCommands(top->menu()->actions(), entries, seen);
    for (const MenuCommandEntry& e : entries)
      if (all.insert(e.id).second) c.commands.front().push_back(e);
    c.names.push_back(CustomizeCaption(top->text()));
    // The entries are moved away here, so the copy into the first category has to happen before.
    c.commands.push_back(std::move(entries));
  }
  return c;
}

// A label with a buddy shows its mnemonic underlined and its key moves the focus there; one
// without shows its text without the marker.
QLabel* CustomizeLabel(const char* key, QWidget* parent, const char* name, QWidget* buddy = nullptr) {
  auto* l = new QLabel(buddy ? LoText(key) : CustomizeCaption(LoText(key)), parent);
  l->setObjectName(name);
  if (buddy) l->setBuddy(buddy);
  return l;
}

QPushButton* CustomizeButton(const char* key, QWidget* parent, const char* name) {
  auto* b = new QPushButton(LoText(key), parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

CMFCToolBarsCustomizeDialogEx::CMFCToolBarsCustomizeDialogEx(CMainFrame* frame) : QDialog(frame), frame_(frame) {
  setObjectName("IDD_AFXBARRES_PROPSHEET");
  setWindowTitle(LoText("ids_customize"));
  // The dialog deletes itself when closed, so it must be created with new and a plain pointer to
  // it must not be used after closing.
  setAttribute(Qt::WA_DeleteOnClose);
  const MenuCommandCategories categories = MenuCategories(frame->menuBar());

  auto* tabs = new QTabWidget(this);
  tabs->setObjectName("tabs");

  // Commands: a double click puts the command on the main toolbar.
  auto* commandsPage = new QWidget(tabs);
  commandsPage->setObjectName("commandsPage");
  auto* cg = new QGridLayout(commandsPage);
  categories_ = new QListWidget(commandsPage);
  categories_->setObjectName("categories");
  commands_ = new QListWidget(commandsPage);
  commands_->setObjectName("commands");
  cg->addWidget(CustomizeLabel("ids_tccat", commandsPage, "categoriesLabel", categories_), 0, 0);
  cg->addWidget(CustomizeLabel("ids_tccmd", commandsPage, "commandsLabel", commands_), 0, 1);
  cg->addWidget(categories_, 1, 0);
  cg->addWidget(commands_, 1, 1);
  QLabel* tip = CustomizeLabel("ids_tctip", commandsPage, "descriptionLabel");
  tip->setWordWrap(true);
  cg->addWidget(tip, 2, 0, 1, 2);
  tabs->addTab(commandsPage, LoText("ids_tctitle"));

  // Keyboard.
  auto* keysPage = new QWidget(tabs);
  keysPage->setObjectName("keyboardPage");
  auto* kg = new QGridLayout(keysPage);
  keyCategory_ = new QComboBox(keysPage);
  keyCategory_->setObjectName("keyCategory");
  keyCommands_ = new QListWidget(keysPage);
  keyCommands_->setObjectName("keyCommands");
  currentKeys_ = new QListWidget(keysPage);
  currentKeys_->setObjectName("currentKeys");
  newKey_ = new QKeySequenceEdit(keysPage);
  newKey_->setObjectName("newKey");
  assignedTo_ = new QLabel(keysPage);
  assignedTo_->setObjectName("assignedTo");
  QPushButton* assign = CustomizeButton("ids_kass", keysPage, "assign");
  QPushButton* remove = CustomizeButton("ids_krem", keysPage, "remove");
  QPushButton* reset = CustomizeButton("ids_kres", keysPage, "resetAll");
  kg->addWidget(CustomizeLabel("ids_kcate", keysPage, "categoryLabel", keyCategory_), 0, 0);
  kg->addWidget(keyCategory_, 1, 0);
  kg->addWidget(CustomizeLabel("ids_kcmd", keysPage, "commandLabel", keyCommands_), 2, 0);
  // Spans six rows, so the command list runs beside the current keys, the new key and the buttons
  // in the right column.
  kg->addWidget(keyCommands_, 3, 0, 6, 1);
  kg->addWidget(CustomizeLabel("ids_kcur", keysPage, "currentKeysLabel", currentKeys_), 0, 1);
  kg->addWidget(currentKeys_, 1, 1, 2, 1);
  kg->addWidget(CustomizeLabel("ids_knew", keysPage, "newKeyLabel", newKey_), 3, 1);
  kg->addWidget(newKey_, 4, 1);
  kg->addWidget(CustomizeLabel("ids_kato", keysPage, "assignedToLabel"), 5, 1);
  kg->addWidget(assignedTo_, 6, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(assign);
  buttons->addWidget(remove);
  buttons->addWidget(reset);
  kg->addLayout(buttons, 7, 1);
  tabs->addTab(keysPage, LoText("ids_tckey"));

  auto* box = new QDialogButtonBox(this);
  QPushButton* close = box->addButton(LoText("ids_close"), QDialogButtonBox::RejectRole);
  close->setObjectName("close");
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(box);

  // Built from the list of all commands, so the holder of a key can be named whatever category is
  // selected.
  for (const MenuCommandEntry& e : categories.commands.front()) captions_[e.id] = e.caption;
  for (const QString& name : categories.names) {
    categories_->addItem(name);
    keyCategory_->addItem(name);
  }
  // Captures the categories by value because the handlers run long after the constructor's local
  // is gone. A row of -1, which Qt reports for no selection, just leaves the list empty.
  auto fill = [categories](QListWidget* list, int category) {
    list->clear();
    if (category < 0 || size_t(category) >= categories.commands.size()) return;
    for (const MenuCommandEntry& e : categories.commands[size_t(category)]) {
      auto* item = new QListWidgetItem(e.caption, list);
      item->setData(Qt::UserRole, e.id);
    }
  };
  connect(categories_, &QListWidget::currentRowChanged, this, [this, fill](int row) { fill(commands_, row); });
  connect(keyCategory_, &QComboBox::currentIndexChanged, this, [this, fill](int row) {
    fill(keyCommands_, row);
    // The refill leaves no command current, so this empties the key list, which would otherwise
    // still show the keys of the previous command.
    ShowKeysOfCommand();
  });
  connect(commands_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (item) frame_->AddToolBarCommand(item->data(Qt::UserRole).toUInt());
  });
  connect(keyCommands_, &QListWidget::currentRowChanged, this, [this] { ShowKeysOfCommand(); });
  connect(newKey_, &QKeySequenceEdit::keySequenceChanged, this, [this] { ShowHolderOfNewKey(); });
  connect(assign, &QPushButton::clicked, this, [this] {
    const uint32_t id = KeyboardCommand();
    // Without a selected command or a typed key there is nothing to assign, and the table and
    // profile stay untouched.
    if (!id || newKey_->keySequence().isEmpty()) return;
    frame_->Shortcuts().Assign(id, newKey_->keySequence());
    newKey_->clear();
    KeysChanged();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    const uint32_t id = KeyboardCommand();
    const QListWidgetItem* key = currentKeys_->currentItem();
    if (!id || !key) return;
    // The key is rebuilt from the portable text stored with the item, not from the displayed text,
    // which varies with platform and language.
    frame_->Shortcuts().Remove(id, QKeySequence::fromString(key->data(Qt::UserRole).toString(), QKeySequence::PortableText));
    KeysChanged();
  });
  connect(reset, &QPushButton::clicked, this, [this] {
    if (ui::MessageBox(LoText("ids_kreset"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES) return;
    frame_->Shortcuts().ResetAll();
    KeysChanged();
  });
  categories_->setCurrentRow(0);
  keyCategory_->setCurrentIndex(0);
  // The combo box already selected its first entry when that was added, before the handler was
  // connected. Setting index 0 again changes nothing and sends no signal, so the first command
  // list is filled by hand.
  fill(keyCommands_, 0);
  ShowHolderOfNewKey();
}

// Returns 0 when no command is selected; callers treat that as nothing to do.
uint32_t CMFCToolBarsCustomizeDialogEx::KeyboardCommand() const {
  const QListWidgetItem* item = keyCommands_->currentItem();
  return item ? item->data(Qt::UserRole).toUInt() : 0;
}

void CMFCToolBarsCustomizeDialogEx::ShowKeysOfCommand() {
  currentKeys_->clear();
  const uint32_t id = KeyboardCommand();
  if (!id) return;
  for (const QKeySequence& k : frame_->Shortcuts().Keys(id)) {
    auto* item = new QListWidgetItem(k.toString(QKeySequence::NativeText), currentKeys_);
    // Each item carries two spellings of its key: the native one for the user and the portable one
    // that the remove button parses back.
    item->setData(Qt::UserRole, k.toString(QKeySequence::PortableText));
  }
  // Preselects the first key, so the remove button works without a further click.
  if (currentKeys_->count() > 0) currentKeys_->setCurrentRow(0);
}

void CMFCToolBarsCustomizeDialogEx::ShowHolderOfNewKey() {
  const uint32_t holder = frame_->Shortcuts().CommandOf(newKey_->keySequence());
  QString text = LoText("ids_unass");
  if (holder) {
    // The caption of the command in the list of all commands, else its number.
    const auto it = captions_.find(holder);
    // A key can belong to a command that the menus do not contain, and then there is no caption to
    // show.
    text = it != captions_.end() ? it->second : QString::number(holder);
  }
  assignedTo_->setText(text);
}

void CMFCToolBarsCustomizeDialogEx::KeysChanged() {
  // Expects the shortcut table to be changed already. Both displays are refreshed last, since an
  // assignment or removal can alter the selected command's keys as well as the holder of the typed
  // key.
  frame_->ApplyShortcuts();
  if (Env().profile) frame_->Shortcuts().Save(*Env().profile);
  ShowKeysOfCommand();
  ShowHolderOfNewKey();
}
