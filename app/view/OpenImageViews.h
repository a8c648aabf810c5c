// The open image views of the still kinds, in creation order: each view adds itself when it is
// made and leaves when it goes.
#pragma once

#include <vector>

class CScopeView;

std::vector<CScopeView*>& OpenImageViews();
void RegisterImageView(CScopeView* view);
void UnregisterImageView(CScopeView* view);
