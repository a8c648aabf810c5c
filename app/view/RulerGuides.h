// Guide lines dragged out of the frame's rulers while the view shows manual guide lines: the
// handle at each ruler's start makes a new line, the mark of a line moves it (off the image it
// goes); the view places, draws and keeps the lines.
#pragma once

class CScopeRuler;
class CScopeView;
class QPainter;

// Takes the ruler's mouse for guide-line drags on the view.
void InstallRulerGuideDrag(CScopeRuler* ruler, CScopeView* view);
// The handle, the marks of the view's guide lines and the mark being dragged, in the ruler.
void PaintRulerGuideMarks(QPainter& p, const CScopeRuler* ruler, const CScopeView* view);
