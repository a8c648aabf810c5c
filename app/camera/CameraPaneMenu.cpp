// The camera pane's context menu: configuration export, rename, network address, temperature
// log, test patterns, collapse and expand.
#include "app/camera/CameraPane.h"

#include "app/camera/CameraDialogs.h"
#include "app/camera/TaskGroupPane.h"
#include "app/core/ErrorReport.h"
#include "app/shell/LibraryBinding.h"
#include "app/widgets/NameDlg.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "platform/win/AtomicFile.h"
#include "sdk/include/ICam.h"

#include <QContextMenuEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Posted to the main frame once a camera has accepted its new name.
constexpr UINT kDeviceListChanged = 1164;

// Pairs each menu command with the value of camera option 40. The menu ticks the row whose value
// the camera reports, and the command handler writes the value back. The row number also picks the
// text in kPatternTexts, so both tables must keep the same order and length; row 0 has no text
// there because its label comes from the language library.
const std::pair<int, int> kPatterns[] = {{30710, 0}, {30711, 3}, {30712, 5}, {30713, 7}, {30714, 9}};
const char* const kPatternTexts[] = {nullptr, "Monochrome &Diagonal Stripes", "Monochrome &Vertical Stripes",
                                     "Monochrome &Horizontal Stripes", "&Chromatic Diagonal Stripes"};

QAction* Item(QMenu* m, const QString& text, int id) {
  // The command id travels as the action's data. contextMenuEvent passes on an action only if it
  // carries data, so an entry added without this helper does not reach OnContextMenuCommand.
  QAction* a = m->addAction(text);
  a->setData(id);
  return a;
}

// The menu-text call of the localisation library: a menu text in the current language.
QString MenuText(const char* english) {
  const QString t = LoText(english);
  // Falls back to the English text when the library has no translation, so an entry is not left
  // blank.
  return t.isEmpty() ? QString(english) : t;
}

// Refuses the characters that Windows forbids in file names. An empty name passes, as there is
// nothing to refuse.
bool NameAllowed(const QString& name) {
  for (QChar c : name)
    if (QString("<>:\"/\\|?*").contains(c)) return false;
  return true;
}

QString DefaultSavePath(const QString& extension, const QString& filter) {
  QFileDialog d(nullptr, QString(), QString(), filter);
  d.setAcceptMode(QFileDialog::AcceptSave);
  // The extension arrives with its dot, so ".csv" becomes "csv" here. Cancelling gives an empty
  // path, which the commands take as giving up.
  d.setDefaultSuffix(extension.mid(1));
  d.setOption(QFileDialog::DontUseNativeDialog);
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().front() : QString();
}

}  // namespace

// Writes one line per sample in local time. Temperatures are held in tenths of a degree, so 253 is
// printed as 25.3. A sample whose time cannot be converted is skipped without ending the log.
std::string FormatTemperatureLog(const std::vector<TemperatureSample>& log) {
  std::string out;
  char line[96];
  for (const TemperatureSample& s : log) {
    const time_t t = time_t(s.time);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) continue;
    std::snprintf(line, sizeof line, "\"%04d%02d%02dT%02d:%02d:%02d\", %.1f\n", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, s.temperature / 10.0);
    out += line;
  }
  return out;
}

void CCameraPane::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  if (auto* dock = qobject_cast<QDockWidget*>(parentWidget())) menu.addAction(dock->toggleViewAction());
  OnFillContextMenu(&menu);
  // Dismissing the menu returns a null action. The dock's toggle works by itself through Qt.
  if (QAction* a = menu.exec(e->globalPos()); a && a->data().isValid()) OnContextMenuCommand(a->data().toInt());
}

void CCameraPane::OnFillContextMenu(QMenu* menu) {
  // The camera pointer is untyped and is an ICam only with the SDK backend, so the cast may be
  // used only behind the check of backendKind that follows.
  ICam* cam = static_cast<ICam*>(state_.camera);
  if (state_.backendKind == kBackendSdk && state_.engineHandle && cam) {
    auto* sub = new QMenu(MenuText("&Camera"), menu);
    const uint32_t lo = state_.model.Lo(), hi = state_.model.Hi();
    Item(sub, LoText("ids_exsf"), 31673);
    QMenu* eeprom = sub->addMenu(LoText("ids_exse"));
    // A camera without EEPROM still shows both entries, greyed.
    const bool hasEeprom = cam->get_EEPROMSize() > 0;
    Item(eeprom, LoText("ids_exs0"), 31674)->setEnabled(hasEeprom);
    Item(eeprom, LoText("ids_exsa"), 31582)->setEnabled(hasEeprom);
    // Rename covers a wider group of models than IP Address below: one with only a bit of 0x180000
    // set can be renamed but gets no address entry.
    if ((hi & (0x1E000 | 0x180000)) || trelvo_enum_name()) {
      sub->addSeparator();
      Item(sub, MenuText("&Rename..."), 31679);
    }
    if (hi & 0x1E000) Item(sub, MenuText("&IP Address..."), 31684);
    if (lo & 0x400) {
      sub->addSeparator();
      Item(sub, LoText("ids_extemp"), 31231)->setEnabled(!temperatureLog_.empty());
    }
    int pattern = 0;
    // The submenu appears only if the option can be read. A value missing from kPatterns, such as
    // 2, leaves every entry unticked.
    if (cam->get_Option(40, &pattern) >= 0) {
      sub->addSeparator();
      QMenu* patterns = sub->addMenu("Test Pattern");
      for (size_t i = 0; i < std::size(kPatterns); ++i) {
        QAction* a = Item(patterns, i == 0 ? LoText("ids_none") : QString(kPatternTexts[i]), kPatterns[i].first);
        a->setCheckable(true);
        a->setChecked(pattern == kPatterns[i].second);
      }
    }
    menu->addSeparator();
    menu->addMenu(sub);
  }
  menu->addSeparator();
  Item(menu, LoText("ids_collapseall"), 30241);
  Item(menu, LoText("ids_expandall"), 30240);
}

