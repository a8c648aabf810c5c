#include "app/view/DefinitionDialogs.h"

#include "app/measure/settings/ListLayout.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

std::string NewDefinitionGuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

CNamedListDlg::CNamedListDlg(const char* templateName, std::vector<NamedDefinition> definitions, QWidget* parent)
    : QDialog(parent), list(std::move(definitions)) {
  setObjectName(templateName);
  auto* box = new QHBoxLayout(this);
  names = new QListWidget(this);
  names->setObjectName("1136");
  for (const NamedDefinition& d : list) names->addItem(QString::fromStdU16String(d.name));
  box->addWidget(names, 1);
  auto* side = new QVBoxLayout;
  add = new QPushButton(this);
  add->setObjectName("1092");
  remove = new QPushButton(this);
  remove->setObjectName("1101");
  remove->setEnabled(false);
  side->addWidget(add);
  side->addWidget(remove);
  side->addStretch();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  side->addWidget(buttons);
  box->addLayout(side);
  lokyra_dialog(this, templateName);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(remove, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(names, &QListWidget::currentRowChanged, this, [this](int row) { remove->setEnabled(row >= 0); });
}

void CNamedListDlg::OnAdd() {
  CDefinitionNameDlg dlg(list, this);
  if (dlg.exec() != QDialog::Accepted) return;
  list.push_back({NewDefinitionGuid(), dlg.name.toStdU16String()});
  names->addItem(dlg.name);
}

void CNamedListDlg::OnDelete() {
  const int row = names->currentRow();
  if (row < 0 || row >= int(list.size())) return;
  list.erase(list.begin() + row);
  delete names->takeItem(row);
  names->setCurrentRow(-1);
  remove->setEnabled(false);
}

namespace {

template <class T>
std::vector<NamedDefinition> NamedOf(const std::vector<T>& list) {
  std::vector<NamedDefinition> out;
  for (const T& d : list) out.push_back({d.guid, d.name});
  return out;
}

}  // namespace

CColtypeDlg::CColtypeDlg(const std::vector<ColumnTypeDefinition>& columns, QWidget* parent)
    : CNamedListDlg("IDD_COLTYPE", NamedOf(columns), parent) {}

std::vector<ColumnTypeDefinition> CColtypeDlg::Result() const {
  std::vector<ColumnTypeDefinition> out;
  for (const NamedDefinition& d : list) out.push_back({d.guid, d.name, false});
  return out;
}

CRowtypeDlg::CRowtypeDlg(const std::vector<RowTypeDefinition>& rows, QWidget* parent)
    : CNamedListDlg("IDD_ROWTYPE", NamedOf(rows), parent) {}

void CRowtypeDlg::accept() {
  result_.clear();
  for (const NamedDefinition& d : list) result_.push_back({d.guid, d.name});
  BuildBuiltinRowTypes(result_);
  QDialog::accept();
}

CDefinitionNameDlg::CDefinitionNameDlg(const std::vector<NamedDefinition>& taken, QWidget* parent)
    : CNameDlg(QString(), 128, true, parent), taken_(taken) {}

void CDefinitionNameDlg::accept() {
  ReadName();
  bool same = false;
  for (const NamedDefinition& d : taken_) same = same || QString::fromStdU16String(d.name) == name;
  for (int id = 0; id < kBuiltinColumns && !same; ++id) same = LoText(ListHeaderKey(id)) == name;
  if (same) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  QDialog::accept();
}
