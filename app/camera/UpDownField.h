// An edit with its up-down control beside it, as the dialogs lay out their number fields.
#pragma once

#include "app/camera/ExposureButton.h"

class QHBoxLayout;
class QLineEdit;

// An up-down (object name `id`) that sets its edit: range [lo, hi], position from the edit.
CUpDownCtrl* AttachUpDown(QLineEdit* edit, int id, int lo, int hi);
// The edit with its up-down beside it.
QHBoxLayout* EditWithUpDown(QLineEdit* edit, CUpDownCtrl* upDown);
