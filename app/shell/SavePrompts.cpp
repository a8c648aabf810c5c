#include "app/shell/SavePrompts.h"

#include <QApplication>
#include <QPointer>

#include "app/shell/AutoCaptureNames.h"
#include "app/shell/NamingPages.h"
#include "app/view/ScopeView.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

int g_savePromptAnswer = 0;

namespace {

SaveFilesDialog g_saveFiles;

}  // namespace

void SetSaveFilesDialog(SaveFilesDialog dialog) { g_saveFiles = std::move(dialog); }

bool PromptSaveModifiedViews(const std::vector<CScopeView*>& views) {
  int needing = 0;
  for (CScopeView* v : views) needing += v->NeedsSaving();
  if (needing < 2) {
    g_savePromptAnswer = 0;
    return true;
  }
  int state = -1;
  if (g_saveFiles) {
    state = g_saveFiles(views);
  } else {
    // Without the dialog: Yes to all, No to all or Cancel through the prompter.
    const int a = ui::MessageBox(LoText("ids_savefiles"), ui::Icon::Question, ui::Buttons::YesNoCancel);
    state = a == ui::IDYES ? 4 : a == ui::IDNO ? 5 : -1;
  }
  if (state < 0) {
    g_savePromptAnswer = 3;
    return false;
  }
  g_savePromptAnswer = state;
  if (state == 3) return false;
  if (state == 6) return BatchSaveViews(views);
  return true;
}

bool BatchSaveViews(const std::vector<CScopeView*>& given) {
  if (given.empty()) return true;
  // The folder is asked in a modal dialog: a window closed meanwhile is left out.
  const std::vector<QPointer<CScopeView>> views(given.begin(), given.end());
  bool lacksFile = false;
  for (CScopeView* v : given) lacksFile |= v->NeedsSaving() && !v->HasFile();
  if (lacksFile) {
    CBatchSaveDlg dlg(QApplication::activeWindow());
    if (dlg.exec() == QDialog::Accepted && !dlg.folder.isEmpty()) {
      uint32_t number = dlg.startNumber;
      for (CScopeView* v : views) {
        if (!v || !v->NeedsSaving()) continue;
        if (v->HasFile()) {
          v->Save();
          continue;
        }
        AutoCaptureNameArgs args;
        args.folder = dlg.folder;
        // A title-only view names its file; an untitled one takes the dialog's running number
        // or its own number.
        if (!v->Path().isEmpty() && v->UntitledNumber() == 0) args.title = v->Path();
        args.time = &v->CreationTime();
        args.deepColour = v->IsHighBitColorImage(v->Image());
        args.number = dlg.numberingOn ? number++ : v->UntitledNumber();
        FlorixOptions o = v->FileOptions();
        const QString path = MakeAutoCaptureFileName(args, &o);
        if (!path.isEmpty()) v->SaveImageToFile(&path, &o);
      }
    }
  } else {
    for (CScopeView* v : views)
      if (v && v->NeedsSaving()) v->Save();
  }
  for (CScopeView* v : views)
    if (v && v->NeedsSaving()) return false;
  return true;
}