// Carries out a menu command and returns true in every case, also for a cancelled dialog or an
// unknown id. `cam` stays null unless the backend is the SDK one, which turns the camera commands
// into no-ops.
bool CCameraPane::OnContextMenuCommand(int id) {
  ICam* cam = state_.backendKind == kBackendSdk ? static_cast<ICam*>(state_.camera) : nullptr;
  auto ask = [this](const QString& ext, const QString& filter) {
    return env_.askSavePath ? env_.askSavePath(ext, filter) : DefaultSavePath(ext, filter);
  };
  auto exportFailed = [](HRESULT hr) { ShowErrorMessageWithText(uint32_t(hr), LoText("ids_dfcexportfail")); };
  switch (id) {
    case 30240:
    case 30241:
      // Both commands share the loop: 30241 passes true and collapses, 30240 passes false and
      // expands.
      for (int g = 0; g < tasks_->GroupCount(); ++g) tasks_->CollapseGroup(g, id == 30241);
      CheckGroupStates();
      RecalcAndRepaint();
      break;
    case 30242:
      if (env_.openPreferences) env_.openPreferences(env_.astronomy ? 8 : 7, GetCaptureFormat());
      break;
    case 31673:
      if (cam) {
        const QString path = ask(".ini", "Ini Files (*.ini);;JSON Files (*.json)");
        if (path.isEmpty()) break;
        // The file form reports its failure too.
        if (const HRESULT hr = cam->export_Cfg(path.toUtf8().constData()); hr < 0) exportFailed(hr);
      }
      break;
    case 31674:
      // The three export commands differ only in the string given to export_Cfg: a file path, "*"
      // or an address.
      if (cam)
        if (const HRESULT hr = cam->export_Cfg("*"); hr < 0) exportFailed(hr);
      break;
    case 31582:
      if (cam) {
        CAddressDlg dlg(this);
        if (dlg.exec() != QDialog::Accepted) break;
        // "0x", eight digits and the terminator take 11 of the 16 bytes; address 4096 becomes
        // "0x00001000".
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", dlg.address);
        if (const HRESULT hr = cam->export_Cfg(text); hr < 0) exportFailed(hr);
      }
      break;
    case 31679:
      if (cam) {
        CNameDlg dlg(QString(), 64, false, this);
        dlg.setObjectName("IDD_NAME");
        dlg.SetValidator(&NameAllowed);
        dlg.Edit()->setMaxLength(63);  // a name of 64 characters cannot be typed
        if (dlg.exec() != QDialog::Accepted) break;
        dlg.ReadName();
        QByteArray name = dlg.name.toUtf8();
        // The limit counts UTF-8 bytes, not characters. The 63 units the edit field admits make at
        // most 189 bytes, so the cut matters only if that field is widened.
        if (name.size() > 255) name.truncate(255);
        const HRESULT hr = cam->WritePtr("name", name.constData(), unsigned(name.size()));
        if (hr < 0) ShowErrorMessage(uint32_t(hr));
        else if (env_.mainFrame) ui::Post(env_.mainFrame, kDeviceListChanged);
      }
      break;
    case 31684: {
      const KestrixApi* k = env_.kestrix;
      // Reading and writing the address are both needed; if either entry is absent the command
      // ends without a message.
      if (!cam || !k || !k->gigeReadId || !k->gigeWriteId) break;
      const std::u16string deviceId = env_.activeDeviceId ? env_.activeDeviceId() : std::u16string();
      GigeAddressRecord record{};
      HRESULT hr = k->gigeReadId(deviceId.c_str(), "ip", GigeAddressRecord::kSize, record.bytes);
      if (hr < 0) {
        ShowErrorMessage(uint32_t(hr));
        break;
      }
      // The dialog changes `record` in place. The copy shows afterwards whether anything was
      // edited, so that OK without a change writes nothing to the camera.
      const GigeAddressRecord copy = record;
      CGigenetDlg dlg(record, this);
      if (dlg.exec() != QDialog::Accepted) break;
      if (std::memcmp(copy.bytes, record.bytes, GigeAddressRecord::kSize) == 0) break;
      hr = k->gigeWriteId(deviceId.c_str(), "ip", GigeAddressRecord::kSize, record.bytes);
      if (hr < 0) ShowErrorMessage(uint32_t(hr));
      else ui::MessageBox(LoText("ids_updategige"), ui::Icon::Information);
      break;
    }
    case 31231: {
      if (temperatureLog_.empty()) break;
      const QString path = ask(".csv", "Csv Files (*.csv)");
      if (path.isEmpty()) break;
      if (const int err = win::WriteFileAtomic(path.toStdString(), FormatTemperatureLog(temperatureLog_))) {
        // The write hands back its error code, which is passed on to ShowLastErrorMessage through
        // errno.
        errno = err;
        ShowLastErrorMessage();
      }
      break;
    }
    default:
      // The test pattern ids are looked up here rather than given cases of their own; an id found
      // nowhere does nothing.
      for (const auto& [cmd, value] : kPatterns)
        if (cmd == id && cam) cam->put_Option(40, value);
      break;
  }
  return true;
}
