// Saving many image windows at once: the "Save Files" prompt and the batch save.
#pragma once

#include <functional>
#include <vector>

class CScopeView;

// Multi-file save prompt answer: 0 ask each, 1 Yes, 2 No, 3 Cancel, 4 Yes to All, 5 No to All,
// 6 Batch Save.
extern int g_savePromptAnswer;
// The "Save Files" dialog: returns the chosen state, or -1 when it is not closed with OK.
using SaveFilesDialog = std::function<int(const std::vector<CScopeView*>& views)>;
void SetSaveFilesDialog(SaveFilesDialog dialog);
bool PromptSaveModifiedViews(const std::vector<CScopeView*>& views);
bool BatchSaveViews(const std::vector<CScopeView*>& views);
